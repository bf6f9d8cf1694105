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

platform::JsonObject checkResult(const platform::OsVersion& running,
                                 const std::function<std::string()>& permission) {
  std::string reason = platform::versionAtLeast(running, {14, 2, 0}) ? permission() : "unsupported";
  return {{"ok", reason == "granted"}, {"reason", reason}};
}

void check() {
  printJSON(checkResult(platform::runningOsVersion(), [] { return audioCapturePermission(); }));
}

}  // namespace orlent
