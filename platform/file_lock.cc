/*
 * Keeps each lock with one owner: a move leaves -1 behind, which Release passes over.
 */
#include "platform/file_lock.h"

#include <utility>

namespace Tessaroy::Launcher {

std::optional<FileLock> FileLock::TryTake(const std::string& path) { return Lock(path, false); }

// Dereferenced without a check, since Lock returns none only when it isn't waiting.
FileLock FileLock::Take(const std::string& path) { return std::move(*Lock(path, true)); }

FileLock::~FileLock() { Release(); }

FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Release();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

}  // namespace Tessaroy::Launcher
