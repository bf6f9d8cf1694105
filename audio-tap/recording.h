// record: captures the output of every process but the excluded ones and
// streams it, mixed to mono and resampled, on standard output.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "output.h"
#include "platform/platform.h"

namespace orlent {

// How record ends without a sound server to record from (none answers, or
// the one recording went away), followed by " (reason)".
inline constexpr char kRecordNeedsSoundServer[] =
    "unsupported: system audio recording needs a running PulseAudio or PipeWire sound server";

// How record ends when the sound server refuses it access (the capture is
// denied), followed by " (reason)".
inline constexpr char kRecordRefusedBySoundServer[] = "denied: the sound server would not let Orlent record system audio";

// Sets up the tap, the aggregate device and its I/O handler on the main
// thread, installs the stop triggers and enters the main loop. Ends the
// process through fail (statuses 1 and 2), through the stop (status 0), or,
// when the sound server goes away, through stopWithoutServer (status 3).
[[noreturn]] void record(const std::vector<platform::Pid>& excluding);

// The process objects to leave out: those of `excluding` that exist, in
// order, then the object of `ownPid` if it has one.
std::vector<platform::AudioObjectID> exclusionList(const std::vector<platform::Pid>& excluding,
                                                   platform::Pid ownPid);

// The aggregate device description around the tap `tapUID`, with the output
// device `outputUID` as main sub-device when known.
platform::Dictionary aggregateDeviceDescription(const std::string& deviceUID, const std::string& tapUID,
                                                const std::optional<std::string>& outputUID);

// What the I/O handler needs, fixed at setup.
struct IOContext {
  bool interleaved;
  int64_t channels;
  Output* output;
};

IOContext ioContextFor(const platform::StreamDescription& format, Output* output);

// The I/O handler's work for one cycle; on the I/O queue.
void handleInput(const IOContext& context, const platform::AudioBufferList* input);

// What stop tears down, in reverse order of creation.
struct StopContext {
  platform::AudioObjectID device;
  platform::IOProcID proc;
  platform::AudioObjectID tap;
  Output* output;
};

// Stops and destroys the device and the tap, in reverse order of creation.
void tearDown(const StopContext& context);

// Tears down, writes out every block handed over before, and ends the
// process with status 0. Main queue.
[[noreturn]] void stop(const StopContext& context);

// The same, for a sound server that has gone away (`why`): everything
// captured is written, then the process ends through fail with status 3.
// Main queue.
[[noreturn]] void stopWithoutServer(const StopContext& context, const std::string& why);

}  // namespace orlent
