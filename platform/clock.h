#pragma once

#include <cstdint>

namespace Tessaroy::Launcher {

// Ticks are 100 ns units since 0001-01-01T00:00:00.
inline constexpr std::int64_t kTicksPerSecond = 10'000'000;
inline constexpr std::int64_t kUnixEpochTicks = 621'355'968'000'000'000;

std::int64_t UtcNowTicks();
// The local time zone's offset from UTC, in ticks, at the given UTC instant.
std::int64_t LocalUtcOffsetTicks(std::int64_t utcTicks);

}  // namespace Tessaroy::Launcher
