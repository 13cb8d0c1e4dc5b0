/*
 * Folds text to a key that ignores case and uses such keys to find names the launcher keeps for
 * itself. ReservedName walks a path name by name and compares keys from FoldReleaseCase, which
 * takes upper-case letters beyond ASCII from a constant table. Nothing is kept between calls.
 */
#include "format/release_paths.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "format/own_names.h"
#include "format/utf8.h"
#include "platform/ascii_case.h"

namespace Tessaroy::Launcher {
namespace {

struct CaseMapping {
  std::uint16_t From;
  std::uint16_t To;
};

// Must be in ascending order of From, or the binary search in SimpleUpper misses entries. The
// 16-bit fields can't hold a code point above 0xFFFF.
constexpr CaseMapping kUpperCase[] = {
#include "format/upper_case_table.inc"
};

char32_t SimpleUpper(char32_t codePoint) {
  if (codePoint > 0xFFFF) return codePoint;
  const auto* found = std::lower_bound(std::begin(kUpperCase), std::end(kUpperCase), codePoint,
                                       [](const CaseMapping& m, char32_t c) { return m.From < c; });
  // The search stops at the first From not below the code point, so one without a mapping lands on
  // another entry or the end and is returned unchanged.
  return found != std::end(kUpperCase) && found->From == codePoint ? found->To : codePoint;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         FoldReleaseCase(text.substr(text.size() - suffix.size())) == FoldReleaseCase(suffix);
}

bool IsReservedFirstName(std::string_view name) {
  const std::string key = FoldReleaseCase(name);
  if (key == FoldReleaseCase(kStateFolder)) return true;
  for (std::string_view launcher : kLauncherFileNames)
    for (std::string_view suffix :
         {std::string_view(), std::string_view(kNewLauncherSuffix), std::string_view(kOldLauncherSuffix)})
      if (key == FoldReleaseCase(std::string(launcher) + std::string(suffix))) return true;
  return false;
}

}  // namespace

std::string FoldReleaseCase(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  std::string key;
  key.reserve(text.size());
  while (p < end) {
    // ASCII first, without the table: a-z are its only letters with an upper case.
    if (*p < 0x80) {
      key.push_back(AsciiUpper(static_cast<char>(*p)));
      ++p;
      continue;
    }
    char32_t codePoint;
    std::size_t length = DecodeUtf8(p, end, codePoint);
    // A byte that starts no valid sequence is copied as it is, and decoding resumes at the next
    // byte, so the loop always advances.
    if (length == 0) {
      key.push_back(static_cast<char>(*p++));
      continue;
    }
    AppendUtf8(key, SimpleUpper(codePoint));
    p += length;
  }
  return key;
}

std::optional<std::string> ReservedName(std::string_view releasePath) {
  bool first = true;
  while (true) {
    std::size_t end = releasePath.find_first_of("/\\");
    std::string_view name = releasePath.substr(0, end);
    if (first && IsReservedFirstName(name)) return std::string(name);
    // Checked at every level, unlike the first name: "bin/a.tessaroy-new" is caught here, while
    // "bin/TessaroyLauncher" gives none because "bin" has cleared `first`.
    if (EndsWith(name, kRebuiltSuffix)) return std::string(name);
    // "./TessaroyLauncher" still lies at the top.
    if (name != "." && !name.empty()) first = false;
    if (end == std::string_view::npos) return std::nullopt;
    releasePath.remove_prefix(end + 1);
  }
}

}  // namespace Tessaroy::Launcher
