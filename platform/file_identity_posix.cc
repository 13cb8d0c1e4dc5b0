/*
 * Reads a file's identity, size and times through stat, by name or from an open descriptor, and
 * converts them to the platform-neutral types.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/file.h"

namespace Tessaroy::Launcher {
namespace {

std::int64_t ToTicks(const struct timespec& time) {
  // Nanoseconds are cut down to whole 100 ns ticks: 1 s and 250 ns after the Unix epoch add
  // 10,000,002 ticks.
  return kUnixEpochTicks + static_cast<std::int64_t>(time.tv_sec) * kTicksPerSecond + time.tv_nsec / 100;
}

FileIdentity IdentityIn(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

[[noreturn]] void ThrowFileError(const std::string& what, const std::string& path, int error) {
  throw FileError(what + " " + path + ": " + std::strerror(error),
                  std::error_code(error, std::generic_category()));
}

}  // namespace

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    // ENOTDIR means that a name higher up in the path is not a folder, so nothing can lie at this
    // path either.
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    ThrowFileError("can't look at", path, errno);
  }
  return IdentityIn(info);
}

FileStamp FileReader::Stamp() const {
  struct stat info {};
  if (::fstat(static_cast<int>(handle_), &info) != 0) ThrowFileError("can't look at", path_, errno);
  return {IdentityIn(info), static_cast<std::int64_t>(info.st_size), ToTicks(info.st_mtim),
          ToTicks(info.st_ctim)};
}

}  // namespace Tessaroy::Launcher
