#include "format/megabytes.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace Tessaroy::Launcher {
namespace {

constexpr std::uint64_t kMegabyte = 1'048'576;

std::uint64_t PowerOfTen(int decimals) {
  std::uint64_t power = 1;
  for (int i = 0; i < decimals; ++i) power *= 10;
  return power;
}

// "1234567.8" -> "1,234,567.8"; `digits` holds no sign.
std::string Grouped(bool negative, const std::string& digits) {
  std::size_t point = digits.find('.');
  std::size_t whole = point == std::string::npos ? digits.size() : point;
  bool zero = digits.find_first_not_of("0.") == std::string::npos;
  std::string text = negative && !zero ? "-" : "";
  for (std::size_t i = 0; i < whole; ++i) {
    if (i > 0 && (whole - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text + digits.substr(whole);
}

}  // namespace

std::string FormatMegabytes(std::int64_t bytes, int decimals) {
  bool negative = bytes < 0;
  std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(bytes) : static_cast<std::uint64_t>(bytes);
  std::uint64_t power = PowerOfTen(decimals);
  // Exact: whole megabytes and the remainder scaled apart, so nothing overflows.
  std::uint64_t scaledRemainder = (magnitude % kMegabyte) * power;
  std::uint64_t scaled = (magnitude / kMegabyte) * power + scaledRemainder / kMegabyte;
  std::uint64_t rest = scaledRemainder % kMegabyte;
  if (rest * 2 > kMegabyte || (rest * 2 == kMegabyte && scaled % 2 == 1)) ++scaled;
  std::string digits = std::to_string(scaled / power);
  if (decimals > 0) {
    std::string fraction = std::to_string(scaled % power);
    digits += '.' + std::string(static_cast<std::size_t>(decimals) - fraction.size(), '0') + fraction;
  }
  return Grouped(negative, digits);
}

std::string FormatDecimal(double value, int decimals) {
  // printf rounds the exact binary value with halfway cases to even, so 0.35
  // (really 0.34999...) shows as 0.3. The program keeps the "C" locale, so
  // the decimal mark is a point.
  char digits[400];
  std::snprintf(digits, sizeof digits, "%.*f", decimals, std::fabs(value));
  return Grouped(value < 0, digits);
}

}  // namespace Tessaroy::Launcher
