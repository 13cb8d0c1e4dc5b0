#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/extended_path.h"
#include "platform/file.h"
#include "platform/file_system_win32.h"

namespace Tessaroy::Launcher {
namespace {

// Deletes the open file or folder by marking it, after moving it aside into
// `asideFolder` (or beside itself where that fails) so that its name is free
// at once: a marked file keeps its name until every program that holds it
// lets go. A read-only entry is made writable first, and read-only again
// when it can't be deleted; what can't be deleted keeps its name.
DWORD DeleteAside(HANDLE handle, const std::wstring& path, const std::wstring& asideFolder) {
  const DWORD attributes = AttributesOf(handle);
  const bool readOnly = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (readOnly) SetAttributes(handle, attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  const std::wstring name = AsideName(handle);
  const bool aside = !name.empty() && (Rename(handle, asideFolder + name) == ERROR_SUCCESS ||
                                       Rename(handle, FolderOf(path) + name) == ERROR_SUCCESS);
  FILE_DISPOSITION_INFO marked{TRUE};
  if (::SetFileInformationByHandle(handle, FileDispositionInfo, &marked, sizeof marked)) return ERROR_SUCCESS;
  const DWORD error = ::GetLastError();
  if (aside) Rename(handle, path);
  if (readOnly) SetAttributes(handle, attributes);
  return error;
}

// Deletes a file, or an empty folder, whatever its read-only attribute, so
// that its name is free at once, also while another program (a virus
// scanner, an indexer) holds it open with delete sharing: a plain deletion
// would only mark it, keeping the name, and the folder around it, until that
// program lets go. With POSIX semantics where the system has them, else as
// DeleteAside does. Sharing violations are tried again while `patience`
// lasts. ERROR_SUCCESS or the system's error.
DWORD DeleteNow(const std::wstring& path, bool folder, const std::wstring& asideFolder, Patience& patience) {
  return TryPatiently(patience, [&]() -> DWORD {
    // A link is deleted itself, never what it leads to.
    Handle handle(
        ::CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                      FILE_FLAG_OPEN_REPARSE_POINT | (folder ? FILE_FLAG_BACKUP_SEMANTICS : 0), nullptr));
    if (!handle.Valid()) return ::GetLastError();
    DWORD posix = kDispositionDelete | kDispositionPosixSemantics | kDispositionIgnoreReadOnly;
    if (::SetFileInformationByHandle(handle.Get(), kFileDispositionInfoEx, &posix, sizeof posix))
      return ERROR_SUCCESS;
    DWORD error = ::GetLastError();
    if (error == ERROR_INVALID_PARAMETER) {
      // Windows 10 before 1809 knows POSIX semantics but not the read-only flag.
      posix &= ~kDispositionIgnoreReadOnly;
      if (::SetFileInformationByHandle(handle.Get(), kFileDispositionInfoEx, &posix, sizeof posix))
        return ERROR_SUCCESS;
      error = ::GetLastError();
    }
    // Refused access is a read-only file there, or an image that a process
    // has mapped, which may still be moved aside.
    if (!Unsupported(error) && error != ERROR_ACCESS_DENIED) return error;
    return DeleteAside(handle.Get(), path, asideFolder);
  });
}

// Deletes everything in `folder`, going on past entries that can't be
// deleted, then the folder itself. Entries that have to be moved aside go
// to `asideFolder`, outside the tree, so that they don't keep it. Holds the
// first failure and the failure to remove the folder, or ERROR_SUCCESS.
struct TreeFailure {
  DWORD First = ERROR_SUCCESS;
  DWORD Folder = ERROR_SUCCESS;
};

TreeFailure DeleteTree(const std::wstring& folder, const std::wstring& asideFolder, Patience& patience) {
  std::vector<std::pair<std::wstring, DWORD>> entries;
  TreeFailure failure;
  failure.First = ForEachEntry(
      folder, [&](const std::wstring& name, DWORD attributes) { entries.emplace_back(name, attributes); });
  for (const auto& [name, attributes] : entries) {
    std::wstring child = Child(folder, name);
    bool folderEntry = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    DWORD error = ERROR_SUCCESS;
    // A link to a folder is removed, never followed.
    if (folderEntry && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      TreeFailure inner = DeleteTree(child, asideFolder, patience);
      error = inner.First != ERROR_SUCCESS ? inner.First : inner.Folder;
    } else {
      error = DeleteNow(child, folderEntry, asideFolder, patience);
    }
    if (failure.First == ERROR_SUCCESS) failure.First = error;
  }
  // An entry whose deletion was only pending may have gone meanwhile.
  failure.Folder = DeleteNow(folder, true, asideFolder, patience);
  if (failure.Folder == ERROR_SUCCESS) failure.First = ERROR_SUCCESS;
  return failure;
}

}  // namespace

void DeleteFile(const std::string& path) {
  std::wstring file = ExtendedPath(path);
  Patience patience;
  DWORD error = DeleteNow(file, false, FolderOf(file), patience);
  if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
    ThrowFileError("can't delete", path, error);
}

void DeleteFolderTree(const std::string& path) {
  std::wstring folder = FolderForm(ExtendedPath(path));
  DWORD attributes = ::GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = ::GetLastError();
    if (IsMissing(error)) return;
    ThrowFileError("can't delete the folder", path, error);
  }
  Patience patience;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    DWORD error = DeleteNow(folder, (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0, FolderOf(folder), patience);
    if (error != ERROR_SUCCESS) ThrowFileError("can't delete the folder", path, error);
    return;
  }
  TreeFailure failure = DeleteTree(folder, FolderOf(folder), patience);
  if (failure.Folder == ERROR_SUCCESS) return;
  // The message names what kept the folder; the code tells that it stays.
  DWORD first = failure.First != ERROR_SUCCESS ? failure.First : failure.Folder;
  throw FileError("can't delete the folder " + path + ": " + WindowsErrorText(first),
                  FileErrorCode(failure.Folder));
}

bool DeleteEmptyFolder(const std::string& path) {
  std::wstring folder = FolderForm(ExtendedPath(path));
  DWORD attributes = ::GetFileAttributesW(folder.c_str());
  // RemoveDirectory would take away a linked folder's link, however full.
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return false;
  return ::RemoveDirectoryW(folder.c_str()) != 0;
}

}  // namespace Tessaroy::Launcher
