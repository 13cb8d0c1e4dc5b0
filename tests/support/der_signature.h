#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>

#include "platform/bytes.h"

namespace Tessaroy::Launcher::Testing {

// An independent coder for the ASN.1 form of a signature (a SEQUENCE of two
// INTEGERs, short lengths only), to trade signatures with OpenSSL's tool.
inline Bytes DerFromFixed(ByteView fixed) {
  auto integer = [](ByteView half) {
    std::size_t start = 0;
    while (start + 1 < half.size() && half[start] == 0) ++start;
    Bytes value(half.begin() + static_cast<std::ptrdiff_t>(start), half.end());
    if (value[0] & 0x80) value.insert(value.begin(), 0);
    value.insert(value.begin(), {0x02, static_cast<std::uint8_t>(value.size())});
    return value;
  };
  std::size_t half = fixed.size() / 2;
  Bytes r = integer(fixed.first(half)), s = integer(fixed.subspan(half));
  // Filled in place: GCC 12 at -O3 takes inserting at the end of a short
  // vector for a write past its bounds.
  Bytes der(2 + r.size() + s.size());
  der[0] = 0x30;
  der[1] = static_cast<std::uint8_t>(r.size() + s.size());
  std::copy(s.begin(), s.end(), std::copy(r.begin(), r.end(), der.begin() + 2));
  EXPECT_LT(der.size(), 128u);
  return der;
}

// r||s, each half padded to `half` bytes, from that ASN.1 form.
inline Bytes FixedFromDer(const Bytes& der, std::size_t half) {
  Bytes fixed;
  std::size_t at = 2;
  EXPECT_EQ(der.at(0), 0x30);
  EXPECT_EQ(der.at(1), der.size() - 2);
  for (int part = 0; part < 2; ++part) {
    EXPECT_EQ(der.at(at), 0x02);
    std::size_t length = der.at(at + 1);
    Bytes value(der.begin() + static_cast<std::ptrdiff_t>(at + 2),
                der.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
    while (value.size() > half && value[0] == 0) value.erase(value.begin());
    value.insert(value.begin(), half - value.size(), 0);
    fixed.insert(fixed.end(), value.begin(), value.end());
    at += 2 + length;
  }
  return fixed;
}

}  // namespace Tessaroy::Launcher::Testing
