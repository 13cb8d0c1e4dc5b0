#include <windows.h>

#include <exception>
#include <optional>

#include "platform/extended_path.h"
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

std::string FoldCase(const std::string& text) {
  std::wstring wide = Widen(text);
  if (wide.empty()) return {};
  // Upper case by the invariant table, as CompareStringOrdinal ignores case.
  int length = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(),
                               static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr, 0);
  std::wstring upper(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
  if (length <= 0 ||
      ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), static_cast<int>(wide.size()),
                      upper.data(), length, nullptr, nullptr, 0) != length)
    return text;
  return Narrow(upper);
}

std::string FileNameKey(const std::string& path) { return FoldCase(path); }

std::string FinalPath(const std::string& path) {
  std::wstring extended;
  try {
    extended = ExtendedPath(path);
  } catch (const std::exception&) {
    return path;
  }
  // Asks for nothing but the name: a running program's image opens so too.
  HANDLE handle = ::CreateFileW(extended.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LongForm(path);
  std::optional<std::wstring> final = SystemText([&](wchar_t* buffer, DWORD size) {
    return ::GetFinalPathNameByHandleW(handle, buffer, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  });
  ::CloseHandle(handle);
  if (!final) return LongForm(path);
  std::string resolved = Narrow(UserForm(*final));
  bool separator = !path.empty() && (path.back() == '\\' || path.back() == '/');
  if (separator && !resolved.empty() && resolved.back() != '\\') resolved += '\\';
  return resolved;
}

}  // namespace Tessaroy::Launcher
