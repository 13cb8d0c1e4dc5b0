#pragma once

#include <cstdint>
#include <string>

namespace Tessaroy::Launcher {

// Megabyte figures (1 MB = 1,048,576 bytes) for people: the exact quotient
// shown to `decimals` places, halfway cases to the even digit, comma groups
// and a decimal point whatever the locale ("1,234.5").
std::string FormatMegabytes(std::int64_t bytes, int decimals);
// The same rules for a figure already computed, such as a rate.
std::string FormatDecimal(double value, int decimals);

}  // namespace Tessaroy::Launcher
