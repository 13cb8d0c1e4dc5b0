#include <sys/stat.h>

#include <cerrno>

#include "platform/file.h"
#include "platform/file_errors.h"
#include "platform/ticks_posix.h"

namespace Tessaroy::Launcher {
namespace {

FileIdentity IdentityIn(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    ThrowFileError("can't look at", path, errno);
  }
  return IdentityIn(info);
}

FileStamp FileReader::Stamp() const {
  struct stat info {};
  if (::fstat(static_cast<int>(handle_), &info) != 0) ThrowFileError("can't look at", path_, errno);
  return {IdentityIn(info), static_cast<std::int64_t>(info.st_size), TicksOf(info.st_mtim),
          TicksOf(info.st_ctim)};
}

}  // namespace Tessaroy::Launcher
