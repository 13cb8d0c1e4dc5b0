#include <windows.h>

#include "platform/clock.h"

namespace Tessaroy::Launcher {
namespace {

// FILETIME counts 100 ns units from 1601-01-01.
constexpr std::int64_t kFileTimeEpochTicks = 504'911'232'000'000'000;

using ToLocalTimeEx = BOOL(WINAPI*)(const DYNAMIC_TIME_ZONE_INFORMATION*, const SYSTEMTIME*, SYSTEMTIME*);

// Wine 8's kernel32 has no SystemTimeToTzSpecificLocalTimeEx, and a program
// that imports it aborts at its first call; where it is missing, the older
// call converts with the zone's present rules.
bool ToLocalTime(const SYSTEMTIME& utc, SYSTEMTIME& local) {
  static const ToLocalTimeEx ex = [] {
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    FARPROC found =
        kernel != nullptr ? ::GetProcAddress(kernel, "SystemTimeToTzSpecificLocalTimeEx") : nullptr;
    return reinterpret_cast<ToLocalTimeEx>(reinterpret_cast<void (*)()>(found));
  }();
  return ex != nullptr ? ex(nullptr, &utc, &local) : ::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local);
}

std::int64_t ToTicks(const FILETIME& time) {
  ULARGE_INTEGER value;
  value.LowPart = time.dwLowDateTime;
  value.HighPart = time.dwHighDateTime;
  return kFileTimeEpochTicks + static_cast<std::int64_t>(value.QuadPart);
}

}  // namespace

std::int64_t UtcNowTicks() {
  FILETIME now;
  ::GetSystemTimePreciseAsFileTime(&now);
  return ToTicks(now);
}

std::int64_t LocalUtcOffsetTicks(std::int64_t utcTicks) {
  // Before 1601 there is no zone data worth asking for.
  if (utcTicks < kFileTimeEpochTicks) return 0;
  ULARGE_INTEGER value;
  value.QuadPart = static_cast<std::uint64_t>(utcTicks - kFileTimeEpochTicks);
  FILETIME utc{value.LowPart, value.HighPart};
  SYSTEMTIME utcParts, localParts;
  FILETIME local;
  if (!::FileTimeToSystemTime(&utc, &utcParts) || !ToLocalTime(utcParts, localParts) ||
      !::SystemTimeToFileTime(&localParts, &local))
    return 0;
  // SYSTEMTIME stops at milliseconds; the offset is whole minutes anyway.
  std::int64_t offset = ToTicks(local) - ToTicks(utc);
  constexpr std::int64_t kMinute = 60 * kTicksPerSecond;
  return (offset >= 0 ? offset + kMinute / 2 : offset - kMinute / 2) / kMinute * kMinute;
}

}  // namespace Tessaroy::Launcher
