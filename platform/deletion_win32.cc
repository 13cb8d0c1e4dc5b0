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

// Names from Windows 10 1607 on, which the headers give only to builds for it.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosixSemantics = 0x2;

// Deletes a file, or an empty folder, so that its name is free at once, also
// while another program (a virus scanner, an indexer) holds it open with
// delete sharing: a plain deletion would only mark it, keeping the name, and
// the folder around it, until that program lets go. With POSIX semantics
// where the system has them, else first moved aside into `asideFolder` (a
// folder path ending in a separator), or beside itself where that fails.
// ERROR_SUCCESS or the system's error.
DWORD DeleteNow(const std::wstring& path, bool folder, const std::wstring& asideFolder) {
  // A link is deleted itself, never what it leads to.
  HANDLE handle = ::CreateFileW(
      path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
      FILE_FLAG_OPEN_REPARSE_POINT | (folder ? FILE_FLAG_BACKUP_SEMANTICS : 0), nullptr);
  if (handle == INVALID_HANDLE_VALUE) return ::GetLastError();
  DWORD posix = kDispositionDelete | kDispositionPosixSemantics;
  DWORD error = ERROR_SUCCESS;
  if (!::SetFileInformationByHandle(handle, kFileDispositionInfoEx, &posix, sizeof posix)) {
    error = ::GetLastError();
    // Older systems, file systems without POSIX semantics (FAT), Wine.
    if (error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) {
      // A name of its own, unique on the volume while the file exists.
      BY_HANDLE_FILE_INFORMATION information;
      bool aside = false;
      if (::GetFileInformationByHandle(handle, &information)) {
        wchar_t name[64];
        std::swprintf(name, 64, L".tessaroy-deleted-%08lx%08lx", information.nFileIndexHigh,
                      information.nFileIndexLow);
        aside = Rename(handle, asideFolder + name) || Rename(handle, FolderOf(path) + name);
      }
      FILE_DISPOSITION_INFO marked{TRUE};
      error = ::SetFileInformationByHandle(handle, FileDispositionInfo, &marked, sizeof marked)
                  ? ERROR_SUCCESS
                  : ::GetLastError();
      // What can't be deleted keeps its name.
      if (error != ERROR_SUCCESS && aside) Rename(handle, path);
    }
  }
  ::CloseHandle(handle);
  return error;
}

// Deletes everything in `folder`, going on past entries that can't be
// deleted, then the folder itself. Entries that have to be moved aside go
// to `asideFolder`, outside the tree, so that they don't keep it. Holds the
// first failure and the failure to remove the folder, or ERROR_SUCCESS.
struct TreeFailure {
  DWORD First = ERROR_SUCCESS;
  DWORD Folder = ERROR_SUCCESS;
};

TreeFailure DeleteTree(const std::wstring& folder, const std::wstring& asideFolder) {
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
      TreeFailure inner = DeleteTree(child, asideFolder);
      error = inner.First != ERROR_SUCCESS ? inner.First : inner.Folder;
    } else {
      if (attributes & FILE_ATTRIBUTE_READONLY)
        ::SetFileAttributesW(child.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
      error = DeleteNow(child, folderEntry, asideFolder);
    }
    if (failure.First == ERROR_SUCCESS) failure.First = error;
  }
  // An entry whose deletion was only pending may have gone meanwhile.
  failure.Folder = DeleteNow(folder, true, asideFolder);
  if (failure.Folder == ERROR_SUCCESS) failure.First = ERROR_SUCCESS;
  return failure;
}

}  // namespace

void DeleteFile(const std::string& path) {
  std::wstring file = ExtendedPath(path);
  DWORD error = DeleteNow(file, false, FolderOf(file));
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
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    DWORD error = DeleteNow(folder, (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0, FolderOf(folder));
    if (error != ERROR_SUCCESS) ThrowFileError("can't delete the folder", path, error);
    return;
  }
  TreeFailure failure = DeleteTree(folder, FolderOf(folder));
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
