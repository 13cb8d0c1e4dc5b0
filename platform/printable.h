#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace Tessaroy::Launcher {

// Decodes one well-formed UTF-8 sequence at `p` (p < end): its length and code
// point, or 0 for an ill-formed one (overlong forms, surrogates, values above
// U+10FFFF, a truncated or stray byte).
inline std::size_t DecodeUtf8(const unsigned char* p, const unsigned char* end, char32_t& codePoint) {
  const unsigned char lead = p[0];
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (static_cast<std::size_t>(end - p) < length) return 0;
  // Only the second byte has a narrowed range; the rest are plain continuations.
  if (p[1] < low || p[1] > high) return 0;
  codePoint = (codePoint << 6) | (p[1] & 0x3F);
  for (std::size_t i = 2; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (p[i] & 0x3F);
  }
  return length;
}

// The text with every control character (C0, DEL and C1) and every byte that
// is not part of well-formed UTF-8 written as \xNN, byte by byte, so that a
// message naming it stays one readable line that sets nothing on a terminal.
inline std::string Printable(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  std::string out;
  while (p < end) {
    char32_t codePoint;
    std::size_t length = DecodeUtf8(p, end, codePoint);
    if (length == 0 || codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F)) {
      for (std::size_t i = 0; i < std::max<std::size_t>(length, 1); ++i, ++p) {
        out += "\\x";
        out += kDigits[*p >> 4];
        out += kDigits[*p & 0xF];
      }
    } else {
      out.append(reinterpret_cast<const char*>(p), length);
      p += length;
    }
  }
  return out;
}

// Text that a server sent, as Printable shows it, cut after `maxBytes` of it
// (never inside a UTF-8 sequence) with "..." in place of the rest: a status
// line's phrase can be as long as the headers.
inline std::string PrintableCut(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return Printable(text);
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t cut = maxBytes;
  // Back to the start of the sequence the cut falls in.
  while (cut > 0 && (begin[cut] & 0xC0) == 0x80 && maxBytes - cut < 3) --cut;
  char32_t codePoint;
  if (DecodeUtf8(begin + cut, begin + text.size(), codePoint) == 0) cut = maxBytes;
  return Printable(text.substr(0, cut)) + "...";
}

}  // namespace Tessaroy::Launcher
