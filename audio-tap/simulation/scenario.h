// The scenario reader of the simulated audio system: turns the JSON document
// described in audio-tap/README.md into the system it describes. Pure apart
// from reading the files the document names; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core_audio/core_audio.h"

namespace orlent::platform::simulation {

struct SimProcess {
  AudioObjectID object = 0;
  std::optional<Pid> pid;
  std::optional<std::string> bundle;
  std::optional<uint32_t> input;
};

struct Snapshot {
  std::vector<SimProcess> processes;
  uint32_t shrinkBy = 0;
  bool unreadable = false;  // the process list cannot be read at all
};

struct SimBuffer {
  uint32_t channels = 1;
  uint32_t bytes = 0;
  bool null = false;
  std::vector<float> data;  // at least `bytes` bytes
};

struct Scenario {
  // Also the system without a scenario: a current macOS with nothing on it.
  OsVersion os{14, 4, 0};
  std::string tracePath;
  std::vector<Snapshot> snapshots{Snapshot{}};
  std::map<AudioObjectID, std::string> deviceUids;
  AudioObjectID defaultOutput = 0;
  std::set<std::pair<AudioObjectID, uint32_t>> failSize, failData;
  bool hasTap = false;
  StreamDescription format{};
  std::set<std::string> failures;
  std::vector<std::vector<SimBuffer>> blocks;
  bool loop = false;
  double period = 0;
  long traceEvery = 0;
};

// Reads the scenario text; relative file names in it are taken from
// `baseDirectory`. False with a message when the text is not a scenario.
bool parseScenario(const std::string& jsonText, const std::string& baseDirectory, Scenario* out,
                   std::string* error);

// Reads the scenario file at `path`; its relative file names are taken from
// the file's own directory. False with a message when it cannot be read or
// is not a scenario.
bool readScenarioFile(const std::string& path, Scenario* out, std::string* error);

}  // namespace orlent::platform::simulation
