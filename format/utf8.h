/*
 * Encodes one code point into one to four bytes, with the length marked in the lead byte and six
 * bits in each byte after it, and adds them after whatever the string already holds.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// DecodeUtf8 and Printable.
#include "platform/printable.h"

namespace Tessaroy::Launcher {

// Appends the code point (at most U+10FFFF, not a surrogate) as UTF-8.
inline void AppendUtf8(std::string& out, char32_t codePoint) {
  if (codePoint < 0x80) {
    out.push_back(static_cast<char>(codePoint));
  } else if (codePoint < 0x800) {
    const char bytes[] = {static_cast<char>(0xC0 | (codePoint >> 6)),
                          static_cast<char>(0x80 | (codePoint & 0x3F))};
    // The length is given because the array has no closing zero.
    out.append(bytes, 2);
  } else if (codePoint < 0x10000) {
    // U+20AC gives E2 82 AC: 0x2, 0x02 and 0x2C under their marks.
    const char bytes[] = {static_cast<char>(0xE0 | (codePoint >> 12)),
                          static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)),
                          static_cast<char>(0x80 | (codePoint & 0x3F))};
    out.append(bytes, 3);
  } else {
    const char bytes[] = {
        static_cast<char>(0xF0 | (codePoint >> 18)), static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)),
        static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)), static_cast<char>(0x80 | (codePoint & 0x3F))};
    out.append(bytes, 4);
  }
}

}  // namespace Tessaroy::Launcher
