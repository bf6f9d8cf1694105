// check: whether the system lets the program capture system audio, asked of
// the privacy framework (TCC) loaded at run time.
#pragma once

#include <functional>
#include <string>

#include "platform/platform.h"

namespace orlent {

constexpr const char* kTccFrameworkPath = "/System/Library/PrivateFrameworks/TCC.framework/Versions/A/TCC";

// "granted", "denied" or "not-asked", from the pre-flight of the
// audio-capture service of the framework at `frameworkPath`. A framework that
// does not load, or lacks the pre-flight, answers "not-asked". The framework
// stays loaded. Main thread.
std::string audioCapturePermission(const char* frameworkPath = kTccFrameworkPath);

// The line check prints for `reason`: "ok" is true only for "granted".
platform::JsonObject checkLine(const std::string& reason);

// The line on macOS: "reason" is "unsupported" below macOS 14.2 (without
// asking `permission`), else what `permission` answers.
platform::JsonObject checkResult(const platform::OsVersion& running,
                                 const std::function<std::string()>& permission);

// Prints the line for the running system and returns: on macOS from the
// privacy framework, on a sound server from the server.
void check();

}  // namespace orlent
