#include <windows.h>

#include "platform/path_prefix.h"
#include "platform/utf16.h"

namespace Tessaroy::Launcher {

bool PathStartsWith(const std::string& path, const std::string& prefix) {
  std::wstring widePath = Widen(path);
  std::wstring widePrefix = Widen(prefix);
  if (widePrefix.size() > widePath.size()) return false;
  // The system's own case table, the one that its file names follow.
  return ::CompareStringOrdinal(widePath.data(), static_cast<int>(widePrefix.size()), widePrefix.data(),
                                static_cast<int>(widePrefix.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace Tessaroy::Launcher
