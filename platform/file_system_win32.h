#pragma once

// Windows only, for the platform's own sources: what the files, folder-tree,
// deletion and path code share at the file system's boundary.

#include <windows.h>
// Our functions of these names are not the system's ANSI/wide pairs.
#undef MoveFile
#undef DeleteFile

#include <chrono>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_errors.h"
#include "platform/utf16.h"

namespace Tessaroy::Launcher {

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

// Names from Windows 10 1607 on (and the read-only flags from 1809 on),
// which the headers give only to builds for those versions.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosixSemantics = 0x2;
constexpr DWORD kDispositionIgnoreReadOnly = 0x10;
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;
constexpr DWORD kRenameIgnoreReadOnly = 0x40;

// How systems without a class or a flag of these (older ones, Wine) and file
// systems without POSIX semantics (FAT) answer.
inline bool Unsupported(DWORD error) {
  return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION;
}

// Renames the file or folder open with DELETE access to `to`, a full path:
// with FileRenameInfo when `flags` is 0, else with FileRenameInfoEx and
// those flags. ERROR_SUCCESS or the system's error.
inline DWORD Rename(HANDLE handle, const std::wstring& to, DWORD flags = 0) {
  std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFO) + to.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  // The flags share their place with ReplaceIfExists, which stays FALSE without them.
  std::memcpy(buffer.data(), &flags, sizeof flags);
  rename->FileNameLength = static_cast<DWORD>(to.size() * sizeof(wchar_t));
  std::memcpy(rename->FileName, to.data(), rename->FileNameLength);
  return ::SetFileInformationByHandle(handle, flags == 0 ? FileRenameInfo : kFileRenameInfoEx, rename,
                                      static_cast<DWORD>(buffer.size()))
             ? ERROR_SUCCESS
             : ::GetLastError();
}

// A name for the open file, unique on its volume while the file exists, to
// move it aside under before it goes.
inline std::wstring AsideName(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(handle, &information)) return {};
  wchar_t name[64];
  std::swprintf(name, 64, L".tessaroy-deleted-%08lx%08lx", information.nFileIndexHigh,
                information.nFileIndexLow);
  return name;
}

// Gives the open file or folder (opened with FILE_WRITE_ATTRIBUTES, and
// FILE_FLAG_OPEN_REPARSE_POINT so that a link's target is never touched)
// these attributes, its times as they are.
inline bool SetAttributes(HANDLE handle, DWORD attributes) {
  FILE_BASIC_INFO info{};
  info.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  return ::SetFileInformationByHandle(handle, FileBasicInfo, &info, sizeof info) != 0;
}

// Opens the entry itself at `path`, a link never followed, to read and set
// its attributes; a folder too.
inline HANDLE OpenEntryAttributes(const std::wstring& path) {
  return ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The attributes of the open file or folder; INVALID_FILE_ATTRIBUTES when
// they can't be read.
inline DWORD AttributesOf(HANDLE handle) {
  FILE_BASIC_INFO info{};
  return ::GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info) ? info.FileAttributes
                                                                                   : INVALID_FILE_ATTRIBUTES;
}

// A few seconds of waiting for another program that holds a file for a
// moment without sharing it (a virus scanner or an indexer that opens each
// new file), shared by every step of one operation.
class Patience {
 public:
  // Pauses and returns true while the time lasts; false once it is spent.
  bool WaitAgain() {
    if (std::chrono::steady_clock::now() >= end_) return false;
    ::Sleep(pause_);
    pause_ = pause_ * 2 > 250 ? 250 : pause_ * 2;
    return true;
  }

 private:
  std::chrono::steady_clock::time_point end_ = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  DWORD pause_ = 20;
};

// Runs `attempt` (which returns ERROR_SUCCESS or the system's error) again
// while it meets a sharing violation and `patience` lasts.
template <class Attempt>
DWORD TryPatiently(Patience& patience, Attempt attempt) {
  for (;;) {
    DWORD error = attempt();
    if (error != ERROR_SHARING_VIOLATION || !patience.WaitAgain()) return error;
  }
}

inline FileIdentity IdentityIn(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// Owns a handle from CreateFileW; closes it when it goes.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return handle_; }
  void Close() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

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
