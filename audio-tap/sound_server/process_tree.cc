#include "sound_server/process_tree.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace orlent::platform {

std::optional<Pid> parentInStat(const std::string& statText) {
  size_t close = statText.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(statText.substr(close + 1));
  std::string state, parent;
  if (!(rest >> state >> parent) || parent.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(parent.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || value < 0 || value > 0x7fffffff) return std::nullopt;
  return Pid(value);
}

std::optional<Pid> parentOf(Pid pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return parentInStat(text.str());
}

bool isOrDescendsFrom(Pid pid, const std::set<Pid>& ancestors,
                      const std::function<std::optional<Pid>(Pid)>& parent) {
  for (int step = 0; step < 256 && pid > 0; ++step) {
    if (ancestors.count(pid)) return true;
    std::optional<Pid> up = parent(pid);
    if (!up) return false;
    pid = *up;
  }
  return false;
}

}  // namespace orlent::platform
