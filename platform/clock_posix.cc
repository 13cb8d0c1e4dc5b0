#include <time.h>

#include "platform/clock.h"
#include "platform/ticks_posix.h"

namespace Tessaroy::Launcher {

std::int64_t UtcNowTicks() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return TicksOf(now);
}

std::int64_t LocalUtcOffsetTicks(std::int64_t utcTicks) {
  // Outside time_t's range there is no zone data worth asking for.
  std::int64_t seconds = (utcTicks - kUnixEpochTicks) / kTicksPerSecond;
  time_t when = static_cast<time_t>(seconds);
  struct tm local {};
  if (::localtime_r(&when, &local) == nullptr) return 0;
  return static_cast<std::int64_t>(local.tm_gmtoff) * kTicksPerSecond;
}

}  // namespace Tessaroy::Launcher
