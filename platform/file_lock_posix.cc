/*
 * Locks with flock on a descriptor opened for each lock, and unlocks by closing it.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/errors.h"
#include "platform/file_lock.h"

namespace Tessaroy::Launcher {

std::optional<FileLock> FileLock::Lock(const std::string& path, bool wait) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  int error = errno;
  if (fd >= 0) {
    // Owns the descriptor from here, so every way out without the lock closes it.
    FileLock lock(fd);
    for (;;) {
      if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) return lock;
      error = errno;
      if (error == EWOULDBLOCK && !wait) return std::nullopt;
      // A signal can interrupt the wait; only then is it tried again.
      if (error != EINTR) break;
    }
  }
  throw FileError("can't lock " + path + ": " + std::strerror(error),
                  std::error_code(error, std::generic_category()));
}

void FileLock::Release() noexcept {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

}  // namespace Tessaroy::Launcher
