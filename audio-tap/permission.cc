#include "permission.h"

#include <dlfcn.h>

#include <cstdint>

#include "console.h"

namespace orlent {

std::string audioCapturePermission(const char* frameworkPath) {
  void* framework = dlopen(frameworkPath, RTLD_NOW);
  if (framework == nullptr) return "not-asked";
  using Preflight = intptr_t (*)(platform::PlatformString* service, void* options);
  auto preflight = reinterpret_cast<Preflight>(dlsym(framework, "TCCAccessPreflight"));
  if (preflight == nullptr) return "not-asked";
  platform::PlatformString* service = platform::stringCreate("kTCCServiceAudioCapture");
  intptr_t answer = preflight(service, nullptr);
  platform::stringRelease(service);
  if (answer == 0) return "granted";
  if (answer == 1) return "denied";
  return "not-asked";
}

platform::JsonObject checkLine(const std::string& reason) { return {{"ok", reason == "granted"}, {"reason", reason}}; }

platform::JsonObject checkResult(const platform::OsVersion& running,
                                 const std::function<std::string()>& permission) {
  return checkLine(platform::versionAtLeast(running, {14, 2, 0}) ? permission() : "unsupported");
}

void check() {
  const platform::RunningSystem running = platform::runningSystem();
  if (running.kind == platform::SystemKind::soundServer) {
    printJSON(checkLine(platform::soundServerCapturePermission()));
  } else {
    printJSON(checkResult(running.version, [] { return audioCapturePermission(); }));
  }
}

}  // namespace orlent
