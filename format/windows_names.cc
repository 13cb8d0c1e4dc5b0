#include "format/windows_names.h"

#include <array>

#include "format/utf8.h"

namespace Tessaroy::Launcher {
namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Windows opens these devices whatever follows the first dot.
bool IsDeviceName(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  std::string upper;
  for (char c : stem) upper += Upper(c);
  static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  for (std::string_view device : kPlain)
    if (upper == device) return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
         upper[3] <= '9';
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
  while (!releasePath.empty()) {
    // Windows takes a backslash for a separator too.
    std::size_t end = releasePath.find_first_of("/\\");
    std::string_view name = releasePath.substr(0, end);
    // "." and ".." are steps of the path, not names; what they lead to is the
    // caller's to judge.
    bool step = name.empty() || name == "." || name == "..";
    if (const char* why = step ? nullptr : WhyNot(name)) {
      std::string problem = "\"";
      problem += Printable(name);
      problem += "\" ";
      problem += why;
      return problem;
    }
    if (end == std::string_view::npos) break;
    releasePath.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace Tessaroy::Launcher
