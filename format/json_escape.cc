/*
 * Encodes UTF-8 text as quoted, ASCII-only JSON strings, with one pass that writes and another
 * that measures. Both decide by the kPlain table and DecodeUtf8, so a change to the rules of one
 * must be made in the other, or a caller that reserved the measured length would have its buffer
 * overrun. AppendJsonString reserves the worst case instead, writes, and cuts the string back.
 */
#include "format/json_escape.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "format/utf8.h"

namespace Tessaroy::Launcher {
namespace {

// 1 for the bytes that are copied as they are.
constexpr std::array<std::uint8_t, 256> kPlain = [] {
  std::array<std::uint8_t, 256> plain{};
  for (int c = 0x20; c < 0x7F; ++c) plain[c] = 1;
  for (unsigned char c : std::string_view("\"&'+<>\\`")) plain[c] = 0;
  return plain;
}();

// The unit must be below 0x10000. Six bytes is the most that a single input byte can turn into,
// which is what JsonStringRoom counts on.
char* WriteUnit(char* out, std::uint32_t unit) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out[0] = '\\';
  out[1] = 'u';
  out[2] = kHex[(unit >> 12) & 0xF];
  out[3] = kHex[(unit >> 8) & 0xF];
  out[4] = kHex[(unit >> 4) & 0xF];
  out[5] = kHex[unit & 0xF];
  return out + 6;
}

char* WriteShort(char* out, char letter) {
  out[0] = '\\';
  out[1] = letter;
  return out + 2;
}

}  // namespace

char* WriteJsonString(char* out, std::string_view utf8) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const auto* end = p + utf8.size();
  *out++ = '"';
  while (p < end) {
    // Hashes, paths and versions are plain ASCII: copy eight bytes at a time.
    if (end - p >= 8 && (kPlain[p[0]] & kPlain[p[1]] & kPlain[p[2]] & kPlain[p[3]] & kPlain[p[4]] &
                         kPlain[p[5]] & kPlain[p[6]] & kPlain[p[7]])) {
      std::memcpy(out, p, 8);
      out += 8;
      p += 8;
      continue;
    }
    const unsigned char c = *p;
    if (kPlain[c]) {
      *out++ = static_cast<char>(c);
      ++p;
      continue;
    }
    switch (c) {
      case '\b':
        out = WriteShort(out, 'b');
        break;
      case '\t':
        out = WriteShort(out, 't');
        break;
      case '\n':
        out = WriteShort(out, 'n');
        break;
      case '\f':
        out = WriteShort(out, 'f');
        break;
      case '\r':
        out = WriteShort(out, 'r');
        break;
      case '\\':
        out = WriteShort(out, '\\');
        break;
      default: {
        if (c < 0x80) {
          out = WriteUnit(out, c);
          break;
        }
        char32_t codePoint;
        const std::size_t length = DecodeUtf8(p, end, codePoint);
        if (length == 0) {
          // The ++p at the end of the loop passes over just this byte, so decoding starts afresh
          // at the next: the bytes FF FF give two escapes.
          out = WriteUnit(out, 0xFFFD);
          break;
        }
        if (codePoint < 0x10000) {
          out = WriteUnit(out, codePoint);
        } else {
          // U+1F600 leaves 0xF600 here: its upper ten bits give D83D, its lower ten DE00.
          codePoint -= 0x10000;
          out = WriteUnit(out, 0xD800 + (codePoint >> 10));
          out = WriteUnit(out, 0xDC00 + (codePoint & 0x3FF));
        }
        p += length;
        // Continues the outer loop, past the ++p below, as p has already moved.
        continue;
      }
    }
    ++p;
  }
  *out++ = '"';
  return out;
}

std::size_t JsonStringLength(std::string_view utf8) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const auto* end = p + utf8.size();
  // Two for the enclosing quotes. A double quote in the text counts six, not two, since it has no
  // short escape here.
  std::size_t length = 2;
  while (p < end) {
    const unsigned char c = *p;
    if (kPlain[c]) {
      ++length;
      ++p;
    } else if (c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '\\') {
      length += 2;
      ++p;
    } else if (c < 0x80) {
      length += 6;
      ++p;
    } else {
      char32_t codePoint;
      const std::size_t sequence = DecodeUtf8(p, end, codePoint);
      length += sequence == 0 || codePoint < 0x10000 ? 6 : 12;
      p += sequence == 0 ? 1 : sequence;
    }
  }
  return length;
}

void AppendJsonString(std::string& out, std::string_view utf8) {
  // Kept as an index because resize may move the buffer; for the same reason `utf8` must not view
  // `out`.
  const std::size_t used = out.size();
  out.resize(used + JsonStringRoom(utf8.size()));
  char* end = WriteJsonString(out.data() + used, utf8);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

}  // namespace Tessaroy::Launcher
