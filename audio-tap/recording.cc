#include "recording.h"
#include "recording_internal.h"

#include <unistd.h>

#include <cstdlib>

#include "console.h"
#include "mix.h"
#include "properties.h"
#include "stop_triggers.h"

namespace orlent {

using namespace platform;

std::vector<AudioObjectID> exclusionList(const std::vector<Pid>& excluding, Pid ownPid) {
  std::vector<AudioObjectID> objects;
  for (Pid pid : excluding) {
    if (std::optional<AudioObjectID> object = processObject(pid)) objects.push_back(*object);
  }
  if (std::optional<AudioObjectID> own = processObject(ownPid)) objects.push_back(*own);
  return objects;
}

Dictionary aggregateDeviceDescription(const std::string& deviceUID, const std::string& tapUID,
                                      const std::optional<std::string>& outputUID) {
  Dictionary description = Dictionary::object();
  description["name"] = "Orlent meeting audio";
  description["uid"] = deviceUID;
  description["private"] = true;
  description["stacked"] = false;
  description["tapautostart"] = true;
  description["taps"] = Dictionary::array({Dictionary{{"uid", tapUID}, {"drift", true}}});
  if (outputUID) {
    description["master"] = *outputUID;
    description["subdevices"] = Dictionary::array({Dictionary{{"uid", *outputUID}}});
  }
  return description;
}

IOContext ioContextFor(const StreamDescription& format, Output* output) {
  IOContext context;
  context.interleaved = (format.mFormatFlags & kFormatFlagIsNonInterleaved) == 0;
  context.channels = format.mChannelsPerFrame == 0 ? 1 : int64_t(format.mChannelsPerFrame);
  context.output = output;
  return context;
}

void handleInput(const IOContext& context, const AudioBufferList* input) {
  if (input == nullptr || input->mNumberBuffers == 0 || input->mBuffers == nullptr) return;
  if (input->mBuffers[0].mData == nullptr) return;
  context.output->write(mixToMono(*input, context.interleaved, context.channels));
}

void tearDown(const StopContext& context) {
  audioDeviceStop(context.device, context.proc);
  audioDeviceDestroyIOProcID(context.device, context.proc);
  audioHardwareDestroyAggregateDevice(context.device);
  audioHardwareDestroyProcessTap(context.tap);
}

void stop(const StopContext& context) {
  tearDown(context);
  context.output->drain();
  std::exit(kExitDone);
}

void stopWithoutServer(const StopContext& context, const std::string& why) {
  tearDown(context);
  context.output->drain();
  fail(std::string(kRecordNeedsSoundServer) + " (" + why + ")", kExitUnsupported);
}

void record(const std::vector<Pid>& excluding) {
  TapDescription description = tapDescriptionMonoGlobalExcluding(exclusionList(excluding, Pid(getpid())));
  description.uuid = uuidString();
  description.isPrivate = true;
  description.muteBehavior = 0;

  AudioObjectID tap = 0;
  if (audioHardwareCreateProcessTap(description, &tap) != 0) {
    fail("denied: macOS would not let Orlent record system audio "
         "(System Settings > Privacy & Security > Screen & System Audio Recording)",
         kExitRefused);
  }

  std::optional<StreamDescription> format = property<StreamDescription>(tap, fourCC("tfmt"), StreamDescription{});
  if (!format || !usableInputRate(format->mSampleRate)) {
    audioHardwareDestroyProcessTap(tap);
    fail("The system audio tap has no format", kExitFailed);
  }

  Dictionary deviceDescription = aggregateDeviceDescription(uuidString(), description.uuid, defaultOutputUID());
  AudioObjectID device = 0;
  if (audioHardwareCreateAggregateDevice(deviceDescription, &device) != 0) {
    audioHardwareDestroyProcessTap(tap);
    fail("Could not create the system audio device", kExitFailed);
  }

  // Lives until the process ends: the handler and the stop triggers share it.
  auto* output = new Output(format->mSampleRate);
  const IOContext context = ioContextFor(*format, output);
  DispatchQueue* ioQueue = dispatchQueueCreateSerial("orlent.audio-tap.io");

  IOProcID proc = nullptr;
  Status created = !output->ok() || ioQueue == nullptr
                       ? Status(-1)
                       : audioDeviceCreateIOProcIDWithBlock(
                             &proc, device, ioQueue,
                             [context](const AudioTimeStamp*, const AudioBufferList* input, const AudioTimeStamp*,
                                       AudioBufferList*, const AudioTimeStamp*) { handleInput(context, input); });
  if (created != 0 || proc == nullptr || audioDeviceStart(device, proc) != 0) {
    audioHardwareDestroyAggregateDevice(device);
    audioHardwareDestroyProcessTap(tap);
    fail("Could not start the system audio device", kExitFailed);
  }

  const StopContext stopContext{device, proc, tap, output};
  std::string why;
  if (!installStopTriggers([stopContext] { stop(stopContext); }, &why)) {
    tearDown(stopContext);
    fail("Could not watch for the end of recording (" + why + ")", kExitFailed);
  }
  // Without its server the capture has ended for good (a macOS tap has none).
  soundServerWhenLost(dispatchMainQueue(), [stopContext](const std::string& why) { stopWithoutServer(stopContext, why); });
  dispatchMain();
}

}  // namespace orlent
