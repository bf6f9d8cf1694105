#include "watcher.h"

#include <signal.h>
#include <unistd.h>

#include <vector>

#include "console.h"

namespace orlent {

using namespace platform;

void watchTick(const std::set<Pid>& ignored, InputByApp& remembered,
               const std::function<void(const JsonObject&)>& emit) {
  compareInputUsers(audioInputUsers(), ignored, remembered, emit);
}

void compareInputUsers(const std::optional<std::vector<InputUser>>& users, const std::set<Pid>& ignored,
                       InputByApp& remembered, const std::function<void(const JsonObject&)>& emit) {
  if (!users) return;
  InputByApp current;
  for (const InputUser& user : *users) {
    if (user.pid && ignored.count(*user.pid)) continue;
    if (!user.app) continue;
    bool running = user.input;
    if (auto seen = current.find(*user.app); seen != current.end()) running = running || seen->second;
    current[*user.app] = running;
  }
  for (const auto& [bundle, wasRunning] : remembered) {
    if (wasRunning && !current.count(bundle)) current[bundle] = false;
  }
  for (const auto& [bundle, now] : current) {
    auto before = remembered.find(bundle);
    bool changed = before == remembered.end() ? now : before->second != now;
    if (changed) emit({{"app", bundle}, {"input", now}});
  }
  remembered = std::move(current);
}

namespace {

void endOnTerm(int) { _exit(kExitDone); }

}  // namespace

void watch() {
  const std::set<Pid> ignored = {Pid(getpid()), Pid(getppid())};
  auto* remembered = new InputByApp;  // the ticks' own, for the life of the process
  std::string why;
  DispatchSource* timer = dispatchSourceCreateTimer(dispatchMainQueue(), &why);
  if (timer == nullptr) fail("Could not start watching (" + why + ")", kExitFailed);
  dispatchSourceSetTimerStartingNow(timer, 1000000000ull, 0);
  dispatchSourceSetEventHandler(timer, [ignored, remembered] {
    std::vector<JsonObject> lines;
    watchTick(ignored, *remembered, [&lines](const JsonObject& line) { lines.push_back(line); });
    std::string why;
    if (soundServerLost(&why)) fail(std::string(kWatchNeedsSoundServer) + " (" + why + ")", kExitUnsupported);
    for (const JsonObject& line : lines) printJSON(line);
  });
  dispatchResume(timer);
  signal(SIGTERM, endOnTerm);
  dispatchMain();
}

}  // namespace orlent
