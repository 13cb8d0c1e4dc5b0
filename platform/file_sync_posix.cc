#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "platform/file_errors.h"
#include "platform/file_sync.h"
#include "platform/parallel.h"

namespace Tessaroy::Launcher {
namespace {

// From this many files on, flushing each costs more than one flush of the
// whole file system; below it, a flush of the file system would mostly
// write others' data.
constexpr std::size_t kWholeFileSystemFrom = 256;
constexpr unsigned kFlushThreads = 16;
// A few files are flushed on the calling thread alone, in their order.
constexpr std::size_t kThreadsFrom = 16;

// Closes on every path out.
class OpenFile {
 public:
  explicit OpenFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)) {
    if (fd_ < 0) ThrowFileError("can't open", path, errno);
  }
  ~OpenFile() { ::close(fd_); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int Fd() const { return fd_; }

 private:
  int fd_;
};

void SyncOne(const std::string& path) {
  OpenFile file(path);
  if (::fsync(file.Fd()) != 0) ThrowFileError("can't write", path, errno);
}

}  // namespace

void StartWritingBack(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  ::close(fd);
}

void SyncFiles(const std::vector<std::string>& paths) {
  if (paths.size() < kWholeFileSystemFrom) {
    ForEachInParallel(paths.size(), paths.size() >= kThreadsFrom ? kFlushThreads : 1,
                      [&](std::size_t i) { SyncOne(paths[i]); });
    return;
  }
  // One file of each file system stands for all of it.
  std::map<dev_t, const std::string*> systems;
  for (const std::string& path : paths) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) ThrowFileError("can't look at", path, errno);
    systems.try_emplace(info.st_dev, &path);
  }
  for (const auto& [device, path] : systems) {
    OpenFile file(*path);
    if (::syncfs(file.Fd()) != 0) ThrowFileError("can't write", *path, errno);
  }
}

}  // namespace Tessaroy::Launcher
