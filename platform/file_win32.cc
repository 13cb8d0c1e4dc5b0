#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/extended_path.h"
#include "platform/file.h"
#include "platform/file_system_win32.h"

namespace Tessaroy::Launcher {
namespace {

// FILETIME counts 100 ns units from 1601-01-01.
constexpr std::int64_t kFileTimeEpochTicks = 504'911'232'000'000'000;

HANDLE HandleOf(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
std::intptr_t ValueOf(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }
const std::intptr_t kNoHandle = ValueOf(INVALID_HANDLE_VALUE);

std::int64_t ToTicks(const FILETIME& time) {
  ULARGE_INTEGER value;
  value.LowPart = time.dwLowDateTime;
  value.HighPart = time.dwHighDateTime;
  return kFileTimeEpochTicks + static_cast<std::int64_t>(value.QuadPart);
}

// Attributes, or none when nothing lies at the path.
// What `path` leads to, a link followed as stat follows it: the link's own
// size and times would pass for the file's.
bool QueryAttributes(const std::wstring& path, WIN32_FILE_ATTRIBUTE_DATA& data, DWORD& error) {
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    error = ::GetLastError();
    return false;
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  HANDLE handle = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = ::GetLastError();
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  bool read = ::GetFileInformationByHandle(handle, &info) != 0;
  error = read ? ERROR_SUCCESS : ::GetLastError();
  ::CloseHandle(handle);
  if (!read) return false;
  data = {info.dwFileAttributes, info.ftCreationTime, info.ftLastAccessTime,
          info.ftLastWriteTime,  info.nFileSizeHigh,  info.nFileSizeLow};
  return true;
}

void WriteAll(HANDLE handle, const std::uint8_t* data, std::size_t size, const std::string& path) {
  while (size > 0) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD put = 0;
    if (!::WriteFile(handle, data, chunk, &put, nullptr))
      ThrowFileError("can't write", path, ::GetLastError());
    data += put;
    size -= put;
  }
}

// Moves `from` over `to` in one step, where the system has POSIX semantics
// for it (Windows 10 1607 on, NTFS): also while another program holds the
// file at `to` with delete sharing, which keeps its handle to the replaced
// file, and, from 1809 on, whatever its read-only attribute. ERROR_SUCCESS
// or the system's error.
DWORD ReplaceWithPosixSemantics(const std::wstring& from, const std::wstring& to) {
  Handle source(::CreateFileW(from.c_str(), DELETE | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              // Written through, as MOVEFILE_WRITE_THROUGH asks of MoveFileExW.
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_WRITE_THROUGH, nullptr));
  if (!source.Valid()) return ::GetLastError();
  DWORD error =
      Rename(source.Get(), to, kRenameReplaceIfExists | kRenamePosixSemantics | kRenameIgnoreReadOnly);
  // Before 1809 the read-only flag is unknown.
  if (error == ERROR_INVALID_PARAMETER)
    error = Rename(source.Get(), to, kRenameReplaceIfExists | kRenamePosixSemantics);
  return error;
}

// The same without POSIX semantics. Windows refuses to replace a read-only
// file, so the attribute is cleared on the entry at `to` first (and put back
// when the move fails); and it refuses to replace a file that is open, even
// with delete sharing, which can still be moved aside: then it is, the new
// file takes its name, and the old one is deleted as its holder lets go.
DWORD ReplaceWithoutPosixSemantics(const std::wstring& from, const std::wstring& to) {
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  if (Handle entry(OpenEntryAttributes(to)); entry.Valid()) {
    attributes = AttributesOf(entry.Get());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
      SetAttributes(entry.Get(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    else
      attributes = INVALID_FILE_ATTRIBUTES;
  }
  auto restore = [&](DWORD error) {
    if (attributes == INVALID_FILE_ATTRIBUTES) return error;
    if (Handle entry(OpenEntryAttributes(to)); entry.Valid()) SetAttributes(entry.Get(), attributes);
    return error;
  };
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return ERROR_SUCCESS;
  const DWORD refused = ::GetLastError();
  if (refused != ERROR_ACCESS_DENIED) return restore(refused);
  // Not a folder: a folder in the way stays refused.
  Handle held(::CreateFileW(to.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!held.Valid()) {
    const DWORD error = ::GetLastError();
    return restore(error == ERROR_SHARING_VIOLATION ? error : refused);
  }
  const std::wstring aside = AsideName(held.Get());
  if (aside.empty() || Rename(held.Get(), FolderOf(to) + aside) != ERROR_SUCCESS) return restore(refused);
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = ::GetLastError();
    Rename(held.Get(), to);
    return restore(error);
  }
  FILE_DISPOSITION_INFO marked{TRUE};
  ::SetFileInformationByHandle(held.Get(), FileDispositionInfo, &marked, sizeof marked);
  return ERROR_SUCCESS;
}

}  // namespace

FileAttributes QueryFile(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  DWORD error = 0;
  if (!QueryAttributes(ExtendedPath(path), data, error)) {
    if (IsMissing(error)) return {};
    ThrowFileError("can't look at", path, error);
  }
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return {};
  ULARGE_INTEGER size;
  size.LowPart = data.nFileSizeLow;
  size.HighPart = data.nFileSizeHigh;
  return {true, static_cast<std::int64_t>(size.QuadPart), ToTicks(data.ftLastWriteTime)};
}

bool FileExists(const std::string& path) {
  DWORD attributes = ::GetFileAttributesW(ExtendedPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool FolderExists(const std::string& path) {
  DWORD attributes = ::GetFileAttributesW(ExtendedPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

FileReader::FileReader(const std::string& path, std::size_t bufferSize, bool sequential, Sharing sharing)
    : path_(path), buffer_(bufferSize) {
  const DWORD share =
      sharing == Sharing::Readers ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE handle =
      ::CreateFileW(ExtendedPath(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | (sequential ? FILE_FLAG_SEQUENTIAL_SCAN : 0), nullptr);
  if (handle == INVALID_HANDLE_VALUE) ThrowFileError("can't open", path, ::GetLastError());
  handle_ = ValueOf(handle);
}

FileReader::~FileReader() {
  if (handle_ != kNoHandle) ::CloseHandle(HandleOf(handle_));
}

std::size_t FileReader::ReadFromSystem(std::uint8_t* data, std::size_t size) {
  DWORD got = 0;
  if (!::ReadFile(HandleOf(handle_), data, static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30)), &got,
                  nullptr))
    ThrowFileError("can't read", path_, ::GetLastError());
  return got;
}

void FileReader::Seek(std::int64_t offset) {
  LARGE_INTEGER position;
  position.QuadPart = offset;
  if (!::SetFilePointerEx(HandleOf(handle_), position, nullptr, FILE_BEGIN))
    ThrowFileError("can't seek in", path_, ::GetLastError());
  bufferStart_ = bufferEnd_ = 0;
}

FileWriter::FileWriter(const std::string& path, std::size_t bufferSize, Creation creation)
    : path_(path), buffer_(bufferSize) {
  DWORD disposition = CREATE_ALWAYS;
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  if (creation == Creation::Fresh) {
    ClearBlockingAttributes(path);
    DeleteFile(path);
    // Fails on a link planted after the deletion instead of following it.
    disposition = CREATE_NEW;
    flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  }
  // Shared with nobody while it is written.
  HANDLE handle =
      ::CreateFileW(ExtendedPath(path).c_str(), GENERIC_WRITE, 0, nullptr, disposition, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) ThrowFileError("can't create", path, ::GetLastError());
  handle_ = ValueOf(handle);
}

FileWriter::~FileWriter() {
  if (handle_ != kNoHandle) ::CloseHandle(HandleOf(handle_));
}

void FileWriter::WriteToSystem(const std::uint8_t* data, std::size_t size) {
  WriteAll(HandleOf(handle_), data, size, path_);
}

void FileWriter::SyncAndClose() {
  Flush();
  if (!::FlushFileBuffers(HandleOf(handle_))) ThrowFileError("can't write", path_, ::GetLastError());
  Close();
}

void FileWriter::Close() {
  if (handle_ == kNoHandle) return;
  Flush();
  HANDLE handle = HandleOf(handle_);
  handle_ = kNoHandle;
  if (!::CloseHandle(handle)) ThrowFileError("can't write", path_, ::GetLastError());
}

void MoveFile(const std::string& from, const std::string& to, bool replace) {
  const std::wstring source = ExtendedPath(from);
  const std::wstring target = ExtendedPath(to);
  Patience patience;
  DWORD error = TryPatiently(patience, [&]() -> DWORD {
    if (!replace)
      return ::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) ? ERROR_SUCCESS
                                                                                   : ::GetLastError();
    DWORD posix = ReplaceWithPosixSemantics(source, target);
    if (posix == ERROR_SUCCESS || (!Unsupported(posix) && posix != ERROR_ACCESS_DENIED)) return posix;
    return ReplaceWithoutPosixSemantics(source, target);
  });
  if (error != ERROR_SUCCESS) ThrowFileError("can't move " + from + " to", to, error);
}

void SyncFolder(const std::string&) {}

void ClearBlockingAttributes(const std::string& path) {
  constexpr DWORD kBlocking = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  const std::wstring wide = ExtendedPath(path);
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = ::GetLastError();
    if (IsMissing(error)) return;
    ThrowFileError("can't look at", path, error);
  }
  if ((attributes & kBlocking) == 0) return;
  // Opened as the entry itself, so a link's target keeps its attributes.
  Handle entry(OpenEntryAttributes(wide));
  if (!entry.Valid()) ThrowFileError("can't change the attributes of", path, ::GetLastError());
  attributes = AttributesOf(entry.Get());
  if (attributes == INVALID_FILE_ATTRIBUTES || !SetAttributes(entry.Get(), attributes & ~kBlocking))
    ThrowFileError("can't change the attributes of", path, ::GetLastError());
}

}  // namespace Tessaroy::Launcher
