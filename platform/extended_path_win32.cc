#include <windows.h>

#include <exception>
#include <optional>
#include <string_view>

#include "platform/extended_path.h"
#include "platform/file.h"
#include "platform/utf16.h"

namespace Tessaroy::Launcher {
namespace {

constexpr std::wstring_view kExtended = L"\\\\?\\";
constexpr std::wstring_view kExtendedShare = L"\\\\?\\UNC\\";
constexpr std::wstring_view kShare = L"\\\\";
// Forms that the system already takes as they are.
constexpr std::wstring_view kNtObject = L"\\??\\";
constexpr std::wstring_view kDevice = L"\\\\.\\";

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool TakenAsIs(const std::wstring& path) {
  return path.starts_with(kExtended) || path.starts_with(kNtObject) || path.starts_with(kDevice);
}

bool IsDrivePath(std::wstring_view path) {
  return path.size() >= 3 && path[1] == L':' && IsSeparator(path[2]) &&
         ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
}

bool EqualIgnoringCase(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

std::wstring_view LastName(std::wstring_view path) {
  const std::size_t separator = path.find_last_of(L"\\/");
  return separator == std::wstring_view::npos ? path : path.substr(separator + 1);
}

// The long path `path` in the letter case that the file system holds,
// which GetLongPathNameW leaves as it was given. Where a link, junction or
// SUBST drive on the way makes the system's own path another one, only the
// last name takes its spelling.
std::wstring Spelling(const std::wstring& path) {
  std::optional<std::wstring> final = SystemPath(ExtendedForm(path));
  if (!final) return path;
  const std::wstring& held = *final;
  const std::wstring given = UserForm(path);
  if (EqualIgnoringCase(held, given)) return held;
  const std::wstring_view name = LastName(held);
  if (!EqualIgnoringCase(name, LastName(given))) return path;
  return path.substr(0, path.size() - name.size()) + std::wstring(name);
}

}  // namespace

std::wstring ExtendedForm(const std::wstring& fullPath) {
  if (TakenAsIs(fullPath)) return fullPath;
  if (IsDrivePath(fullPath)) return std::wstring(kExtended) + fullPath;
  if (fullPath.size() > 2 && fullPath.starts_with(kShare) && !IsSeparator(fullPath[2]))
    return std::wstring(kExtendedShare) + fullPath.substr(kShare.size());
  return fullPath;
}

std::wstring ExtendedPath(const std::string& path) {
  if (path.empty()) return {};
  std::wstring wide = Widen(path);
  if (TakenAsIs(wide)) return wide;
  return ExtendedForm(Widen(FullPath(path)));
}

std::wstring UserForm(const std::wstring& path) {
  if (path.starts_with(kExtendedShare)) return std::wstring(kShare) + path.substr(kExtendedShare.size());
  if (path.starts_with(kExtended) && IsDrivePath(std::wstring_view(path).substr(kExtended.size())))
    return path.substr(kExtended.size());
  return path;
}

std::optional<std::wstring> SystemPath(const std::wstring& extended) {
  // Asks for nothing but the name: a running program's image opens so too.
  HANDLE handle = ::CreateFileW(extended.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<std::wstring> final = SystemText([&](wchar_t* buffer, DWORD size) {
    return ::GetFinalPathNameByHandleW(handle, buffer, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  });
  ::CloseHandle(handle);
  if (!final) return std::nullopt;
  return UserForm(*final);
}

std::string LongForm(const std::string& path) {
  std::wstring extended;
  try {
    extended = ExtendedPath(path);
  } catch (const std::exception&) {
    return path;
  }
  // The plain form where it is short enough: not every system's
  // GetLongPathNameW reads the extended one (Wine's gives it back as it is).
  std::wstring plain = UserForm(extended);
  const std::wstring& asked = plain.size() < MAX_PATH ? plain : extended;
  std::optional<std::wstring> longPath = SystemText(
      [&](wchar_t* buffer, DWORD size) { return ::GetLongPathNameW(asked.c_str(), buffer, size); });
  if (!longPath) return path;
  const std::wstring spelt = Spelling(*longPath);
  return Narrow(TakenAsIs(Widen(path)) ? ExtendedForm(spelt) : UserForm(spelt));
}

}  // namespace Tessaroy::Launcher
