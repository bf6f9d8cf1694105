// Reading the trace the simulated audio system writes for a scenario.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/child_process.h"

namespace orlent::testing {

// One line of the trace, split at its first space into the call's name and its JSON details.
struct TraceLine {
  std::string call;
  nlohmann::ordered_json details;
};

inline std::vector<TraceLine> readTrace(const std::string& path) {
  std::vector<TraceLine> lines;
  std::istringstream in(readFile(path));
  std::string line;
  while (std::getline(in, line)) {
    size_t space = line.find(' ');
    // The line Delivered {"delivered":480} gives the call Delivered and an object holding 480.
    // Parsing does not throw: invalid JSON gives a discarded value. In a line with no space, npos
    // + 1 is 0, so the whole line is both the name and the text parsed.
    TraceLine entry{line.substr(0, space), nlohmann::ordered_json::parse(line.substr(space + 1), nullptr, false)};
    lines.push_back(entry);
  }
  return lines;
}

// The hardware calls in order, without the simulation's progress lines.
inline std::vector<std::string> hardwareCalls(const std::vector<TraceLine>& lines) {
  std::vector<std::string> calls;
  for (const TraceLine& line : lines) {
    if (line.call == "ProcessListSize" || line.call == "Delivered" || line.call == "DeviceIdle") continue;
    calls.push_back(line.call);
  }
  return calls;
}

// Returns the first match, or null. The pointer leads into the caller's vector, so that vector
// must outlive it and stay unchanged.
inline const TraceLine* findCall(const std::vector<TraceLine>& lines, const std::string& call) {
  for (const TraceLine& line : lines) {
    if (line.call == call) return &line;
  }
  return nullptr;
}

// The highest "delivered" count in the trace so far.
inline long deliveredSoFar(const std::string& path) {
  long most = 0;
  for (const TraceLine& line : readTrace(path)) {
    // An object without the key counts as 0 and cannot raise the maximum.
    if (line.call == "Delivered" || line.call == "DeviceIdle") most = std::max<long>(most, line.details.value("delivered", 0L));
  }
  return most;
}

// Reads the file afresh on each call, so repeated calls can follow a trace that is still growing.
inline int countCalls(const std::string& path, const std::string& call) {
  int count = 0;
  for (const TraceLine& line : readTrace(path)) count += line.call == call;
  return count;
}

}  // namespace orlent::testing
