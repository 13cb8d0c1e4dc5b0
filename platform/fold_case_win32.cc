/*
 * Builds keys that ignore case by widening the text, upper-casing it with LCMapStringEx and
 * narrowing the result.
 */
#include <windows.h>

#include "platform/fold_case.h"
#include "platform/utf16.h"

namespace Tessaroy::Launcher {

std::string FoldCase(const std::string& text) {
  std::wstring wide = Widen(text);
  // LCMapStringEx refuses a source length of zero, so empty text has to return before it.
  if (wide.empty()) return {};
  // Upper case by the invariant table, as CompareStringOrdinal ignores case.
  int length = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(),
                               static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr, 0);
  std::wstring upper(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
  // If either call fails, the text itself is the key, and case counts.
  if (length <= 0 ||
      ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), static_cast<int>(wide.size()),
                      upper.data(), length, nullptr, nullptr, 0) != length)
    return text;
  return Narrow(upper);
}

std::string FileNameKey(const std::string& path) { return FoldCase(path); }

}  // namespace Tessaroy::Launcher
