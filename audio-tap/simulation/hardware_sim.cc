// The simulated audio system: answers the hardware calls of platform.h from
// a scenario (see simulation.h, scenario.h and audio-tap/README.md).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "core_audio/core_audio.h"
#include "core_audio/property_value.h"
#include "simulation/scenario.h"
#include "simulation/simulation.h"
#include "platform/threads.h"

namespace orlent::platform {

using simulation::Scenario;
using simulation::SimBuffer;
using simulation::SimProcess;
using simulation::Snapshot;

namespace {

constexpr Status kBadObject = fourCC("!obj");
constexpr Status kUnknownProperty = fourCC("who?");
constexpr Status kRefused = fourCC("nope");
constexpr Status kBadDevice = fourCC("!dev");

struct Device {
  AudioObjectID id = 0;
  IOBlock handler;
  DispatchQueue* queue = nullptr;
  bool hasProc = false;
  std::thread feeder;
  // Guards `stopping`; the feeder waits on `wake` under it between cycles,
  // and never holds it while a cycle is handed to the I/O handler.
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::atomic<long> delivered{0};
};

struct System {
  Scenario scenario;
  // Guards every field of the system and its trace file; held for no
  // dispatch and no handler.
  std::mutex mutex;
  int generation = 0;
  std::map<uint32_t, int> reads;
  int traceFd = -1;  // the trace goes to the scenario's file only: nothing of it is kept here
  AudioObjectID nextTap = 0x200;
  AudioObjectID nextDevice = 0x300;
  std::set<AudioObjectID> taps;
  std::map<AudioObjectID, std::unique_ptr<Device>> devices;
};

std::mutex systemMutex;  // guards `currentSystem` (the pointer, not the system)
System* currentSystem = nullptr;  // replaced by loadScenario, never freed

void traceLocked(System& system, const std::string& call, const nlohmann::ordered_json& details) {
  if (system.traceFd < 0) return;
  fileHandleWrite(system.traceFd, call + " " + details.dump() + "\n");
}

System& loadedSystem();
bool installSystem(Scenario scenario, std::string* error);

System& system() {
  {
    std::lock_guard<std::mutex> lock(systemMutex);
    if (currentSystem != nullptr) return *currentSystem;
  }
  return loadedSystem();
}

// The system of the scenario named by the environment, or an empty one (the
// version 14.4.0 and nothing else) when none is named. A scenario that cannot be
// loaded ends the process: the program cannot run on a system it cannot see.
System& loadedSystem() {
  const char* path = std::getenv(simulation::kScenarioVariable);
  if (path != nullptr && *path != '\0') {
    Scenario scenario;
    std::string error;
    if (!simulation::readScenarioFile(path, &scenario, &error) || !installSystem(std::move(scenario), &error)) {
      fileHandleWrite(2, std::string("orlent-audio-tap: scenario ") + path + ": " + error + "\n");
      std::exit(1);
    }
  }
  std::lock_guard<std::mutex> lock(systemMutex);
  if (currentSystem == nullptr) currentSystem = new System;
  return *currentSystem;
}

const Snapshot& currentSnapshot(System& system) {
  const auto& snapshots = system.scenario.snapshots;
  size_t index = system.generation > 0 ? size_t(system.generation - 1) : 0;
  return snapshots[std::min(index, snapshots.size() - 1)];
}

const SimProcess* findProcess(System& system, AudioObjectID object) {
  if (object == 0) return nullptr;
  for (const SimProcess& process : currentSnapshot(system).processes) {
    if (process.object == object) return &process;
  }
  return nullptr;
}

Status lookup(System& system, AudioObjectID object, uint32_t selector, uint32_t qualifierSize,
              const void* qualifier, PropertyValue* out) {
  const Scenario& scenario = system.scenario;
  if (object == kSystemObject) {
    if (selector == fourCC("prs#")) {
      const Snapshot& snapshot = currentSnapshot(system);
      std::string bytes;
      for (const SimProcess& process : snapshot.processes) bytes.append(propertyBytes(process.object).bytes);
      *out = PropertyValue{bytes, std::nullopt};
      return 0;
    }
    if (selector == fourCC("id2p")) {
      if (qualifierSize != sizeof(Pid) || qualifier == nullptr) return kBadSize;
      Pid pid;
      std::memcpy(&pid, qualifier, sizeof pid);
      AudioObjectID found = 0;
      for (const SimProcess& process : currentSnapshot(system).processes) {
        if (process.pid && *process.pid == pid) {
          found = process.object;
          break;
        }
      }
      *out = propertyBytes(found);
      return 0;
    }
    if (selector == fourCC("sOut")) {
      *out = propertyBytes(scenario.defaultOutput);
      return 0;
    }
    return kUnknownProperty;
  }
  if (auto device = scenario.deviceUids.find(object); device != scenario.deviceUids.end()) {
    if (selector != fourCC("uid ")) return kUnknownProperty;
    *out = PropertyValue{"", device->second};
    return 0;
  }
  if (system.taps.count(object)) {
    if (selector != fourCC("tfmt") || !scenario.hasTap || scenario.failures.count("tapFormat")) {
      return kUnknownProperty;
    }
    *out = propertyBytes(scenario.format);
    return 0;
  }
  if (const SimProcess* process = findProcess(system, object)) {
    if (selector == fourCC("ppid") && process->pid) *out = propertyBytes(*process->pid);
    else if (selector == fourCC("pbid") && process->bundle) *out = PropertyValue{"", *process->bundle};
    else if (selector == fourCC("piri") && process->input) *out = propertyBytes(*process->input);
    else return kUnknownProperty;
    return 0;
  }
  return kBadObject;
}

Device* findDevice(System& system, AudioObjectID id) {
  auto found = system.devices.find(id);
  return found == system.devices.end() ? nullptr : found->second.get();
}

void feed(System* system, Device* device) {
  const Scenario& scenario = system->scenario;
  const auto period = std::chrono::duration<double>(scenario.period);
  size_t index = 0;
  bool stopped = false;
  while (!scenario.blocks.empty()) {
    if (index == scenario.blocks.size()) {
      if (!scenario.loop) break;
      index = 0;
    }
    {
      std::unique_lock<std::mutex> lock(device->mutex);
      if (scenario.period > 0) device->wake.wait_for(lock, period, [&] { return device->stopping; });
      if (device->stopping) {
        stopped = true;
        break;
      }
    }
    // Each cycle gets its own copy of the samples, as a device's buffers would be.
    const std::vector<SimBuffer>& source = scenario.blocks[index++];
    std::vector<std::vector<float>> storage;
    std::vector<AudioBuffer> buffers;
    storage.reserve(source.size());
    for (const SimBuffer& buffer : source) {
      storage.push_back(buffer.data);
      buffers.push_back(AudioBuffer{buffer.channels, buffer.bytes, buffer.null ? nullptr : storage.back().data()});
    }
    AudioBufferList input{uint32_t(buffers.size()), buffers.empty() ? nullptr : buffers.data()};
    AudioBufferList output{0, nullptr};
    AudioTimeStamp now{double(device->delivered.load()), 0};
    dispatchSync(device->queue, [&] { device->handler(&now, &input, &now, &output, &now); });
    long delivered = device->delivered.fetch_add(1) + 1;
    if (scenario.traceEvery > 0 && delivered % scenario.traceEvery == 0) {
      std::lock_guard<std::mutex> lock(system->mutex);
      traceLocked(*system, "Delivered", {{"delivered", delivered}});
    }
  }
  if (!stopped) {
    std::lock_guard<std::mutex> lock(system->mutex);
    traceLocked(*system, "DeviceIdle", {{"delivered", device->delivered.load()}});
  }
}

bool installSystem(Scenario scenario, std::string* error) {
  auto* created = new System;
  created->scenario = std::move(scenario);
  if (!created->scenario.tracePath.empty()) {
    created->traceFd = open(created->scenario.tracePath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (created->traceFd < 0) {
      *error = "\"trace\": cannot open " + created->scenario.tracePath + ": " + std::strerror(errno);
      delete created;
      return false;
    }
  }
  System* previous;
  {
    std::lock_guard<std::mutex> lock(systemMutex);
    previous = currentSystem;
    currentSystem = created;
  }
  // A system whose devices were created may still have a device thread
  // referring to it; such a system is left alone.
  if (previous != nullptr && previous->devices.empty()) {
    if (previous->traceFd >= 0) close(previous->traceFd);
    delete previous;
  }
  return true;
}

}  // namespace

namespace simulation {

bool loadScenario(const std::string& jsonText, const std::string& baseDirectory, std::string* error) {
  Scenario scenario;
  return parseScenario(jsonText, baseDirectory, &scenario, error) && installSystem(std::move(scenario), error);
}

int readCount(uint32_t selector) {
  System& sys = system();
  std::lock_guard<std::mutex> lock(sys.mutex);
  auto found = sys.reads.find(selector);
  return found == sys.reads.end() ? 0 : found->second;
}

}  // namespace simulation

Status audioObjectGetPropertyDataSize(AudioObjectID object, const PropertyAddress& address,
                                      uint32_t qualifierSize, const void* qualifier, uint32_t* outSize) {
  System& sys = system();
  std::lock_guard<std::mutex> lock(sys.mutex);
  ++sys.reads[address.selector];
  if (object == kSystemObject && address.selector == fourCC("prs#")) {
    ++sys.generation;
    traceLocked(sys, "ProcessListSize", {{"generation", sys.generation}});
    if (currentSnapshot(sys).unreadable) return kRefused;
  }
  if (sys.scenario.failSize.count({object, address.selector})) return kRefused;
  PropertyValue value;
  if (Status status = lookup(sys, object, address.selector, qualifierSize, qualifier, &value)) return status;
  *outSize = value.size();
  return 0;
}

Status audioObjectGetPropertyData(AudioObjectID object, const PropertyAddress& address, uint32_t qualifierSize,
                                  const void* qualifier, uint32_t* ioSize, void* data) {
  System& sys = system();
  std::lock_guard<std::mutex> lock(sys.mutex);
  ++sys.reads[address.selector];
  if (object == kSystemObject && address.selector == fourCC("prs#") && currentSnapshot(sys).unreadable) {
    return kRefused;
  }
  if (sys.scenario.failData.count({object, address.selector})) return kRefused;
  PropertyValue value;
  if (Status status = lookup(sys, object, address.selector, qualifierSize, qualifier, &value)) return status;
  const bool isList = object == kSystemObject && address.selector == fourCC("prs#");
  if (isList) {
    // The list may have shrunk since its size was asked for.
    size_t keep = value.bytes.size() / 4;
    keep -= std::min<size_t>(keep, currentSnapshot(sys).shrinkBy);
    value.bytes.resize(keep * 4);
  }
  return copyPropertyValue(value, isList, ioSize, data);
}

Status audioHardwareCreateProcessTap(const TapDescription& description, AudioObjectID* outTap) {
  System& sys = system();
  std::lock_guard<std::mutex> lock(sys.mutex);
  nlohmann::ordered_json details = {{"excluded", description.excluded}, {"mono", description.mono},
                  {"global", description.global},     {"uuid", description.uuid},
                  {"private", description.isPrivate}, {"mute", description.muteBehavior}};
  if (sys.scenario.failures.count("createTap")) {
    details["status"] = kRefused;
    traceLocked(sys, "AudioHardwareCreateProcessTap", details);
    return kRefused;
  }
  AudioObjectID tap = sys.nextTap++;
  sys.taps.insert(tap);
  details["tap"] = tap;
  traceLocked(sys, "AudioHardwareCreateProcessTap", details);
  *outTap = tap;
  return 0;
}

Status audioHardwareDestroyProcessTap(AudioObjectID tap) {
  System& sys = system();
  std::lock_guard<std::mutex> lock(sys.mutex);
  traceLocked(sys, "AudioHardwareDestroyProcessTap", {{"tap", tap}});
  return sys.taps.erase(tap) ? 0 : kBadObject;
}

Status audioHardwareCreateAggregateDevice(const Dictionary& description, AudioObjectID* outDevice) {
  System& sys = system();
  std::lock_guard<std::mutex> lock(sys.mutex);
  nlohmann::ordered_json details = {{"description", description}};
  if (sys.scenario.failures.count("createDevice")) {
    details["status"] = kRefused;
    traceLocked(sys, "AudioHardwareCreateAggregateDevice", details);
    return kRefused;
  }
  auto device = std::make_unique<Device>();
  device->id = sys.nextDevice++;
  details["device"] = device->id;
  traceLocked(sys, "AudioHardwareCreateAggregateDevice", details);
  *outDevice = device->id;
  sys.devices[device->id] = std::move(device);
  return 0;
}

Status audioHardwareDestroyAggregateDevice(AudioObjectID id) {
  System& sys = system();
  std::lock_guard<std::mutex> lock(sys.mutex);
  traceLocked(sys, "AudioHardwareDestroyAggregateDevice", {{"device", id}});
  Device* device = findDevice(sys, id);
  if (device == nullptr) return kBadDevice;
  // A device is kept (not freed) so that a stray late call cannot touch freed memory.
  device->hasProc = false;
  return 0;
}

Status audioDeviceCreateIOProcIDWithBlock(IOProcID* outProc, AudioObjectID id, DispatchQueue* queue,
                                          IOBlock handler) {
  System& sys = system();
  std::lock_guard<std::mutex> lock(sys.mutex);
  Device* device = findDevice(sys, id);
  nlohmann::ordered_json details = {{"device", id}, {"queue", dispatchQueueGetLabel(queue)}};
  Status status = 0;
  if (device == nullptr) status = kBadDevice;
  else if (sys.scenario.failures.count("createIOProc")) status = kRefused;
  details["status"] = status;
  if (status == 0) {
    device->handler = std::move(handler);
    device->queue = queue;
    device->hasProc = true;
    bool null = sys.scenario.failures.count("nullIOProc") > 0;
    details["proc"] = null ? "null" : "set";
    *outProc = null ? nullptr : device;
  }
  traceLocked(sys, "AudioDeviceCreateIOProcIDWithBlock", details);
  return status;
}

Status audioDeviceStart(AudioObjectID id, IOProcID proc) {
  System& sys = system();
  std::lock_guard<std::mutex> lock(sys.mutex);
  Device* device = findDevice(sys, id);
  Status status = 0;
  if (device == nullptr || proc != device || !device->hasProc) status = kBadDevice;
  else if (sys.scenario.failures.count("start")) status = kRefused;
  traceLocked(sys, "AudioDeviceStart", {{"device", id}, {"status", status}});
  if (status == 0 && !device->feeder.joinable()) {
    device->feeder = startThreadWithSignalsBlocked([s = &sys, device] { feed(s, device); });
  }
  return status;
}

Status audioDeviceStop(AudioObjectID id, IOProcID proc) {
  System& sys = system();
  Device* device;
  {
    std::lock_guard<std::mutex> lock(sys.mutex);
    device = findDevice(sys, id);
    if (device == nullptr || proc != device) {
      traceLocked(sys, "AudioDeviceStop", {{"device", id}, {"status", kBadDevice}});
      return kBadDevice;
    }
  }
  {
    std::lock_guard<std::mutex> lock(device->mutex);
    device->stopping = true;
    device->wake.notify_all();
  }
  if (device->feeder.joinable()) device->feeder.join();
  std::lock_guard<std::mutex> lock(sys.mutex);
  traceLocked(sys, "AudioDeviceStop", {{"device", id}, {"delivered", device->delivered.load()}});
  return 0;
}

Status audioDeviceDestroyIOProcID(AudioObjectID id, IOProcID proc) {
  System& sys = system();
  std::lock_guard<std::mutex> lock(sys.mutex);
  traceLocked(sys, "AudioDeviceDestroyIOProcID", {{"device", id}});
  Device* device = findDevice(sys, id);
  if (device == nullptr || proc != device) return kBadDevice;
  device->hasProc = false;
  return 0;
}

RunningSystem runningSystem() {
  System& sys = system();
  std::lock_guard<std::mutex> lock(sys.mutex);
  return RunningSystem{SystemKind::macOS, sys.scenario.os};
}

// The simulated system is a macOS: the program never asks it for a sound server.
bool soundServerConnect(std::string* why, bool* denied) {
  *denied = false;
  *why = "the simulated system has no sound server";
  return false;
}

void soundServerWhenLost(DispatchQueue*, std::function<void(const std::string&)>) {}

bool soundServerLost(std::string*) { return false; }


}  // namespace orlent::platform
