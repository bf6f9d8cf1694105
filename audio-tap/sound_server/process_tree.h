// The parent chain of processes, from /proc, for leaving out the audio of a
// process and of everything it started (browsers and Electron applications
// play from child processes; a wrapper such as timeout runs its command as a
// child). Any thread.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "platform/platform.h"

namespace orlent::platform {

// The parent PID in the text of /proc/PID/stat ("pid (comm) state ppid ..."),
// or nothing when the text is not of that form. The command name may hold
// spaces and parentheses; the last ")" ends it.
std::optional<Pid> parentInStat(const std::string& statText);

// The parent of a running process, from /proc/PID/stat.
std::optional<Pid> parentOf(Pid pid);

// Whether `pid` is in `ancestors` or descends from one of them, following
// `parent` up to the first process (at most 256 steps: a cycle ends it).
bool isOrDescendsFrom(Pid pid, const std::set<Pid>& ancestors,
                      const std::function<std::optional<Pid>(Pid)>& parent = parentOf);

}  // namespace orlent::platform
