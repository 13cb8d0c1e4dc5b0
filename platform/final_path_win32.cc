#include <windows.h>

#include <exception>
#include <optional>

#include "platform/extended_path.h"
#include "platform/final_path.h"
#include "platform/utf16.h"

namespace Tessaroy::Launcher {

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
