#include "simulation/scenario.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace orlent::platform::simulation {

namespace {

using nlohmann::json;

uint32_t selectorCode(const std::string& text, const char* where) {
  if (text.size() != 4) throw std::runtime_error(std::string(where) + ": a selector has four characters");
  uint32_t code = 0;
  for (char c : text) code = (code << 8) | uint8_t(c);
  return code;
}

OsVersion parseVersion(const std::string& text) {
  OsVersion version;
  int* parts[] = {&version.major, &version.minor, &version.patch};
  std::istringstream in(text);
  std::string field;
  int index = 0;
  while (std::getline(in, field, '.')) {
    if (index == 3 || field.empty() || field.find_first_not_of("0123456789") != std::string::npos ||
        field.size() > 6) {
      throw std::runtime_error("\"os\": not a version: " + text);
    }
    *parts[index++] = std::stoi(field);
  }
  if (index == 0) throw std::runtime_error("\"os\": not a version: " + text);
  return version;
}

SimProcess parseProcess(const json& entry) {
  SimProcess process;
  process.object = entry.at("object").get<AudioObjectID>();
  if (entry.contains("pid")) {
    const json& pid = entry["pid"];
    if (pid.is_string()) {
      if (pid == "self") process.pid = Pid(getpid());
      else if (pid == "parent") process.pid = Pid(getppid());
      else throw std::runtime_error("\"pid\": a number, \"self\" or \"parent\"");
    } else {
      process.pid = pid.get<Pid>();
    }
  }
  if (entry.contains("bundle")) process.bundle = entry["bundle"].get<std::string>();
  if (entry.contains("input")) {
    const json& input = entry["input"];
    process.input = input.is_boolean() ? uint32_t(input.get<bool>()) : input.get<uint32_t>();
  }
  return process;
}

Snapshot parseSnapshot(const json& entry) {
  Snapshot snapshot;
  for (const json& process : entry.at("processes")) snapshot.processes.push_back(parseProcess(process));
  snapshot.shrinkBy = entry.value("shrinkBy", 0u);
  snapshot.unreadable = entry.value("unreadable", false);
  return snapshot;
}

SimBuffer parseBuffer(const json& entry, uint32_t defaultChannels) {
  SimBuffer buffer;
  buffer.channels = entry.value("channels", defaultChannels);
  if (entry.contains("samples")) buffer.data = entry["samples"].get<std::vector<float>>();
  buffer.bytes = entry.value("bytes", uint32_t(buffer.data.size() * 4));
  buffer.null = entry.value("null", false);
  // The handler may read up to `bytes`; keep that much storage.
  if (buffer.data.size() * 4 < buffer.bytes) buffer.data.resize((buffer.bytes + 3) / 4, 0.0f);
  return buffer;
}

void addFileBlocks(Scenario& scenario, const std::string& path, uint32_t blockFrames) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("\"file\": cannot open " + path);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  uint32_t channels = std::max<uint32_t>(1, scenario.format.mChannelsPerFrame);
  size_t frames = bytes.size() / (4 * channels);
  std::vector<float> samples(frames * channels);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
  bool interleaved = (scenario.format.mFormatFlags & kFormatFlagIsNonInterleaved) == 0;
  if (blockFrames == 0) throw std::runtime_error("\"blockFrames\": must be above 0");
  for (size_t start = 0; start < frames; start += blockFrames) {
    size_t count = std::min<size_t>(blockFrames, frames - start);
    std::vector<SimBuffer> block;
    if (interleaved) {
      SimBuffer buffer;
      buffer.channels = channels;
      buffer.data.assign(samples.begin() + start * channels, samples.begin() + (start + count) * channels);
      buffer.bytes = uint32_t(buffer.data.size() * 4);
      block.push_back(std::move(buffer));
    } else {
      for (uint32_t c = 0; c < channels; ++c) {
        SimBuffer buffer;
        for (size_t f = 0; f < count; ++f) buffer.data.push_back(samples[(start + f) * channels + c]);
        buffer.bytes = uint32_t(buffer.data.size() * 4);
        block.push_back(std::move(buffer));
      }
    }
    scenario.blocks.push_back(std::move(block));
  }
}

Scenario parseScenarioOrThrow(const std::string& text, const std::string& baseDirectory) {
  json document = json::parse(text);
  if (!document.is_object()) throw std::runtime_error("a scenario is a JSON object");
  Scenario scenario;
  scenario.os = parseVersion(document.value("os", std::string("14.4.0")));
  auto resolve = [&](const std::string& name) {
    return name.empty() || name[0] == '/' || baseDirectory.empty() ? name : baseDirectory + "/" + name;
  };
  scenario.tracePath = resolve(document.value("trace", std::string()));
  if (document.contains("snapshots")) {
    scenario.snapshots.clear();
    for (const json& entry : document["snapshots"]) scenario.snapshots.push_back(parseSnapshot(entry));
    if (scenario.snapshots.empty()) throw std::runtime_error("\"snapshots\": at least one");
  } else if (document.contains("processes")) {
    scenario.snapshots = {parseSnapshot(document)};
  }
  for (const json& device : document.value("devices", json::array())) {
    scenario.deviceUids[device.at("object").get<AudioObjectID>()] = device.at("uid").get<std::string>();
  }
  scenario.defaultOutput = document.value("defaultOutput", AudioObjectID(0));
  for (const json& failure : document.value("failReads", json::array())) {
    auto key = std::make_pair(failure.at("object").get<AudioObjectID>(),
                              selectorCode(failure.at("selector").get<std::string>(), "\"failReads\""));
    std::string call = failure.value("call", std::string("both"));
    if (call == "size" || call == "both") scenario.failSize.insert(key);
    if (call == "data" || call == "both") scenario.failData.insert(key);
    if (call != "size" && call != "data" && call != "both") {
      throw std::runtime_error("\"call\": \"size\", \"data\" or \"both\"");
    }
  }
  if (document.contains("tap")) {
    const json& tap = document["tap"];
    scenario.hasTap = true;
    double rate;
    if (tap.at("rate").is_string()) {
      std::string word = tap["rate"].get<std::string>();
      if (word == "nan") rate = std::numeric_limits<double>::quiet_NaN();
      else if (word == "inf") rate = std::numeric_limits<double>::infinity();
      else throw std::runtime_error("\"rate\": a number, \"nan\" or \"inf\"");
    } else {
      rate = tap["rate"].get<double>();
    }
    scenario.format.mSampleRate = rate;
    scenario.format.mFormatID = fourCC("lpcm");
    scenario.format.mChannelsPerFrame = tap.value("channels", 1u);
    bool interleaved = tap.value("interleaved", true);
    scenario.format.mFormatFlags =
        tap.value("flags", kFormatFlagIsFloat | kFormatFlagIsPacked | (interleaved ? 0u : kFormatFlagIsNonInterleaved));
    uint32_t perBuffer = interleaved ? std::max<uint32_t>(1, scenario.format.mChannelsPerFrame) : 1;
    scenario.format.mBitsPerChannel = 32;
    scenario.format.mBytesPerFrame = scenario.format.mBytesPerPacket = 4 * perBuffer;
    scenario.format.mFramesPerPacket = 1;
  }
  for (const json& failure : document.value("failures", json::array())) {
    static const std::set<std::string> known = {"createTap", "tapFormat", "createDevice",
                                                "createIOProc", "nullIOProc", "start"};
    std::string name = failure.get<std::string>();
    if (!known.count(name)) throw std::runtime_error("\"failures\": unknown failure " + name);
    scenario.failures.insert(name);
  }
  bool interleaved = (scenario.format.mFormatFlags & kFormatFlagIsNonInterleaved) == 0;
  uint32_t defaultChannels = interleaved ? std::max<uint32_t>(1, scenario.format.mChannelsPerFrame) : 1;
  for (const json& block : document.value("blocks", json::array())) {
    std::vector<SimBuffer> buffers;
    for (const json& buffer : block.at("buffers")) buffers.push_back(parseBuffer(buffer, defaultChannels));
    scenario.blocks.push_back(std::move(buffers));
  }
  if (document.contains("file")) {
    addFileBlocks(scenario, resolve(document["file"].get<std::string>()), document.value("blockFrames", 512u));
  }
  scenario.loop = document.value("loop", false);
  scenario.period = document.value("period", 0.0);
  scenario.traceEvery = document.value("traceEvery", 0L);
  return scenario;
}

}  // namespace

bool parseScenario(const std::string& jsonText, const std::string& baseDirectory, Scenario* out,
                   std::string* error) {
  try {
    *out = parseScenarioOrThrow(jsonText, baseDirectory);
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
  return true;
}

bool readScenarioFile(const std::string& path, Scenario* out, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = std::string("cannot read it: ") + std::strerror(errno);
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
  if (parseScenario(text.str(), base, out, error)) return true;
  if (error->empty()) *error = "not a scenario";
  return false;
}

}  // namespace orlent::platform::simulation
