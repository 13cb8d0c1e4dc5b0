#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Tessaroy::Launcher {

// An exclusive lock on a file, held while the object lives: flock on Linux,
// a byte-range lock on Windows. The system releases it when the process ends
// in any way, so a lock left by a killed run never blocks. Two locks on one
// file exclude each other also within one process. The file is created when
// missing and stays when the lock goes; a link at its name is not followed.
class FileLock {
 public:
  // The lock, or none when someone else holds it. Raises FileError.
  static std::optional<FileLock> TryTake(const std::string& path);
  // Waits, without a limit, until the lock is free and takes it. Raises FileError.
  static FileLock Take(const std::string& path);

  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  // Waits when `wait`; none when it doesn't and the lock is held.
  static std::optional<FileLock> Lock(const std::string& path, bool wait);
  void Release() noexcept;
  std::intptr_t handle_;  // a file descriptor or a HANDLE; -1 when moved from
};

}  // namespace Tessaroy::Launcher
