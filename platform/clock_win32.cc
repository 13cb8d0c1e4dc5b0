#include <windows.h>

#include "platform/clock.h"
#include "platform/ticks_win32.h"

namespace Tessaroy::Launcher {
namespace {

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

}  // namespace

std::int64_t UtcNowTicks() {
  FILETIME now;
  ::GetSystemTimePreciseAsFileTime(&now);
  return TicksOf(now);
}

std::int64_t LocalUtcOffsetTicks(std::int64_t utcTicks) {
  // Before 1601 there is no zone data worth asking for.
  if (utcTicks < kFileTimeEpochTicks) return 0;
  const FILETIME utc = FileTimeOf(utcTicks);
  SYSTEMTIME utcParts, localParts;
  FILETIME local;
  if (!::FileTimeToSystemTime(&utc, &utcParts) || !ToLocalTime(utcParts, localParts) ||
      !::SystemTimeToFileTime(&localParts, &local))
    return 0;
  // SYSTEMTIME stops at milliseconds; the offset is whole minutes anyway.
  std::int64_t offset = TicksOf(local) - TicksOf(utc);
  constexpr std::int64_t kMinute = 60 * kTicksPerSecond;
  return (offset >= 0 ? offset + kMinute / 2 : offset - kMinute / 2) / kMinute * kMinute;
}

}  // namespace Tessaroy::Launcher
