/*
 * Tells what stands at a path and removes links through calls that act on the entry itself, never
 * on a link's target, and turns errno into a FileError unless it means that nothing is there.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/errors.h"
#include "platform/path_kind.h"

namespace Tessaroy::Launcher {
namespace {

[[noreturn]] void ThrowFileError(const std::string& what, int error) {
  throw FileError(what + ": " + std::strerror(error), std::error_code(error, std::generic_category()));
}

}  // namespace

PathKind KindAt(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    // ENOTDIR comes when a parent in the path is no folder, so nothing can stand below it.
    if (errno == ENOENT || errno == ENOTDIR) return PathKind::Missing;
    ThrowFileError("can't look at " + path, errno);
  }
  if (S_ISLNK(info.st_mode)) return PathKind::Link;
  if (S_ISDIR(info.st_mode)) return PathKind::Folder;
  if (S_ISREG(info.st_mode)) return PathKind::File;
  return PathKind::Other;
}

void DeleteLink(const std::string& path) {
  // A link that is already gone counts as deleted.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) ThrowFileError("can't delete " + path, errno);
}

}  // namespace Tessaroy::Launcher
