#include <filesystem>
#include <optional>
#include <string>

#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_system_win32.h"

namespace Tessaroy::Launcher {

std::string FullPath(const std::string& path) {
  if (path.empty()) throw FileError("the path is empty", std::make_error_code(std::errc::invalid_argument));
  if (path.find('\0') != std::string::npos)
    throw FileError("the path holds a NUL character", std::make_error_code(std::errc::invalid_argument));
  std::wstring wide = Widen(path);
  // Runs of separators collapse; the two that open a share name stay.
  std::wstring collapsed;
  for (std::size_t i = 0; i < wide.size(); ++i) {
    wchar_t c = IsSeparator(wide[i]) ? L'\\' : wide[i];
    if (c == L'\\' && i > 1 && !collapsed.empty() && collapsed.back() == L'\\') continue;
    collapsed += c;
  }
  if (collapsed.empty()) collapsed = L".";
  std::optional<std::wstring> full = SystemText([&](wchar_t* buffer, DWORD size) {
    return ::GetFullPathNameW(collapsed.c_str(), size, buffer, nullptr);
  });
  if (!full) ThrowFileError("can't make a full path of", path, ::GetLastError());
  return Narrow(*full);
}

std::string JoinPath(const std::string& left, const std::string& right) {
  if (left.empty() || left.back() == '\\' || left.back() == '/') return left + right;
  return left + kPathSeparator + right;
}

std::string ParentFolder(const std::string& path) {
  return Narrow(std::filesystem::path(Widen(path)).parent_path().wstring());
}

std::string CurrentFolder() {
  std::optional<std::wstring> current =
      SystemText([](wchar_t* buffer, DWORD size) { return ::GetCurrentDirectoryW(size, buffer); });
  if (!current) ThrowFileError("can't read the working folder", ".", ::GetLastError());
  return Narrow(*current);
}

}  // namespace Tessaroy::Launcher
