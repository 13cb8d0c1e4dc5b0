#include "format/windows_names.h"

#include <algorithm>
#include <array>

#include "format/utf8.h"

namespace Tessaroy::Launcher {
namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Windows opens these devices whatever follows the first dot, and drops the
// blanks before it.
bool IsDeviceName(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (stem.ends_with(' ')) stem.remove_suffix(1);
  std::string upper;
  for (char c : stem) upper += Upper(c);
  static constexpr std::array<std::string_view, 6> kPlain = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view device : kPlain)
    if (upper == device) return true;
  if (!upper.starts_with("COM") && !upper.starts_with("LPT")) return false;
  // A digit, or a superscript one, two or three, which Windows takes for digits here.
  std::string_view number = std::string_view(upper).substr(3);
  static constexpr std::array<std::string_view, 3> kSuperscripts = {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') ||
         std::find(kSuperscripts.begin(), kSuperscripts.end(), number) != kSuperscripts.end();
}

bool IsAsciiLetterOrDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The form of a name that Windows makes up for a long one on volumes that
// keep 8.3 names: "LONGFI~1.PAK". Characters are counted as code points.
bool HasShortNameShape(std::string_view name) {
  std::size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  auto length = [](std::string_view text) {
    std::size_t count = 0;
    for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
  };
  if (extension.find('.') != std::string_view::npos || length(base) > 8 || length(extension) > 3)
    return false;
  std::size_t tilde = base.rfind('~');
  if (tilde == std::string_view::npos || tilde == 0 || tilde + 1 == base.size()) return false;
  std::string_view tail = base.substr(tilde + 1);
  return std::all_of(tail.begin(), tail.end(), IsAsciiLetterOrDigit);
}

// The first name of the path that `problem` finds fault with, quoted, with the fault.
std::optional<std::string> FirstProblem(std::string_view releasePath,
                                        const char* (*problem)(std::string_view)) {
  while (!releasePath.empty()) {
    // Windows takes a backslash for a separator too.
    std::size_t end = releasePath.find_first_of("/\\");
    std::string_view name = releasePath.substr(0, end);
    // "." and ".." are steps of the path, not names; what they lead to is the
    // caller's to judge.
    bool step = name.empty() || name == "." || name == "..";
    if (const char* why = step ? nullptr : problem(name)) {
      std::string text = "\"";
      text += Printable(name);
      text += "\" ";
      text += why;
      return text;
    }
    if (end == std::string_view::npos) break;
    releasePath.remove_prefix(end + 1);
  }
  return std::nullopt;
}

const char* WhyNot(std::string_view name) {
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20 ||
        std::string_view("<>:\"|?*").find(c) != std::string_view::npos)
      return "holds a character that Windows refuses in names";
  if (name.back() == '.' || name.back() == ' ') return "ends in a dot or a blank, which Windows drops";
  if (IsDeviceName(name)) return "is a device name on Windows";
  return nullptr;
}

}  // namespace

std::optional<std::string> WindowsNameProblem(std::string_view releasePath) {
  return FirstProblem(releasePath, WhyNot);
}

std::optional<std::string> ShortNameProblem(std::string_view releasePath) {
  return FirstProblem(releasePath, [](std::string_view name) -> const char* {
    return HasShortNameShape(name) ? "has the form of a short name, which Windows may give to another file"
                                   : nullptr;
  });
}

}  // namespace Tessaroy::Launcher
