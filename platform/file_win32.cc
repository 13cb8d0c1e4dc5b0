#include <windows.h>
// Our functions of these names are not the system's ANSI/wide pairs.
#undef MoveFile
#undef DeleteFile

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <memory>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/extended_path.h"
#include "platform/file.h"
#include "platform/utf16.h"

namespace Tessaroy::Launcher {
namespace {

// FILETIME counts 100 ns units from 1601-01-01.
constexpr std::int64_t kFileTimeEpochTicks = 504'911'232'000'000'000;

[[noreturn]] void ThrowFileError(const std::string& what, const std::string& path, DWORD error) {
  throw FileError(what + " " + path + ": " + WindowsErrorText(error), FileErrorCode(error));
}

HANDLE HandleOf(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
std::intptr_t ValueOf(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }
const std::intptr_t kNoHandle = ValueOf(INVALID_HANDLE_VALUE);

std::int64_t ToTicks(const FILETIME& time) {
  ULARGE_INTEGER value;
  value.LowPart = time.dwLowDateTime;
  value.HighPart = time.dwHighDateTime;
  return kFileTimeEpochTicks + static_cast<std::int64_t>(value.QuadPart);
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// A folder's path without trailing separators, but for a drive's root ("C:\\").
std::wstring FolderForm(std::wstring folder) {
  while (folder.size() > 1 && IsSeparator(folder.back()) && folder[folder.size() - 2] != L':')
    folder.pop_back();
  return folder;
}

std::wstring Child(const std::wstring& folder, const std::wstring& name) {
  return IsSeparator(folder.back()) ? folder + name : folder + L"\\" + name;
}

bool IsMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
         error == ERROR_BAD_PATHNAME || error == ERROR_INVALID_DRIVE || error == ERROR_BAD_NETPATH ||
         error == ERROR_BAD_NET_NAME || error == ERROR_DIRECTORY;
}

// Attributes, or none when nothing lies at the path.
// What `path` leads to, a link followed as stat follows it: the link's own
// size and times would pass for the file's.
bool QueryAttributes(const std::wstring& path, WIN32_FILE_ATTRIBUTE_DATA& data, DWORD& error) {
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    error = ::GetLastError();
    return false;
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  HANDLE handle = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = ::GetLastError();
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  bool read = ::GetFileInformationByHandle(handle, &info) != 0;
  error = read ? ERROR_SUCCESS : ::GetLastError();
  ::CloseHandle(handle);
  if (!read) return false;
  data = {info.dwFileAttributes, info.ftCreationTime, info.ftLastAccessTime,
          info.ftLastWriteTime,  info.nFileSizeHigh,  info.nFileSizeLow};
  return true;
}

void WriteAll(HANDLE handle, const std::uint8_t* data, std::size_t size, const std::string& path) {
  while (size > 0) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD put = 0;
    if (!::WriteFile(handle, data, chunk, &put, nullptr))
      ThrowFileError("can't write", path, ::GetLastError());
    data += put;
    size -= put;
  }
}

bool Rename(HANDLE handle, const std::wstring& to) {
  std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFO) + to.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->FileNameLength = static_cast<DWORD>(to.size() * sizeof(wchar_t));
  std::memcpy(rename->FileName, to.data(), rename->FileNameLength);
  return ::SetFileInformationByHandle(handle, FileRenameInfo, rename, static_cast<DWORD>(buffer.size()));
}

// Names from Windows 10 1607 on, which the headers give only to builds for it.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosixSemantics = 0x2;

std::wstring FolderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\') + 1); }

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
  TreeFailure failure;
  WIN32_FIND_DATAW entry;
  HANDLE find = ::FindFirstFileExW(Child(folder, L"*").c_str(), FindExInfoBasic, &entry,
                                   FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    if (DWORD error = ::GetLastError(); error != ERROR_FILE_NOT_FOUND) failure.First = error;
  } else {
    do {
      std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring child = Child(folder, name);
      bool folderEntry = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      DWORD error = ERROR_SUCCESS;
      // A link to a folder is removed, never followed.
      if (folderEntry && (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        TreeFailure inner = DeleteTree(child, asideFolder);
        error = inner.First != ERROR_SUCCESS ? inner.First : inner.Folder;
      } else {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
          ::SetFileAttributesW(child.c_str(), entry.dwFileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
        error = DeleteNow(child, folderEntry, asideFolder);
      }
      if (failure.First == ERROR_SUCCESS) failure.First = error;
    } while (::FindNextFileW(find, &entry));
    ::FindClose(find);
  }
  // An entry whose deletion was only pending may have gone meanwhile.
  failure.Folder = DeleteNow(folder, true, asideFolder);
  if (failure.Folder == ERROR_SUCCESS) failure.First = ERROR_SUCCESS;
  return failure;
}

// Calls `take(name, attributes)` for each entry of `folder` (extended form)
// but "." and ".."; `shownPath` names the listing in errors.
template <class Take>
void ForEachEntry(const std::wstring& folder, const std::string& shownPath, Take take) {
  WIN32_FIND_DATAW entry;
  HANDLE find = ::FindFirstFileExW(Child(folder, L"*").c_str(), FindExInfoBasic, &entry,
                                   FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return;  // an empty folder
    ThrowFileError("can't list the folder", shownPath, error);
  }
  std::unique_ptr<void, decltype(&::FindClose)> owned(find, &::FindClose);
  do {
    std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..") take(name, entry.dwFileAttributes);
  } while (::FindNextFileW(find, &entry));
  DWORD error = ::GetLastError();
  if (error != ERROR_NO_MORE_FILES) ThrowFileError("can't list the folder", shownPath, error);
}

// `folder` in extended form for the system, `shown` as the caller gave it.
void ListInto(const std::wstring& folder, const std::wstring& shown, std::vector<std::string>& files,
              const std::string& shownPath) {
  std::vector<std::wstring> folders;
  ForEachEntry(folder, shownPath, [&](const std::wstring& name, DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) folders.push_back(name);
    } else {
      files.push_back(Narrow(Child(shown, name)));
    }
  });
  for (const std::wstring& name : folders)
    ListInto(Child(folder, name), Child(shown, name), files, shownPath);
}

// A file or folder as the system knows it, whatever name leads to it.
struct FileId {
  DWORD Volume = 0;
  std::uint64_t Index = 0;
  bool operator==(const FileId&) const = default;
};

// Opens what the path (in extended form) leads to, links followed; the error
// when that fails.
DWORD IdentityOf(const std::wstring& path, FileId& id) {
  HANDLE handle = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return ::GetLastError();
  std::unique_ptr<void, decltype(&::CloseHandle)> owned(handle, &::CloseHandle);
  BY_HANDLE_FILE_INFORMATION info{};
  DWORD error = ::GetFileInformationByHandle(handle, &info) ? ERROR_SUCCESS : ::GetLastError();
  id = {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  return error;
}

// Lists `folder` (extended form; `shown` as the caller gave it) into
// `entries`, following links; `above` holds the identities of the folders
// that hold it, so that a link back is a loop.
void ListTreeInto(const std::wstring& folder, const std::wstring& shown, std::vector<ListedEntry>& entries,
                  std::vector<FileId>& above, const std::string& shownPath) {
  std::vector<std::pair<std::wstring, FileId>> folders;
  ForEachEntry(folder, shownPath, [&](const std::wstring& name, DWORD attributes) {
    std::wstring child = Child(folder, name);
    std::string listed = Narrow(Child(shown, name));
    bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    bool isFolder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!link && !isFolder) {
      entries.push_back({listed, ListedKind::File});
      return;
    }
    FileId id;
    DWORD opened = IdentityOf(child, id);
    if (opened == ERROR_CANT_RESOLVE_FILENAME) {
      entries.push_back({listed, ListedKind::LinkLoop});
    } else if (link && IsMissing(opened)) {
      entries.push_back({listed, ListedKind::DanglingLink});
    } else if (opened != ERROR_SUCCESS) {
      ThrowFileError("can't look at", listed, opened);
    } else if (!isFolder) {
      entries.push_back({listed, ListedKind::File});
    } else if (std::find(above.begin(), above.end(), id) != above.end()) {
      entries.push_back({listed, ListedKind::LinkLoop});
    } else {
      folders.emplace_back(name, id);
    }
  });
  for (const auto& [name, id] : folders) {
    above.push_back(id);
    ListTreeInto(Child(folder, name), Child(shown, name), entries, above, shownPath);
    above.pop_back();
  }
}

}  // namespace

FileAttributes QueryFile(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  DWORD error = 0;
  if (!QueryAttributes(ExtendedPath(path), data, error)) {
    if (IsMissing(error)) return {};
    ThrowFileError("can't look at", path, error);
  }
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return {};
  ULARGE_INTEGER size;
  size.LowPart = data.nFileSizeLow;
  size.HighPart = data.nFileSizeHigh;
  return {true, static_cast<std::int64_t>(size.QuadPart), ToTicks(data.ftLastWriteTime)};
}

bool FileExists(const std::string& path) {
  DWORD attributes = ::GetFileAttributesW(ExtendedPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool FolderExists(const std::string& path) {
  DWORD attributes = ::GetFileAttributesW(ExtendedPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

FileReader::FileReader(const std::string& path, std::size_t bufferSize, bool sequential)
    : path_(path), buffer_(bufferSize) {
  // Other readers are welcome; a writer would change the bytes under us.
  HANDLE handle =
      ::CreateFileW(ExtendedPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | (sequential ? FILE_FLAG_SEQUENTIAL_SCAN : 0), nullptr);
  if (handle == INVALID_HANDLE_VALUE) ThrowFileError("can't open", path, ::GetLastError());
  handle_ = ValueOf(handle);
}

FileReader::~FileReader() {
  if (handle_ != kNoHandle) ::CloseHandle(HandleOf(handle_));
}

std::size_t FileReader::ReadFromSystem(std::uint8_t* data, std::size_t size) {
  DWORD got = 0;
  if (!::ReadFile(HandleOf(handle_), data, static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30)), &got,
                  nullptr))
    ThrowFileError("can't read", path_, ::GetLastError());
  return got;
}

void FileReader::Seek(std::int64_t offset) {
  LARGE_INTEGER position;
  position.QuadPart = offset;
  if (!::SetFilePointerEx(HandleOf(handle_), position, nullptr, FILE_BEGIN))
    ThrowFileError("can't seek in", path_, ::GetLastError());
  bufferStart_ = bufferEnd_ = 0;
}

FileWriter::FileWriter(const std::string& path, std::size_t bufferSize, Creation creation)
    : path_(path), buffer_(bufferSize) {
  DWORD disposition = CREATE_ALWAYS;
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  if (creation == Creation::Fresh) {
    ClearBlockingAttributes(path);
    DeleteFile(path);
    // Fails on a link planted after the deletion instead of following it.
    disposition = CREATE_NEW;
    flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  }
  // Shared with nobody while it is written.
  HANDLE handle =
      ::CreateFileW(ExtendedPath(path).c_str(), GENERIC_WRITE, 0, nullptr, disposition, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) ThrowFileError("can't create", path, ::GetLastError());
  handle_ = ValueOf(handle);
}

FileWriter::~FileWriter() {
  if (handle_ != kNoHandle) ::CloseHandle(HandleOf(handle_));
}

void FileWriter::WriteToSystem(const std::uint8_t* data, std::size_t size) {
  WriteAll(HandleOf(handle_), data, size, path_);
}

void FileWriter::SyncAndClose() {
  Flush();
  if (!::FlushFileBuffers(HandleOf(handle_))) ThrowFileError("can't write", path_, ::GetLastError());
  Close();
}

void FileWriter::Close() {
  if (handle_ == kNoHandle) return;
  Flush();
  HANDLE handle = HandleOf(handle_);
  handle_ = kNoHandle;
  if (!::CloseHandle(handle)) ThrowFileError("can't write", path_, ::GetLastError());
}

void MoveFile(const std::string& from, const std::string& to, bool replace) {
  if (!::MoveFileExW(ExtendedPath(from).c_str(), ExtendedPath(to).c_str(),
                     MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0)))
    ThrowFileError("can't move " + from + " to", to, ::GetLastError());
}

void SyncFolder(const std::string&) {}

void ClearBlockingAttributes(const std::string& path) {
  constexpr DWORD kBlocking = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  const std::wstring wide = ExtendedPath(path);
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = ::GetLastError();
    if (IsMissing(error)) return;
    ThrowFileError("can't look at", path, error);
  }
  if ((attributes & kBlocking) == 0) return;
  // Opened as the entry itself, so a link's target keeps its attributes.
  HANDLE handle =
      ::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    ThrowFileError("can't change the attributes of", path, ::GetLastError());
  FILE_BASIC_INFO info{};
  BOOL changed = ::GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info);
  if (changed) {
    info.FileAttributes &= ~kBlocking;
    // Times of 0 are left as they are.
    info.CreationTime.QuadPart = info.LastAccessTime.QuadPart = 0;
    info.LastWriteTime.QuadPart = info.ChangeTime.QuadPart = 0;
    if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    changed = ::SetFileInformationByHandle(handle, FileBasicInfo, &info, sizeof info);
  }
  DWORD error = ::GetLastError();
  ::CloseHandle(handle);
  if (!changed) ThrowFileError("can't change the attributes of", path, error);
}

void DeleteFile(const std::string& path) {
  std::wstring file = ExtendedPath(path);
  DWORD error = DeleteNow(file, false, FolderOf(file));
  if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
    ThrowFileError("can't delete", path, error);
}

void CreateFolders(const std::string& path) {
  std::wstring full = Widen(FullPath(path));
  while (!full.empty() && IsSeparator(full.back())) full.pop_back();
  // Each missing folder from the top down; the drive or share itself is never made.
  std::size_t start = full.size() >= 2 && full[1] == L':' ? 3 : 0;
  if (full.rfind(L"\\\\", 0) == 0) {
    start = full.find(L'\\', 2);
    start = start == std::wstring::npos ? full.size() : full.find(L'\\', start + 1);
    if (start == std::wstring::npos) start = full.size();
  }
  for (std::size_t cut = full.find(L'\\', start);; cut = full.find(L'\\', cut + 1)) {
    std::wstring part = ExtendedForm(full.substr(0, cut));
    if (!part.empty() && !::CreateDirectoryW(part.c_str(), nullptr)) {
      DWORD error = ::GetLastError();
      DWORD attributes = ::GetFileAttributesW(part.c_str());
      bool isFolder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      if (!isFolder)
        ThrowFileError("can't create the folder", path,
                       error == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : error);
    }
    if (cut == std::wstring::npos) break;
  }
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

std::vector<std::string> ListFilesRecursively(const std::string& folder) {
  std::wstring shown = Widen(folder);
  while (shown.size() > 1 && IsSeparator(shown.back())) shown.pop_back();
  std::wstring root = FolderForm(ExtendedPath(folder));
  DWORD attributes = ::GetFileAttributesW(root.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    ThrowFileError("can't list the folder", folder, ::GetLastError());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    ThrowFileError("can't list the folder", folder, ERROR_DIRECTORY);
  std::vector<std::string> files;
  ListInto(root, shown, files, folder);
  return files;
}

std::vector<ListedEntry> ListFolderTree(const std::string& folder) {
  std::wstring shown = Widen(folder);
  while (shown.size() > 1 && IsSeparator(shown.back())) shown.pop_back();
  std::wstring root = FolderForm(ExtendedPath(folder));
  FileId id;
  DWORD error = IdentityOf(root, id);
  if (error != ERROR_SUCCESS) ThrowFileError("can't list the folder", folder, error);
  // The folder and those above it that can be told: a link to any is a loop.
  std::vector<FileId> above = {id};
  for (std::filesystem::path at(Widen(FullPath(folder))); at.has_relative_path() && at.parent_path() != at;) {
    at = at.parent_path();
    if (IdentityOf(ExtendedForm(at.wstring()), id) != ERROR_SUCCESS) break;
    above.push_back(id);
  }
  std::vector<ListedEntry> entries;
  ListTreeInto(root, shown, entries, above, folder);
  return entries;
}

std::string FullPath(const std::string& path) {
  if (path.empty()) throw FileError("the path is empty", std::make_error_code(std::errc::invalid_argument));
  if (path.find('\0') != std::string::npos)
    throw FileError("the path holds a NUL character", std::make_error_code(std::errc::invalid_argument));
  std::wstring wide = Widen(path);
  // Runs of separators collapse; the two that open a share name stay.
  std::wstring collapsed;
  for (std::size_t i = 0; i < wide.size(); ++i) {
    wchar_t c = IsSeparator(wide[i]) ? L'\\' : wide[i];
    if (c == L'\\' && i > 1 && !collapsed.empty() && collapsed.back() == L'\\') continue;
    collapsed += c;
  }
  if (collapsed.empty()) collapsed = L".";
  std::optional<std::wstring> full = SystemText([&](wchar_t* buffer, DWORD size) {
    return ::GetFullPathNameW(collapsed.c_str(), size, buffer, nullptr);
  });
  if (!full) ThrowFileError("can't make a full path of", path, ::GetLastError());
  return Narrow(*full);
}

std::string JoinPath(const std::string& left, const std::string& right) {
  if (left.empty() || left.back() == '\\' || left.back() == '/') return left + right;
  return left + kPathSeparator + right;
}

std::string ParentFolder(const std::string& path) {
  return Narrow(std::filesystem::path(Widen(path)).parent_path().wstring());
}

std::string CurrentFolder() {
  std::optional<std::wstring> current =
      SystemText([](wchar_t* buffer, DWORD size) { return ::GetCurrentDirectoryW(size, buffer); });
  if (!current) ThrowFileError("can't read the working folder", ".", ::GetLastError());
  return Narrow(*current);
}

}  // namespace Tessaroy::Launcher
