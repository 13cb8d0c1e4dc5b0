#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors.h"
#include "platform/extended_path.h"
#include "platform/file.h"
#include "platform/file_system_win32.h"

namespace Tessaroy::Launcher {
namespace {

// Whether `name` could be an 8.3 short name: at most eight characters, then
// at most one dot and three more, no blank; Windows makes short names of
// no other form.
bool HasShortForm(std::wstring_view name) {
  const std::size_t dot = name.find(L'.');
  const std::size_t base = dot == std::wstring_view::npos ? name.size() : dot;
  const std::size_t extension = dot == std::wstring_view::npos ? 0 : name.size() - dot - 1;
  return base >= 1 && base <= 8 && extension <= 3 && name.find(L' ') == std::wstring_view::npos &&
         (dot == std::wstring_view::npos || name.find(L'.', dot + 1) == std::wstring_view::npos);
}

}  // namespace

std::optional<std::string> NameBehindAlias(const std::string& path) {
  std::wstring wide = Widen(path);
  while (!wide.empty() && IsSeparator(wide.back())) wide.pop_back();
  const std::size_t separator = wide.find_last_of(L"\\/");
  const std::wstring name = separator == std::wstring::npos ? wide : wide.substr(separator + 1);
  // Wildcards would find other names; no file bears them.
  if (!HasShortForm(name) || name.find_first_of(L"*?<>\"") != std::wstring::npos) return std::nullopt;
  std::wstring extended;
  try {
    extended = ExtendedPath(Narrow(wide));
  } catch (const FileError&) {
    return std::nullopt;
  }
  // A search by name finds the entry itself, a link too, under the name it holds.
  WIN32_FIND_DATAW entry;
  HANDLE find =
      ::FindFirstFileExW(extended.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return std::nullopt;
  ::FindClose(find);
  const std::wstring held = entry.cFileName;
  if (::CompareStringOrdinal(held.data(), static_cast<int>(held.size()), name.data(),
                             static_cast<int>(name.size()), TRUE) == CSTR_EQUAL)
    return std::nullopt;
  return Narrow(held);
}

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
