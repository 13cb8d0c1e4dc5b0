#include "platform/path_prefix.h"

namespace Tessaroy::Launcher {

bool PathStartsWith(const std::string& path, const std::string& prefix) { return path.starts_with(prefix); }

std::string FoldCase(const std::string& text) {
  std::string key = text;
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

std::string FileNameKey(const std::string& path) { return path; }

// The kernel's own paths of executables have their links resolved already.
std::string FinalPath(const std::string& path) { return path; }

}  // namespace Tessaroy::Launcher
