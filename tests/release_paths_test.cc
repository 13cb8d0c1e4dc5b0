#include "format/release_paths.h"

#include <gtest/gtest.h>

#include "tests/support/reserved_names.h"

namespace Tessaroy::Launcher {
namespace {

// Names Windows takes as one file, beyond ASCII, and names it keeps apart.
TEST(ReleasePaths, FoldsCaseAsWindowsComparesNames) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"readme.TXT", "README.txt", true},
      {"\xC3\x89.txt", "\xC3\xA9.txt", true},           // É é
      {"\xCE\xA3", "\xCF\x83", true},                   // Σ σ
      {"\xD0\xAF/x", "\xD1\x8F/x", true},               // Я я
      {"\xEF\xBC\xA1", "\xEF\xBD\x81", true},           // full-width Ａ ａ
      {"\xC3\x84", "\xC3\xA4", true},                   // Ä ä
      {"\xC5\xB8", "\xC3\xBF", true},                   // Ÿ ÿ, far apart in the table
      {"\xE1\xBE\x88", "\xE1\xBE\x80", true},           // ᾈ ᾀ, whose full uppercase grows
      {"\xC3\x9F", "SS", false},                        // ß: no simple mapping
      {"\xC3\x9F", "\xE1\xBA\x9E", false},              // ß ẞ
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", false},  // Deseret 𐐀 𐐨: beyond the BMP
      {"a\xFF", "A\xFF", true},                         // ill-formed bytes stay
      {"a\xFF", "a\xFE", false},
      {"\xC3\xA4", "a\xCC\x88", false},  // composed and decomposed differ
  };
  for (const Case& c : cases)
    EXPECT_EQ(FoldReleaseCase(c.a) == FoldReleaseCase(c.b), c.same) << c.a << " " << c.b;
  EXPECT_EQ(FoldReleaseCase("\xC3\xA9z\xFF"), "\xC3\x89Z\xFF");
}

// One table for the publisher's refusals and the updater's release check.
TEST(ReleasePaths, NamesTheLauncherKeepsForItself) {
  for (const Testing::ReservedNameCase& c : Testing::kReservedNameCases)
    EXPECT_EQ(ReservedName(c.Path), c.Reserved) << c.Path;
}

}  // namespace
}  // namespace Tessaroy::Launcher
