/*
 * Checks the Base64 coder both ways against fixed pairs, then holds the decoder to a table of
 * accepted and refused texts. An empty optional from the decoder means refusal, while text without
 * any data decodes to zero bytes, so the tests ask for a value before they read it.
 */
#include "format/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Tessaroy::Launcher {
namespace {

std::string TextOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(Base64, KnownValuesBothWays) {
  // RFC 4648's test vectors.
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(EncodeBase64(AsBytes(plain)), encoded);
    std::optional<Bytes> decoded = DecodeBase64(encoded);
    ASSERT_TRUE(decoded) << encoded;
    EXPECT_EQ(TextOf(*decoded), plain);
  }
  // Each byte value occurs once, from 255 down to 0. 256 bytes make 85 groups of three with one
  // byte over, so 86 groups of four characters, 344 in all.
  Bytes every(256);
  for (int i = 0; i < 256; ++i) every[i] = static_cast<std::uint8_t>(255 - i);
  std::string text = EncodeBase64(every);
  EXPECT_EQ(text.size(), 344u);
  EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
  EXPECT_EQ(DecodeBase64(text), every);
}

TEST(Base64, DecodingRules) {
  struct Case {
    std::string text;
    std::optional<std::string> plain;
  };
  // Space, tab, CR and LF may also stand inside the text, even between padding signs; vertical
  // tab, form feed and the no-break space pass at the ends but not inside. The last row gives its
  // length because the NUL would otherwise end the string.
  const std::vector<Case> cases = {
      {" \t\r\nZm9v\r\n", "foo"},
      {"Zm 9v\tYm\r\nFy", "foobar"},
      {"\v\fZm9v\v\f", "foo"},
      {"\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xAF\xE2\x81\x9FZm9v\xE2\x80\xA9\xE3\x80\x80\xC2"
       "\x85",
       "foo"},
      {"Zg= =", "f"},
      {"Zm8=\n", "fo"},
      {"   ", ""},
      {"Zm9", std::nullopt},
      {"Zm9vY", std::nullopt},
      {"Zg=", std::nullopt},
      {"Z===", std::nullopt},
      {"====", std::nullopt},
      {"Zg==Zg==", std::nullopt},
      {"Zm=v", std::nullopt},
      {"Zg==\x01", std::nullopt},
      {"Zm9v\v", "foo"},
      {"Zm\v9v", std::nullopt},
      {"Zm\xC2\xA0"
       "9v",
       std::nullopt},
      {"\xEF\xBB\xBFZm9v", std::nullopt},
      {"Zm9v\xE2\x80", std::nullopt},
      {"Zm-v", std::nullopt},
      {"Zm_v", std::nullopt},
      {std::string("Zm9v\0", 5), std::nullopt},
  };
  for (const Case& item : cases) {
    std::optional<Bytes> decoded = DecodeBase64(item.text);
    if (item.plain) {
      ASSERT_TRUE(decoded) << item.text;
      EXPECT_EQ(TextOf(*decoded), *item.plain) << item.text;
    } else {
      EXPECT_FALSE(decoded) << item.text;
    }
  }
}

}  // namespace
}  // namespace Tessaroy::Launcher
