#include "format/megabytes.h"

#include <cmath>
#include <cstdint>

namespace Tessaroy::Launcher {
namespace {

constexpr std::uint64_t kMegabyte = 1'048'576;

std::uint64_t PowerOfTen(int decimals) {
  std::uint64_t power = 1;
  for (int i = 0; i < decimals; ++i) power *= 10;
  return power;
}

// `scaled` is the figure times 10^decimals, already rounded.
std::string Group(bool negative, std::uint64_t scaled, int decimals) {
  std::uint64_t power = PowerOfTen(decimals);
  std::string whole = std::to_string(scaled / power);
  std::string text = negative && scaled != 0 ? "-" : "";
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) text += ',';
    text += whole[i];
  }
  if (decimals > 0) {
    std::string fraction = std::to_string(scaled % power);
    text += '.' + std::string(static_cast<std::size_t>(decimals) - fraction.size(), '0') + fraction;
  }
  return text;
}

}  // namespace

std::string FormatMegabytes(std::int64_t bytes, int decimals) {
  bool negative = bytes < 0;
  std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(bytes) : static_cast<std::uint64_t>(bytes);
  std::uint64_t power = PowerOfTen(decimals);
  // Exact: whole megabytes and the remainder scaled separately, so nothing overflows.
  std::uint64_t scaledRemainder = (magnitude % kMegabyte) * power;
  std::uint64_t scaled = (magnitude / kMegabyte) * power + scaledRemainder / kMegabyte;
  std::uint64_t rest = scaledRemainder % kMegabyte;
  if (rest * 2 > kMegabyte || (rest * 2 == kMegabyte && scaled % 2 == 1)) ++scaled;
  return Group(negative, scaled, decimals);
}

std::string FormatDecimal(double value, int decimals) {
  bool negative = value < 0;
  // nearbyint rounds halfway cases to even in the default rounding mode.
  double scaled = std::nearbyint(std::fabs(value) * static_cast<double>(PowerOfTen(decimals)));
  return Group(negative, static_cast<std::uint64_t>(scaled), decimals);
}

}  // namespace Tessaroy::Launcher
