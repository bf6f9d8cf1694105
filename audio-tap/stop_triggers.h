// What ends a recording: SIGTERM, SIGINT and the end of standard input.
#pragma once

#include <functional>

namespace orlent {

// Switches off the default action of SIGTERM, then of SIGINT, giving each a
// signal source on the main queue that runs `stop`; then watches descriptor
// 0 on the main queue, reading one byte per event and running `stop` at end
// of file or on a read error. Main thread, before dispatchMain. The sources
// live for the rest of the process.
void installStopTriggers(std::function<void()> stop);

}  // namespace orlent
