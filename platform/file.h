#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.h"

namespace Tessaroy::Launcher {

// Paths are UTF-8 text in the platform's own form. Every function raises
// FileError, with the path in its message, when the operating system refuses.
// On Windows they reach the system in extended-length form, so that they may
// pass 260 characters; messages show them as given.

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// What one query of a path tells. A folder counts as no file.
struct FileAttributes {
  bool Exists = false;
  std::int64_t Size = 0;
  // Last-write time in UTC, in 100 ns ticks since 0001-01-01T00:00:00.
  std::int64_t ModifiedTicks = 0;
};

FileAttributes QueryFile(const std::string& path);

// A file or folder as the system knows it, whatever name or link leads to it:
// device and inode; on Windows the volume's serial number and the file index.
struct FileIdentity {
  std::uint64_t Volume = 0;
  std::uint64_t Index = 0;
  bool operator==(const FileIdentity&) const = default;
};
// What lies at `path`, links followed; none when nothing does.
std::optional<FileIdentity> IdentityOf(const std::string& path);

// What an open file shows of its content. Every write changes the change
// time, which no writer can set back, even where it keeps the size and
// restores the modification time.
struct FileStamp {
  FileIdentity Identity;
  std::int64_t Size = 0;
  std::int64_t ModifiedTicks = 0;  // as in FileAttributes
  std::int64_t ChangedTicks = 0;   // last change of the content or its attributes, same scale
  bool operator==(const FileStamp&) const = default;
};
bool FileExists(const std::string& path);
bool FolderExists(const std::string& path);

// Who else may use a file while a FileReader has it open, where the platform
// can enforce that (Windows; on Linux anyone may).
enum class Sharing {
  // Other readers only: the bytes can't change while they are read.
  Readers,
  // Anyone, to read, write, rename or delete it: for a file that other
  // programs may hold open for writing (an installed file of the game),
  // whose hash then decides whether what was read is what is wanted.
  Everyone,
};

// A file opened for reading, shared as `sharing` says. Reads go through a
// buffer of the given size (bigger requests bypass it), and `sequential`
// hints the OS to read ahead.
class FileReader {
 public:
  explicit FileReader(const std::string& path, std::size_t bufferSize = 1 << 20, bool sequential = true,
                      Sharing sharing = Sharing::Readers);
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Reads up to `size` bytes; returns fewer near the end and 0 at the end.
  std::size_t Read(std::uint8_t* data, std::size_t size);
  // Reads exactly `size` bytes or raises FileError when the file ends first.
  void ReadExactly(std::uint8_t* data, std::size_t size);
  void Seek(std::int64_t offset);
  // The open file's stamp, whatever has since happened to its name.
  FileStamp Stamp() const;
  const std::string& Path() const { return path_; }

 private:
  // One read from the operating system; 0 at the end.
  std::size_t ReadFromSystem(std::uint8_t* data, std::size_t size);
  std::string path_;
  std::intptr_t handle_ = -1;  // a file descriptor or a HANDLE
  std::vector<std::uint8_t> buffer_;
  std::size_t bufferStart_ = 0;
  std::size_t bufferEnd_ = 0;
};

// How a FileWriter comes by its file.
enum class Creation {
  // Created, or truncated in place when it exists.
  CreateOrTruncate,
  // Whatever stands at the name is deleted first (a link itself, never its
  // target; see ClearBlockingAttributes), then the file is created
  // exclusively without following a link: nothing planted at the name is
  // ever written through. For the updater's own files.
  Fresh,
};

// A file created (or truncated) for writing, open to no other reader or
// writer where the platform can enforce that, written through a buffer.
// Close() flushes and reports errors; the destructor closes silently.
class FileWriter {
 public:
  explicit FileWriter(const std::string& path, std::size_t bufferSize = 1 << 20,
                      Creation creation = Creation::CreateOrTruncate);
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  void Write(ByteView data);
  // Flushes to the disk itself before closing, so that after a crash of the
  // system the file is whole or, when it is then moved, not there.
  void SyncAndClose();
  void Close();
  const std::string& Path() const { return path_; }

 private:
  void Flush();
  // Writes all of it to the operating system.
  void WriteToSystem(const std::uint8_t* data, std::size_t size);
  std::string path_;
  std::intptr_t handle_ = -1;  // a file descriptor or a HANDLE
  std::vector<std::uint8_t> buffer_;
  std::size_t used_ = 0;
};

Bytes ReadWholeFile(const std::string& path);
// Creates the file or replaces its whole content in place.
void WriteWholeFile(const std::string& path, ByteView data);
// Writes `data` to a fresh file beside `path` (`path` + ".tmp"), flushes it
// to the disk, moves it over `path` and flushes the folder: after a crash
// `path` holds the old content or the new, never a mix. What stood at `path`
// (a link included) is replaced, not written through.
void ReplaceWholeFile(const std::string& path, ByteView data);
// With `replace`, what stands at `to` is replaced as on Linux: on Windows
// also a read-only file, and one that another program holds open with
// delete sharing. On Windows a move that another program's handle blocks
// (a virus scanner reading the file for a moment) is tried again for a few
// seconds, and the move is written through to the disk before it returns.
void MoveFile(const std::string& from, const std::string& to, bool replace);
// Puts the folder's own entries (names moved into it) on the disk: fsync on
// Linux; nothing on Windows, where MoveFile writes through.
void SyncFolder(const std::string& folder);
// Clears the read-only, hidden and system attributes of what stands at
// `path` (a link itself, never its target) on Windows, where they block
// replacing or deleting it; nothing elsewhere, nor when nothing is there.
// For the updater's own files, which it writes anew: an installed file's
// attributes are its owner's choice, and MoveFile and DeleteFile pass them.
void ClearBlockingAttributes(const std::string& path);
// Deletes a file, a read-only one too (a link itself, never its target); a
// missing file is not an error. Its name is free at once, also while another
// program holds the file open with delete sharing (on Windows, where the file
// itself goes only when that program lets go). A file held without delete
// sharing is tried again for a few seconds, then raises FileError.
void DeleteFile(const std::string& path);
// Creates the folder and every missing folder above it; a drive or share
// root is never made.
void CreateFolders(const std::string& path);
// Deletes the folder and everything in it, as DeleteFile deletes each file.
// When files that it could not delete (ones that other programs hold, for
// example) keep the folder, it stays with them, and the FileError's code is
// std::errc::directory_not_empty; its message names the first such failure.
void DeleteFolderTree(const std::string& path);
// Deletes a folder that holds nothing. False, with nothing changed, when it
// holds anything, is not a folder (a linked folder is not deleted either) or
// the system refuses: callers use it to tidy up, never to decide.
bool DeleteEmptyFolder(const std::string& path);
// Every file below `folder` at any depth, hidden ones included, as full paths.
std::vector<std::string> ListFilesRecursively(const std::string& folder);

// What a folder listing found under one name.
enum class ListedKind {
  File,          // a regular file, or a link that leads to one
  DanglingLink,  // a link whose target doesn't exist
  LinkLoop,      // a link back to a folder that holds it, or a circle of links
  Special,       // neither file nor folder: a FIFO, socket or device
};
struct ListedEntry {
  std::string Path;
  ListedKind Kind = ListedKind::File;
};
// Every entry below `folder` at any depth, hidden ones included, as full
// paths under the names the folder shows: links to files and folders are
// followed, and what is neither file nor folder is listed with its kind
// rather than left out. Folders are never listed themselves.
std::vector<ListedEntry> ListFolderTree(const std::string& folder);

// When the last name of `path` leads to an entry that the file system holds
// under another name, that name: on Windows an 8.3 short name ("LONG~1.PAK")
// leads to its long one ("longfilename.pak"), in every path form. None when
// nothing is there or the entry bears this name (ignoring case), and always on
// Linux, where a name leads only to itself. A link is looked at itself.
std::optional<std::string> NameBehindAlias(const std::string& path);

// Absolute and normalised: "." and ".." resolved, runs of separators
// collapsed; a trailing separator stays. An empty path is a FileError.
std::string FullPath(const std::string& path);
// Joins with one separator unless `left` already ends in one.
std::string JoinPath(const std::string& left, const std::string& right);
std::string ParentFolder(const std::string& path);
std::string CurrentFolder();

}  // namespace Tessaroy::Launcher
