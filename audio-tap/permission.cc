#include "permission.h"

#include "console.h"

namespace orlent {

platform::JsonObject checkLine(const std::string& reason) { return {{"ok", reason == "granted"}, {"reason", reason}}; }

platform::JsonObject checkResult(const platform::OsVersion& running,
                                 const std::function<std::string()>& permission) {
  return checkLine(platform::versionAtLeast(running, {14, 2, 0}) ? permission() : "unsupported");
}

void check() {
  const platform::RunningSystem running = platform::runningSystem();
  if (running.kind == platform::SystemKind::soundServer) {
    printJSON(checkLine(platform::audioCapturePermission()));
  } else {
    printJSON(checkResult(running.version, [] { return platform::audioCapturePermission(); }));
  }
}

}  // namespace orlent
