#pragma once

#include <cstdint>

namespace Tessaroy::Launcher {

enum class DateTimeKind { Unspecified, Utc, Local };

// A point in time to 100 ns, with its kind. Ticks count from
// 0001-01-01T00:00:00; the default is that zero date-time without time zone.
struct DateTime {
  std::int64_t Ticks = 0;
  DateTimeKind Kind = DateTimeKind::Unspecified;
};

}  // namespace Tessaroy::Launcher
