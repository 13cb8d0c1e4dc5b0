#include "format/megabytes.h"

#include <gtest/gtest.h>

namespace Tessaroy::Launcher {
namespace {

TEST(Megabytes, RoundsTheExactQuotientHalfToEvenWithCommaGroups) {
  struct Case {
    std::int64_t bytes;
    int decimals;
    const char* text;
  } cases[] = {
      {0, 0, "0"},
      {0, 1, "0.0"},
      {1'572'864, 0, "2"},  // 1.5 goes to 2
      {2'621'440, 0, "2"},  // 2.5 goes to 2
      {3'670'016, 0, "4"},  // 3.5 goes to 4
      {262'144, 1, "0.2"},  // 0.25 goes to 0.2
      {1'363'149, 1, "1.3"},
      {1'500'000'000, 1, "1,430.5"},
      {1'293'942'784, 0, "1,234"},
      {1'294'047'642, 1, "1,234.1"},
      {1'048'576LL * 1'000'000, 0, "1,000,000"},
      {INT64_MAX, 0, "8,796,093,022,208"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatMegabytes(c.bytes, c.decimals), c.text) << c.bytes;
}

TEST(Megabytes, FormatsComputedFiguresTheSameWay) {
  EXPECT_EQ(FormatDecimal(2.2, 1), "2.2");
  EXPECT_EQ(FormatDecimal(0.25, 1), "0.2");
  EXPECT_EQ(FormatDecimal(0.35, 1), "0.3");  // 0.35 is just below the halfway point as a double
  EXPECT_EQ(FormatDecimal(1234.56, 1), "1,234.6");
  EXPECT_EQ(FormatDecimal(0.0, 1), "0.0");
}

}  // namespace
}  // namespace Tessaroy::Launcher
