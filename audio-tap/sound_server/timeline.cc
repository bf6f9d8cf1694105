#include "sound_server/timeline.h"

namespace orlent::platform {

void Timeline::firstData(Time now, size_t frames) {
  if (start) return;
  start = now - std::chrono::duration_cast<Time::duration>(std::chrono::duration<double>(double(frames) / rate));
}

uint64_t Timeline::framesToWallClock(Time now, uint64_t counted) const {
  if (!start) return 0;
  const double behind = std::chrono::duration<double>(now - *start).count() * rate - double(counted);
  return behind > 0 ? uint64_t(behind) : 0;
}

}  // namespace orlent::platform
