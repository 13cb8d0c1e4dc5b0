/*
 * Locks with LockFileEx on a handle opened for each lock, and unlocks by closing it.
 */
#include <windows.h>

#include "platform/errors.h"
#include "platform/extended_path.h"
#include "platform/file_lock.h"
#include "platform/utf16.h"

namespace Tessaroy::Launcher {
namespace {

HANDLE HandleOf(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

std::optional<FileLock> FileLock::Lock(const std::string& path, bool wait) {
  // Shared opening, exclusive lock: the waiting launcher must be able to open
  // the file to wait on it.
  HANDLE handle = ::CreateFileW(ExtendedPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  // Read before another call can replace it, and read again below if the locking fails.
  DWORD error = ::GetLastError();
  if (handle != INVALID_HANDLE_VALUE) {
    FileLock lock(reinterpret_cast<std::intptr_t>(handle));
    // Offset 0, with a length of one byte below: every holder asks for the same byte, and an empty
    // file will do, as a range may lie past the end.
    OVERLAPPED whole{};
    if (::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY), 0, 1, 0,
                     &whole))
      return lock;
    error = ::GetLastError();
    if (error == ERROR_LOCK_VIOLATION && !wait) return std::nullopt;
  }
  throw FileError("can't lock " + path + ": " + WindowsErrorText(error), FileErrorCode(error));
}

// Does nothing the second time, so a lock already released or moved from can be destroyed.
void FileLock::Release() noexcept {
  if (handle_ != -1) ::CloseHandle(HandleOf(handle_));
  handle_ = -1;
}

}  // namespace Tessaroy::Launcher
