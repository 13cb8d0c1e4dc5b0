#include <sys/stat.h>

#include <cerrno>

#include "platform/file_errors.h"
#include "platform/file_mode.h"

namespace Tessaroy::Launcher {
void CopyFileMode(const std::string& from, const std::string& to) {
  struct stat info {};
  if (::stat(from.c_str(), &info) != 0) ThrowFileError("can't look at", from, errno);
  if (::chmod(to.c_str(), info.st_mode & 07777) != 0) ThrowFileError("can't set the mode of", to, errno);
}

void MarkExecutable(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) ThrowFileError("can't look at", path, errno);
  mode_t mode = (info.st_mode & 07777) | ((info.st_mode & 0444) >> 2);
  // Only the owner may change a mode, also to the same one.
  if (mode == (info.st_mode & 07777)) return;
  if (::chmod(path.c_str(), mode) != 0) ThrowFileError("can't set the mode of", path, errno);
}

}  // namespace Tessaroy::Launcher
