// check: whether the system lets the program capture system audio, asked of
// the system through the seam (platform::audioCapturePermission: the privacy
// framework on macOS, the server on a sound server).
#pragma once

#include <functional>
#include <string>

#include "platform/platform.h"

namespace orlent {

// The line check prints for `reason`: "ok" is true only for "granted".
platform::JsonObject checkLine(const std::string& reason);

// The line on macOS: "reason" is "unsupported" below macOS 14.2 (without
// asking `permission`), else what `permission` answers.
platform::JsonObject checkResult(const platform::OsVersion& running,
                                 const std::function<std::string()>& permission);

// Prints the line for the running system and returns: on macOS the version
// gate, then the system's answer; on a sound server the server's answer.
void check();

}  // namespace orlent
