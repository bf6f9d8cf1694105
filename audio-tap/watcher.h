// watch: reports, as JSON lines, every application that starts or stops
// taking audio input, checking once a second.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace orlent {

// Per bundle identifier: whether a process of that application takes input.
using InputByApp = std::map<std::string, bool>;

// One tick: reads the input users, skipping those whose PID is in `ignored`
// and those without an application (a bundle identifier on macOS), compares with
// `remembered`, calls `emit` with {"app", "input"} for every application whose
// state changed (in identifier order), and remembers the new state. When
// the system cannot be asked now (a sound server between connections) the
// tick does nothing: the next one compares with what was seen last. Main
// queue.
void watchTick(const std::set<platform::Pid>& ignored, InputByApp& remembered,
               const std::function<void(const platform::JsonObject&)>& emit);
// The tick's comparison on the users it read (none: the system could not be
// asked). Pure apart from its arguments.
void compareInputUsers(const std::optional<std::vector<platform::InputUser>>& users,
                       const std::set<platform::Pid>& ignored, InputByApp& remembered,
                       const std::function<void(const platform::JsonObject&)>& emit);

// How watch ends without a sound server to watch (none answers, or the one
// watched went away), followed by " (reason)".
inline constexpr char kWatchNeedsSoundServer[] =
    "unsupported: watching microphone use needs a running PulseAudio or PipeWire sound server";

// Ticks now and then every second on the main queue until SIGTERM, which ends
// the process with status 0. Main thread; never returns. While the sound
// server is away the ticks write nothing; one that comes back within the
// back end's wait (10 s) is watched on. A tick that finds the sound server
// gone for good writes nothing and ends the process through fail with
// status 3: the lines it would write would only say that the server is gone.
[[noreturn]] void watch();

}  // namespace orlent
