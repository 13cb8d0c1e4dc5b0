#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/errors.h"
#include "platform/file_mode.h"

namespace Tessaroy::Launcher {
namespace {

[[noreturn]] void ThrowFileError(const std::string& what, int error) {
  throw FileError(what + ": " + std::strerror(error), std::error_code(error, std::generic_category()));
}

void SetMode(const std::string& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) ThrowFileError("can't set the mode of " + path, errno);
}

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) ThrowFileError("can't look at " + path, errno);
  return info.st_mode & 07777;
}

}  // namespace

void CopyFileMode(const std::string& from, const std::string& to) { SetMode(to, ModeOf(from)); }

void CopyLauncherMode(const std::string& from, const std::string& to) {
  SetMode(to, ModeOf(from) | S_IRUSR | S_IXUSR);
}

void MarkExecutable(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) ThrowFileError("can't look at " + path, errno);
  // A link's mode is no mode, and its target may be anyone's file.
  if (!S_ISREG(info.st_mode)) return;
  mode_t mode = (info.st_mode & 07777) | ((info.st_mode & 0444) >> 2);
  // Only the owner may change a mode, also to the same one.
  if (mode == (info.st_mode & 07777)) return;
  SetMode(path, mode);
}

}  // namespace Tessaroy::Launcher
