#pragma once

// Linux only, for the platform's own sources.

#include <time.h>

#include <cstdint>

#include "platform/clock.h"

namespace Tessaroy::Launcher {

// A time as the system gives it (seconds and nanoseconds since 1970), in ticks.
inline std::int64_t TicksOf(const struct timespec& time) {
  return kUnixEpochTicks + static_cast<std::int64_t>(time.tv_sec) * kTicksPerSecond + time.tv_nsec / 100;
}

}  // namespace Tessaroy::Launcher
