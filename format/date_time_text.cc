/*
 * Turns date-times into text and back by integer arithmetic on 100 ns ticks counted from
 * 0001-01-01. The writer clamps the ticks, splits them into days and time of day, and puts
 * zero-padded fields straight into the caller's buffer. The parser goes through the text from left
 * to right, adds up ticks field by field and gives up at the first mismatch. DaysFromCivil serves
 * the parser and CivilFromDays the writer, so the two must stay exact inverses. Local times depend
 * on the machine's offset from LocalUtcOffsetTicks.
 */
#include "format/date_time_text.h"

#include <algorithm>
#include <cstdint>

#include "platform/clock.h"

namespace Tessaroy::Launcher {
namespace {

constexpr std::int64_t kTicksPerMinute = 60 * kTicksPerSecond;
constexpr std::int64_t kTicksPerHour = 60 * kTicksPerMinute;
constexpr std::int64_t kTicksPerDay = 24 * kTicksPerHour;
// Days from 0001-01-01 to 1970-01-01, the origin of the civil-day arithmetic below.
constexpr std::int64_t kDaysToUnixEpoch = 719'162;

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// The month must be 1 to 12, as it indexes the table; the parser tests it before the call.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Proleptic Gregorian calendar, counted in eras of 400 years from 0000-03-01.
std::int64_t DaysFromCivil(int year, int month, int day) {
  // January and February count as the end of the year before, so a leap day is the last day of its
  // counted year. 2024-02-29 becomes year 2023, day 365, and comes out as 738,944 days.
  year -= month <= 2;
  const int era = year / 400;
  const int yearOfEra = year - era * 400;
  // Months count from March as 0. (153 * m + 2) / 5 gives the days before month m: 0, 31, 61, 92
  // and so on.
  const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return static_cast<std::int64_t>(era) * 146'097 + dayOfEra - 719'468 + kDaysToUnixEpoch;
}

void CivilFromDays(std::int64_t days, int& year, int& month, int& day) {
  days += 719'468 - kDaysToUnixEpoch;
  const std::int64_t era = days / 146'097;
  const int dayOfEra = static_cast<int>(days - era * 146'097);
  // Takes out the leap days before dividing by 365. The last term matters on the final day of an
  // era: day 146,096 gives year 399, where without it the quotient would be 400.
  const int yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
  const int dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int monthIndex = (5 * dayOfYear + 2) / 153;
  day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  year = static_cast<int>(era * 400) + yearOfEra + (month <= 2);
}

// Fills the field from its last digit back, so 7 in two places gives 07. The value must not be
// negative, and digits beyond `count` are dropped.
char* PutDigits(char* at, std::int64_t value, int count) {
  for (int i = count - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return at + count;
}

// Parses exactly `count` decimal digits at `pos`.
bool Digits(std::string_view text, std::size_t pos, std::size_t count, int& value) {
  if (pos + count > text.size()) return false;
  value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

bool InRange(std::int64_t ticks) { return ticks >= 0 && ticks <= kMaxDateTimeTicks; }

}  // namespace

char* WriteDateTimeText(char* out, const DateTime& value) {
  // Clamping first keeps the year within four digits and the day and time divisions on
  // non-negative numbers.
  std::int64_t ticks = std::clamp<std::int64_t>(value.Ticks, 0, kMaxDateTimeTicks);
  std::int64_t offset = 0;
  if (value.Kind == DateTimeKind::Local) {
    // The offset in force at that local time: the one at the UTC instant it
    // would be with the offset of the moment it names.
    offset = LocalUtcOffsetTicks(ticks - LocalUtcOffsetTicks(ticks));
  }
  int year, month, day;
  CivilFromDays(ticks / kTicksPerDay, year, month, day);
  const std::int64_t timeOfDay = ticks % kTicksPerDay;
  const std::int64_t fraction = timeOfDay % kTicksPerSecond;

  char* at = PutDigits(out, year, 4);
  *at++ = '-';
  at = PutDigits(at, month, 2);
  *at++ = '-';
  at = PutDigits(at, day, 2);
  *at++ = 'T';
  at = PutDigits(at, timeOfDay / kTicksPerHour, 2);
  *at++ = ':';
  at = PutDigits(at, timeOfDay / kTicksPerMinute % 60, 2);
  *at++ = ':';
  at = PutDigits(at, timeOfDay / kTicksPerSecond % 60, 2);
  if (fraction != 0) {
    *at++ = '.';
    // 5,000,000 ticks become .5000000 and then .5. The loop below stops within the digits because
    // the fraction is not zero.
    at = PutDigits(at, fraction, 7);
    while (at[-1] == '0') --at;
  }
  if (value.Kind == DateTimeKind::Utc) {
    *at++ = 'Z';
  } else if (value.Kind == DateTimeKind::Local) {
    *at++ = offset < 0 ? '-' : '+';
    const std::int64_t minutes = (offset < 0 ? -offset : offset) / kTicksPerMinute;
    at = PutDigits(at, minutes / 60, 2);
    *at++ = ':';
    at = PutDigits(at, minutes % 60, 2);
  }
  return at;
}

std::optional<DateTime> ParseDateTimeText(std::string_view text) {
  int year, month, day;
  // The size test must come before text[4] and text[7] are read; Digits checks its own bounds.
  if (!Digits(text, 0, 4, year) || text.size() < 10 || text[4] != '-' || !Digits(text, 5, 2, month) ||
      text[7] != '-' || !Digits(text, 8, 2, day))
    return std::nullopt;
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
  std::int64_t ticks = DaysFromCivil(year, month, day) * kTicksPerDay;
  if (text.size() == 10) return DateTime{ticks, DateTimeKind::Unspecified};

  int hour, minute;
  if (text[10] != 'T' || !Digits(text, 11, 2, hour) || text.size() < 16 || text[13] != ':' ||
      !Digits(text, 14, 2, minute) || hour > 23 || minute > 59)
    return std::nullopt;
  ticks += hour * kTicksPerHour + minute * kTicksPerMinute;
  std::size_t pos = 16;
  if (pos < text.size() && text[pos] == ':') {
    int second;
    if (!Digits(text, pos + 1, 2, second) || second > 59) return std::nullopt;
    ticks += second * kTicksPerSecond;
    pos += 3;
    if (pos < text.size() && text[pos] == '.') {
      const std::size_t first = ++pos;
      while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
      const std::size_t count = pos - first;
      if (count < 1 || count > 16) return std::nullopt;
      std::int64_t fraction = 0;
      // Short fractions are padded with zeros, and digits after the seventh are dropped without
      // rounding: .25 adds 2,500,000 ticks.
      for (std::size_t i = 0; i < 7; ++i) fraction = fraction * 10 + (i < count ? text[first + i] - '0' : 0);
      ticks += fraction;
    }
  }
  if (pos == text.size()) return DateTime{ticks, DateTimeKind::Unspecified};
  if (text[pos] == 'Z') {
    if (pos + 1 != text.size()) return std::nullopt;
    return DateTime{ticks, DateTimeKind::Utc};
  }
  if (text[pos] != '+' && text[pos] != '-') return std::nullopt;
  const bool west = text[pos] == '-';
  int offsetHours, offsetMinutes = 0;
  if (!Digits(text, pos + 1, 2, offsetHours)) return std::nullopt;
  pos += 3;
  if (pos < text.size()) {
    if (text[pos] != ':' || !Digits(text, pos + 1, 2, offsetMinutes) || pos + 3 != text.size())
      return std::nullopt;
  }
  if (offsetHours > 14 || offsetMinutes > 59 || (offsetHours == 14 && offsetMinutes != 0))
    return std::nullopt;
  const std::int64_t offset =
      (west ? -1 : 1) * (offsetHours * kTicksPerHour + offsetMinutes * kTicksPerMinute);
  // Local time east of UTC is ahead of it, so 12:00+02:00 is 10:00 UTC, which then gets the
  // machine's offset at that instant. Both steps can leave the range: 0001-01-01T00:00+01:00 falls
  // before the first tick.
  const std::int64_t utc = ticks - offset;
  if (!InRange(utc)) return std::nullopt;
  const std::int64_t local = utc + LocalUtcOffsetTicks(utc);
  if (!InRange(local)) return std::nullopt;
  return DateTime{local, DateTimeKind::Local};
}

}  // namespace Tessaroy::Launcher
