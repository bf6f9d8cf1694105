// The pieces of record, for recording.cc and for the tests and the benchmark
// that take them one at a time. The program itself uses recording.h.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "output.h"
#include "platform/platform.h"
#include "recording.h"

namespace orlent {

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
