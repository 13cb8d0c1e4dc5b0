/*
 * Converts bytes to Base64 text and back, three bytes to four characters at a time. Both
 * directions rest on one alphabet: encoding indexes it directly, and decoding uses a reverse table
 * built from it at compile time. Decoding first trims Unicode white space from both ends, then
 * gathers six bits per character and emits three bytes whenever four characters are complete.
 * Malformed text is reported as an empty optional rather than an exception.
 */
#include "format/base64.h"

#include <array>

namespace Tessaroy::Launcher {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Lies outside the real values, 0 to 63, so it can't be mistaken for one.
constexpr std::uint8_t kNotBase64 = 0xFF;

// Inverts the alphabet: 'A' maps to 0 and '/' to 63. '=' keeps the marker, so the decoder has to
// handle it before looking anything up.
constexpr std::array<std::uint8_t, 256> MakeValues() {
  std::array<std::uint8_t, 256> values{};
  values.fill(kNotBase64);
  for (std::uint8_t i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = i;
  return values;
}
constexpr std::array<std::uint8_t, 256> kValues = MakeValues();

// Length of the UTF-8 white-space character (Unicode's White_Space set)
// that starts at `at`, or 0 when there is none.
std::size_t WhiteSpaceAt(std::string_view text, std::size_t at) {
  // The cast matters where char is signed: a byte such as 0xC2 would otherwise be negative and
  // match none of the constants. Callers of this lambda check `left` first, as it does no bounds
  // check.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  std::size_t left = text.size() - at;
  if (left >= 1 && (byte(0) == ' ' || (byte(0) >= '\t' && byte(0) <= '\r'))) return 1;
  if (left >= 2 && byte(0) == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;  // U+0085, U+00A0
  if (left < 3) return 0;
  // Packing the three bytes in order keeps neighbouring code points next to each other, so a range
  // of characters is a range of numbers: U+2009 is 0xE28089.
  std::uint32_t code = (std::uint32_t{byte(0)} << 16) | (std::uint32_t{byte(1)} << 8) | byte(2);
  bool space = code == 0xE19A80                           // U+1680
               || (code >= 0xE28080 && code <= 0xE2808A)  // U+2000 to U+200A
               || code == 0xE280A8 || code == 0xE280A9    // U+2028, U+2029
               || code == 0xE280AF || code == 0xE2819F    // U+202F, U+205F
               || code == 0xE38080;                       // U+3000
  return space ? 3 : 0;
}

std::string_view TrimWhiteSpace(std::string_view text) {
  while (std::size_t length = text.empty() ? 0 : WhiteSpaceAt(text, 0)) text.remove_prefix(length);
  // UTF-8 can't be matched from its last byte alone, so each pass tries the last one, two and
  // three bytes. The match must span exactly that length: for " A" the two-byte try finds a space
  // of length 1, which doesn't reach the end, and nothing is cut.
  for (bool trimmed = true; trimmed;) {
    trimmed = false;
    for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
      if (WhiteSpaceAt(text, text.size() - length) == length) {
        text.remove_suffix(length);
        trimmed = true;
        break;
      }
    }
  }
  return text;
}

}  // namespace

std::string EncodeBase64(ByteView data) {
  std::string text;
  // Four characters for each started group of three: 4 bytes give (4 + 2) / 3 * 4 = 8.
  text.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // The bytes 1, 2, 3 make 0x010203, whose six-bit parts 0, 16, 8, 3 give "AQID".
    std::uint32_t group = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) text += kAlphabet[(group >> shift) & 63];
  }
  // One or two bytes are left; the missing ones count as zero bits. The single byte 0x41 gives the
  // parts 16 and 16, then two '=': "QQ==".
  if (std::size_t rest = data.size() - i; rest > 0) {
    std::uint32_t group = std::uint32_t{data[i]} << 16;
    if (rest == 2) group |= std::uint32_t{data[i + 1]} << 8;
    text += kAlphabet[(group >> 18) & 63];
    text += kAlphabet[(group >> 12) & 63];
    text += rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    text += '=';
  }
  return text;
}

std::optional<Bytes> DecodeBase64(std::string_view text) {
  text = TrimWhiteSpace(text);
  Bytes bytes;
  bytes.reserve(text.size() / 4 * 3);
  std::uint32_t group = 0;
  std::size_t count = 0;  // Base64 characters so far, padding included
  std::size_t padding = 0;
  for (char character : text) {
    if (character == ' ' || character == '\t' || character == '\r' || character == '\n') continue;
    if (character == '=') {
      if (++padding > 2) return std::nullopt;
    } else {
      std::uint8_t value = kValues[static_cast<unsigned char>(character)];
      // A character after '=' is refused here, which keeps padding at the end.
      if (value == kNotBase64 || padding > 0) return std::nullopt;
      group = (group << 6) | value;
    }
    // A group with padding isn't emitted here, because it holds fewer than 24 bits; it is finished
    // after the loop.
    if (++count % 4 == 0 && padding == 0) {
      bytes.push_back(static_cast<std::uint8_t>(group >> 16));
      bytes.push_back(static_cast<std::uint8_t>(group >> 8));
      bytes.push_back(static_cast<std::uint8_t>(group));
      group = 0;
    }
  }
  if (count % 4 != 0) return std::nullopt;
  // "x===" was refused above; "xy==" leaves one byte, "xyz=" two.
  if (padding > 0) {
    std::size_t kept = 3 - padding;
    // Shifts the group to where a full one would stand. "QQ==" leaves 1040, which shifted by 12 is
    // 0x410000, so the top byte is 0x41.
    group <<= 6 * padding;
    bytes.push_back(static_cast<std::uint8_t>(group >> 16));
    if (kept == 2) bytes.push_back(static_cast<std::uint8_t>(group >> 8));
  }
  // Empty text, or white space alone, arrives here with no bytes: a valid empty result, not a
  // failure.
  return bytes;
}

}  // namespace Tessaroy::Launcher
