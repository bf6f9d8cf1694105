// record: captures the output of every process but the excluded ones and
// streams it, mixed to mono and resampled, on standard output.
#pragma once

#include <vector>

#include "platform/platform.h"

namespace orlent {

// How record ends without a sound server to record from (none answers, or
// the one recording went away), followed by " (reason)".
inline constexpr char kRecordNeedsSoundServer[] =
    "unsupported: system audio recording needs a running PulseAudio or PipeWire sound server";

// How record ends when the sound server refuses it access (the capture is
// denied), followed by " (reason)".
inline constexpr char kRecordRefusedBySoundServer[] = "denied: the sound server would not let Orlent record system audio";

// How record ends when standard output cannot be written (closed, full, or
// a pipe without reader), followed by " (reason)".
inline constexpr char kRecordCannotWrite[] = "Could not write the recording to standard output";

// Sets up the system capture (platform.h) and its handler on the main
// thread, installs the stop triggers and enters the main loop. Ends the
// process through fail (statuses 1 and 2), through the stop (status 0: the
// capture ended, everything captured written), or, when the sound server is
// gone for good, the same way but through fail with status 3. A block that
// cannot be written ends it at once through fail with status 4, after the
// capture has ended; so does a standard output that was closed at start
// (`started`), before anything is set up. SIGPIPE is ignored: a reader that
// has gone is such a failure. A standard input that was closed at start is
// no life line: then only SIGTERM and SIGINT stop the recording.
[[noreturn]] void record(const std::vector<platform::Pid>& excluding, const platform::StandardDescriptors& started);

}  // namespace orlent
