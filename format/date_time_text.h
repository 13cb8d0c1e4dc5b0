#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "format/date_time.h"

namespace Tessaroy::Launcher {

// The last tick of 9999-12-31, the end of the range a date-time can hold.
inline constexpr std::int64_t kMaxDateTimeTicks = 3'155'378'975'999'999'999;

// The longest text WriteDateTimeText writes: 9999-12-31T23:59:59.9999999+14:00.
inline constexpr std::size_t kMaxDateTimeTextLength = 33;

// Writes YYYY-MM-DDThh:mm:ss, then "." and the fraction of the second to
// seven digits without trailing zeros when it is not zero, then "Z" for UTC,
// nothing without time zone, or the machine's offset as +hh:mm / -hh:mm for
// local time. Ticks outside 0001-01-01 to 9999-12-31 are clamped to that range.
// `out` must have room for kMaxDateTimeTextLength bytes; returns the end of
// what was written.
char* WriteDateTimeText(char* out, const DateTime& value);

// Reads YYYY-MM-DD, YYYY-MM-DDThh:mm, YYYY-MM-DDThh:mm:ss or the same with
// 1 to 16 fraction digits (the first seven count). A form with a time may end
// in Z (UTC) or an offset +hh / +hh:mm / -hh / -hh:mm (converted to the
// machine's local time, kind local); without one it has no time zone. None
// for anything else, for a field out of its range, or for a result outside
// the date-time range. Reads the local time-zone data, nothing else.
std::optional<DateTime> ParseDateTimeText(std::string_view text);

}  // namespace Tessaroy::Launcher
