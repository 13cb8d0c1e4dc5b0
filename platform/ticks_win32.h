#pragma once

// Windows only, for the platform's own sources.

#include <windows.h>

#include <cstdint>

#include "platform/clock.h"

namespace Tessaroy::Launcher {

// FILETIME counts 100 ns units from 1601-01-01.
inline constexpr std::int64_t kFileTimeEpochTicks = 504'911'232'000'000'000;

inline std::int64_t TicksOf(const FILETIME& time) {
  ULARGE_INTEGER value;
  value.LowPart = time.dwLowDateTime;
  value.HighPart = time.dwHighDateTime;
  return kFileTimeEpochTicks + static_cast<std::int64_t>(value.QuadPart);
}

// The same count in a LARGE_INTEGER, as FILE_BASIC_INFO holds it.
inline std::int64_t TicksOf(const LARGE_INTEGER& time) {
  return kFileTimeEpochTicks + static_cast<std::int64_t>(time.QuadPart);
}

// Ticks from 1601 on as a FILETIME.
inline FILETIME FileTimeOf(std::int64_t ticks) {
  ULARGE_INTEGER value;
  value.QuadPart = static_cast<std::uint64_t>(ticks - kFileTimeEpochTicks);
  return {value.LowPart, value.HighPart};
}

}  // namespace Tessaroy::Launcher
