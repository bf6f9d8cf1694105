// What ends a recording: SIGTERM, SIGINT and the end of standard input.
#pragma once

#include <functional>
#include <string>

namespace orlent {

// Switches off the default action of SIGTERM, then of SIGINT, giving each a
// signal source on the main queue that runs `stop`; then, with
// `watchInput` (standard input was open at start: the parent's life line),
// watches descriptor 0 on the main queue, reading one byte per event and
// running `stop` at end of file or on a read error. No signal that arrives
// after the call began is lost. Main thread, before dispatchMain. The
// sources live for the rest of the process. False, with the reason, when the
// system has no room for a source (for instance no descriptor left); the
// signals then wait, blocked, for a stop that the caller makes by other
// means.
bool installStopTriggers(std::function<void()> stop, bool watchInput, std::string* error);

}  // namespace orlent
