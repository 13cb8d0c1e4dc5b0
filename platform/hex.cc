/*
 * Writes each byte as two lowercase digits, high half first: 0xAF becomes "af", and empty input
 * gives empty text.
 */
#include "platform/sha256.h"

namespace Tessaroy::Launcher {

std::string ToHex(ByteView data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(data.size() * 2, '0');
  for (std::size_t i = 0; i < data.size(); ++i) {
    text[2 * i] = kDigits[data[i] >> 4];
    text[2 * i + 1] = kDigits[data[i] & 15];
  }
  return text;
}

}  // namespace Tessaroy::Launcher
