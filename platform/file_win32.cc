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

FileReader::FileReader(const std::string& path, std::size_t bufferSize, bool sequential)
    : path_(path), buffer_(bufferSize) {
  // Other readers are welcome; a writer would change the bytes under us.
  HANDLE handle =
      ::CreateFileW(ExtendedPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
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
  if (!::MoveFileExW(ExtendedPath(from).c_str(), ExtendedPath(to).c_str(),
                     MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0)))
    ThrowFileError("can't move " + from + " to", to, ::GetLastError());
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
  HANDLE handle =
      ::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    ThrowFileError("can't change the attributes of", path, ::GetLastError());
  FILE_BASIC_INFO info{};
  BOOL changed = ::GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info);
  if (changed) {
    info.FileAttributes &= ~kBlocking;
    // Times of 0 are left as they are.
    info.CreationTime.QuadPart = info.LastAccessTime.QuadPart = 0;
    info.LastWriteTime.QuadPart = info.ChangeTime.QuadPart = 0;
    if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    changed = ::SetFileInformationByHandle(handle, FileBasicInfo, &info, sizeof info);
  }
  DWORD error = ::GetLastError();
  ::CloseHandle(handle);
  if (!changed) ThrowFileError("can't change the attributes of", path, error);
}

}  // namespace Tessaroy::Launcher
