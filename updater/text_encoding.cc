#include "updater/text_encoding.h"

#include <cstdint>

#include "format/utf8.h"

namespace Tessaroy::Launcher {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// A value that is no character (a lone surrogate, past U+10FFFF) becomes U+FFFD.
void AppendCharacter(std::string& out, char32_t c) {
  AppendUtf8(out, c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) ? kReplacement : c);
}

std::string FromUtf16(ByteView data, bool bigEndian) {
  std::string out;
  auto unit = [&](std::size_t i) -> char16_t {
    return bigEndian ? static_cast<char16_t>(data[i] << 8 | data[i + 1])
                     : static_cast<char16_t>(data[i + 1] << 8 | data[i]);
  };
  std::size_t i = 0;
  for (; i + 1 < data.size(); i += 2) {
    char16_t first = unit(i);
    if (first >= 0xD800 && first <= 0xDBFF && i + 3 < data.size()) {
      char16_t second = unit(i + 2);
      if (second >= 0xDC00 && second <= 0xDFFF) {
        AppendCharacter(out, 0x10000 + ((char32_t(first) - 0xD800) << 10) + (char32_t(second) - 0xDC00));
        i += 2;
        continue;
      }
    }
    AppendCharacter(out, first);  // a lone surrogate turns into U+FFFD there
  }
  if (i < data.size()) AppendCharacter(out, kReplacement);
  return out;
}

std::string FromUtf32(ByteView data, bool bigEndian) {
  std::string out;
  std::size_t i = 0;
  for (; i + 3 < data.size(); i += 4) {
    char32_t c = bigEndian ? char32_t(data[i]) << 24 | char32_t(data[i + 1]) << 16 |
                                 char32_t(data[i + 2]) << 8 | char32_t(data[i + 3])
                           : char32_t(data[i + 3]) << 24 | char32_t(data[i + 2]) << 16 |
                                 char32_t(data[i + 1]) << 8 | char32_t(data[i]);
    AppendCharacter(out, c);
  }
  if (i < data.size()) AppendCharacter(out, kReplacement);
  return out;
}

bool StartsWith(ByteView data, std::initializer_list<std::uint8_t> mark) {
  if (data.size() < mark.size()) return false;
  std::size_t i = 0;
  for (std::uint8_t byte : mark)
    if (data[i++] != byte) return false;
  return true;
}

}  // namespace

std::string DecodeText(ByteView bytes) {
  // UTF-32 LE first: its mark begins with the UTF-16 LE one.
  if (StartsWith(bytes, {0xFF, 0xFE, 0x00, 0x00})) return FromUtf32(bytes.subspan(4), false);
  if (StartsWith(bytes, {0x00, 0x00, 0xFE, 0xFF})) return FromUtf32(bytes.subspan(4), true);
  if (StartsWith(bytes, {0xFF, 0xFE})) return FromUtf16(bytes.subspan(2), false);
  if (StartsWith(bytes, {0xFE, 0xFF})) return FromUtf16(bytes.subspan(2), true);
  if (StartsWith(bytes, {0xEF, 0xBB, 0xBF})) bytes = bytes.subspan(3);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace Tessaroy::Launcher
