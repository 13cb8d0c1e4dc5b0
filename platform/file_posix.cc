/*
 * Carries out the file, folder and path functions with POSIX calls and std::filesystem. FileReader
 * and FileWriter keep a descriptor in handle_, -1 when there is none, and supply the system's side
 * of a buffered stream. A writer must be closed to keep its last bytes: Close flushes the buffer
 * and reports errors, the destructor only lets the descriptor go. Most failures are raised with
 * the path and the system's error, while the existence checks and DeleteEmptyFolder just answer
 * false.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_errors.h"
#include "platform/ticks_posix.h"

namespace Tessaroy::Launcher {
namespace {

int FdOf(std::intptr_t handle) { return static_cast<int>(handle); }

// A folder as the system knows it, whatever name leads to it.
struct FolderId {
  // An inode number is unique only within its device, so both are compared.
  dev_t Device;
  ino_t Inode;
  bool operator==(const FolderId&) const = default;
};

// Lists `folder` into `entries`; `above` holds it and every folder that holds
// it, so that a link back to one of them is seen as the loop it is.
void ListTreeInto(const std::string& folder, std::vector<FolderId>& above,
                  std::vector<ListedEntry>& entries) {
  std::error_code code;
  std::filesystem::directory_iterator it(folder, code), end;
  if (code) ThrowFileError("can't list the folder", folder, code);
  // Subfolders wait until this listing ends, so a folder's other entries come before anything
  // below it.
  std::vector<std::pair<std::string, FolderId>> folders;
  for (; it != end; it.increment(code)) {
    if (code) break;
    std::string path = it->path().string();
    struct stat info {};
    // Follows links, so a link to a file is listed as a file and one to a folder is entered.
    if (::stat(path.c_str(), &info) != 0) {
      int error = errno;
      struct stat link {};
      if (error == ELOOP) {
        entries.push_back({path, ListedKind::LinkLoop});
      } else if ((error == ENOENT || error == ENOTDIR) && ::lstat(path.c_str(), &link) == 0) {
        // lstat finds the link itself where stat found no target.
        entries.push_back({path, ListedKind::DanglingLink});
      } else if (error != ENOENT) {  // else it went away while the folder was being listed
        ThrowFileError("can't look at", path, error);
      }
    } else if (S_ISREG(info.st_mode)) {
      entries.push_back({path, ListedKind::File});
    } else if (!S_ISDIR(info.st_mode)) {
      entries.push_back({path, ListedKind::Special});
    } else if (std::find(above.begin(), above.end(), FolderId{info.st_dev, info.st_ino}) != above.end()) {
      entries.push_back({path, ListedKind::LinkLoop});
    } else {
      folders.emplace_back(path, FolderId{info.st_dev, info.st_ino});
    }
  }
  // A failed increment also turns the iterator into the end, so the loop stops and the error is
  // raised here.
  if (code) ThrowFileError("can't list the folder", folder, code);
  for (const auto& [path, id] : folders) {
    // On the list only while its own subtree is read: two links to one folder side by side are
    // both listed in full, and only a link back to a holder counts as a loop.
    above.push_back(id);
    ListTreeInto(path, above, entries);
    above.pop_back();
  }
}

}  // namespace

FileAttributes QueryFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    // Missing is an answer, not an error; so is anything but a regular file, below.
    if (errno == ENOENT || errno == ENOTDIR) return {};
    ThrowFileError("can't look at", path, errno);
  }
  if (!S_ISREG(info.st_mode)) return {};
  return {true, static_cast<std::int64_t>(info.st_size), TicksOf(info.st_mtim)};
}

// Any failure gives false, a refused permission too, where QueryFile would raise it.
bool FileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool FolderExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Linux has no mandatory share modes: anyone may use a file being read.
FileReader::FileReader(const std::string& path, std::size_t bufferSize, bool sequential, Sharing)
    : path_(path), buffer_(bufferSize) {
  handle_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (handle_ < 0) ThrowFileError("can't open", path, errno);
  struct stat info {};
  // A folder opens for reading without complaint, so it is refused here. The descriptor is closed
  // by hand because a constructor that throws runs no destructor.
  if (::fstat(FdOf(handle_), &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(FdOf(handle_));
    handle_ = -1;
    ThrowFileError("can't open", path, EISDIR);
  }
  // Only a hint for reading ahead, so its result is ignored.
  if (sequential) ::posix_fadvise(FdOf(handle_), 0, 0, POSIX_FADV_SEQUENTIAL);
}

FileReader::~FileReader() {
  if (handle_ >= 0) ::close(FdOf(handle_));
}

std::size_t FileReader::ReadFromSystem(std::uint8_t* data, std::size_t size) {
  ssize_t got;
  do {
    got = ::read(FdOf(handle_), data, size);
  } while (got < 0 && errno == EINTR);
  if (got < 0) ThrowFileError("can't read", path_, errno);
  // Zero means the end of the file, and fewer bytes than asked for are no error.
  return static_cast<std::size_t>(got);
}

void FileReader::Seek(std::int64_t offset) {
  if (::lseek(FdOf(handle_), offset, SEEK_SET) < 0) ThrowFileError("can't seek in", path_, errno);
  // The buffered bytes belong to the old offset, so they are dropped.
  bufferStart_ = bufferEnd_ = 0;
}

FileWriter::FileWriter(const std::string& path, std::size_t bufferSize, Creation creation)
    : path_(path), buffer_(bufferSize) {
  int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
  if (creation == Creation::Fresh) {
    // O_EXCL refuses a name that exists. Unlinking also leaves the old content to any other hard
    // link, where O_TRUNC would empty it.
    DeleteFile(path);
    // A link planted between the deletion and this open makes it fail.
    flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  }
  handle_ = ::open(path.c_str(), flags, 0644);
  if (handle_ < 0) ThrowFileError("can't create", path, errno);
}

FileWriter::~FileWriter() {
  if (handle_ >= 0) ::close(FdOf(handle_));
}

void FileWriter::WriteToSystem(const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t put = ::write(FdOf(handle_), data + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) ThrowFileError("can't write", path_, errno);
    // The system may take only a part: of 16 bytes it takes 10, and the next round offers the last
    // 6.
    done += static_cast<std::size_t>(put);
  }
}

void FileWriter::SyncAndClose() {
  // fsync covers only what the system has been given, so the buffer goes first.
  Flush();
  if (::fsync(FdOf(handle_)) != 0) ThrowFileError("can't write", path_, errno);
  Close();
}

void FileWriter::Close() {
  if (handle_ < 0) return;
  Flush();
  int fd = static_cast<int>(handle_);
  // Forgotten before the close: Linux frees the descriptor even when close reports an error, and a
  // second close could hit another file with the same number.
  handle_ = -1;
  if (::close(fd) != 0) ThrowFileError("can't write", path_, errno);
}

void MoveFile(const std::string& from, const std::string& to, bool replace) {
  if (!replace) {
    // renameat2(RENAME_NOREPLACE) keeps the check and the move one step.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    // These two mean that the file system or the kernel lacks the call or its flag; other errors
    // are final.
    if (errno != EINVAL && errno != ENOSYS) ThrowFileError("can't move " + from + " to", to, errno);
    if (::access(to.c_str(), F_OK) == 0) ThrowFileError("can't move " + from + " to", to, EEXIST);
  }
  if (::rename(from.c_str(), to.c_str()) != 0) ThrowFileError("can't move " + from + " to", to, errno);
}

// A new or changed name is kept in the folder, not in the file, so syncing the file alone needn't
// save it.
void SyncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) ThrowFileError("can't open the folder", folder, errno);
  int result = ::fsync(fd);
  // Saved before close can change it.
  int error = errno;
  ::close(fd);
  if (result != 0) ThrowFileError("can't write the folder", folder, error);
}

void ClearBlockingAttributes(const std::string&) {}

// A missing file counts as deleted, and a link is removed without touching its target.
void DeleteFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) ThrowFileError("can't delete", path, errno);
}

void CreateFolders(const std::string& path) {
  std::error_code code;
  std::filesystem::create_directories(path, code);
  if (code) ThrowFileError("can't create the folder", path, code);
}

void DeleteFolderTree(const std::string& path) {
  std::error_code code;
  std::filesystem::remove_all(path, code);
  if (code) ThrowFileError("can't delete the folder", path, code);
}

bool DeleteEmptyFolder(const std::string& path) { return ::rmdir(path.c_str()) == 0; }

std::vector<std::string> ListFilesRecursively(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code code;
  std::filesystem::recursive_directory_iterator it(folder, code), end;
  if (code) ThrowFileError("can't list the folder", folder, code);
  for (; it != end; it.increment(code)) {
    if (code) break;
    // Kept apart from the listing's own error, so an entry whose type can't be read is skipped and
    // the listing goes on.
    std::error_code typeCode;
    if (it->is_regular_file(typeCode)) files.push_back(it->path().string());
  }
  if (code) ThrowFileError("can't list the folder", folder, code);
  return files;
}

std::vector<ListedEntry> ListFolderTree(const std::string& folder) {
  std::error_code code;
  std::filesystem::path real = std::filesystem::canonical(folder, code);
  if (code) ThrowFileError("can't list the folder", folder, code);
  // The folder and every folder above it: a link to any of them is a loop.
  std::vector<FolderId> above;
  // Starts from the resolved path, so the parents are the real ones: /srv/app gives app, srv and
  // the root. The root is its own parent, hence the break.
  for (std::filesystem::path at = real;; at = at.parent_path()) {
    struct stat info {};
    if (::stat(at.c_str(), &info) != 0) ThrowFileError("can't list the folder", folder, errno);
    if (above.empty() && !S_ISDIR(info.st_mode)) ThrowFileError("can't list the folder", folder, ENOTDIR);
    above.push_back(FolderId{info.st_dev, info.st_ino});
    if (at == at.root_path()) break;
  }
  std::vector<ListedEntry> entries;
  // Takes the caller's spelling, not the resolved one, so the listed paths begin with `folder` as
  // given.
  ListTreeInto(folder, above, entries);
  return entries;
}

std::optional<std::string> NameBehindAlias(const std::string&) { return std::nullopt; }

std::string FullPath(const std::string& path) {
  if (path.empty()) throw FileError("the path is empty", std::make_error_code(std::errc::invalid_argument));
  // A system call would end the path at the NUL and use another file.
  if (path.find('\0') != std::string::npos)
    throw FileError("the path holds a NUL character", std::make_error_code(std::errc::invalid_argument));
  // Resolved by hand, not through std::filesystem: an update resolves every
  // release path several times, and this is several times faster.
  const std::string absolute = path.front() == '/' ? path : CurrentFolder() + '/' + path;
  std::vector<std::string_view> names;
  for (std::size_t start = 0; start < absolute.size();) {
    std::size_t end = absolute.find('/', start);
    if (end == std::string::npos) end = absolute.size();
    std::string_view name(absolute.data() + start, end - start);
    start = end + 1;
    if (name.empty() || name == ".") continue;
    // Goes by the text alone: "/a/link/../b" becomes "/a/b" wherever the link leads.
    if (name != "..")
      names.push_back(name);
    else if (!names.empty())  // above the root is the root
      names.pop_back();
  }
  std::string normal;
  normal.reserve(absolute.size() + 1);
  for (std::string_view name : names) (normal += '/') += name;
  // A trailing separator stays, and only one that was asked for.
  if (normal.empty() || path.back() == kPathSeparator) normal += '/';
  return normal;
}

std::string JoinPath(const std::string& left, const std::string& right) {
  // With an empty left side the right one stays as it is, not moved to the root.
  if (left.empty() || left.back() == kPathSeparator) return left + right;
  return left + kPathSeparator + right;
}

std::string ParentFolder(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

std::string CurrentFolder() {
  std::error_code code;
  auto current = std::filesystem::current_path(code);
  if (code) ThrowFileError("can't read the working folder", ".", code);
  return current.string();
}

}  // namespace Tessaroy::Launcher
