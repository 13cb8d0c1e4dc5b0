#pragma once

// Windows only, for the platform's own sources: what the files, folder-tree,
// deletion and path code share at the file system's boundary.

#include <windows.h>
// Our functions of these names are not the system's ANSI/wide pairs.
#undef MoveFile
#undef DeleteFile

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/utf16.h"

namespace Tessaroy::Launcher {

[[noreturn]] inline void ThrowFileError(const std::string& what, const std::string& path, DWORD error) {
  throw FileError(what + " " + path + ": " + WindowsErrorText(error), FileErrorCode(error));
}

inline bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// A folder's path without trailing separators, but for a drive's root ("C:\\").
inline std::wstring FolderForm(std::wstring folder) {
  while (folder.size() > 1 && IsSeparator(folder.back()) && folder[folder.size() - 2] != L':')
    folder.pop_back();
  return folder;
}

inline std::wstring Child(const std::wstring& folder, const std::wstring& name) {
  return IsSeparator(folder.back()) ? folder + name : folder + L"\\" + name;
}

// The folder part of a path, its last separator included.
inline std::wstring FolderOf(const std::wstring& path) {
  return path.substr(0, path.find_last_of(L'\\') + 1);
}

inline bool IsMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
         error == ERROR_BAD_PATHNAME || error == ERROR_INVALID_DRIVE || error == ERROR_BAD_NETPATH ||
         error == ERROR_BAD_NET_NAME || error == ERROR_DIRECTORY;
}

// Renames the file or folder open with DELETE access to `to`, a full path.
inline bool Rename(HANDLE handle, const std::wstring& to) {
  std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFO) + to.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->FileNameLength = static_cast<DWORD>(to.size() * sizeof(wchar_t));
  std::memcpy(rename->FileName, to.data(), rename->FileNameLength);
  return ::SetFileInformationByHandle(handle, FileRenameInfo, rename, static_cast<DWORD>(buffer.size()));
}

// Calls `take(name, attributes)` for each entry of `folder` (extended form)
// but "." and ".."; ERROR_SUCCESS, also for an empty folder, or the error
// that ended the listing. The search handle is closed on every path.
template <class Take>
DWORD ForEachEntry(const std::wstring& folder, Take take) {
  WIN32_FIND_DATAW entry;
  HANDLE find = ::FindFirstFileExW(Child(folder, L"*").c_str(), FindExInfoBasic, &entry,
                                   FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
  }
  std::unique_ptr<void, decltype(&::FindClose)> owned(find, &::FindClose);
  do {
    std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..") take(name, entry.dwFileAttributes);
  } while (::FindNextFileW(find, &entry));
  DWORD error = ::GetLastError();
  return error == ERROR_NO_MORE_FILES ? ERROR_SUCCESS : error;
}

}  // namespace Tessaroy::Launcher
