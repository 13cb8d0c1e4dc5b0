#include <windows.h>
// Our functions of these names are not the system's ANSI/wide pairs.
#undef MoveFile
#undef DeleteFile

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/clock.h"
#include "platform/errors.h"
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

bool IsMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
         error == ERROR_BAD_PATHNAME || error == ERROR_INVALID_DRIVE || error == ERROR_BAD_NETPATH ||
         error == ERROR_BAD_NET_NAME || error == ERROR_DIRECTORY;
}

// Attributes, or none when nothing lies at the path.
bool QueryAttributes(const std::wstring& path, WIN32_FILE_ATTRIBUTE_DATA& data, DWORD& error) {
  if (::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return true;
  error = ::GetLastError();
  return false;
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

void DeleteTree(const std::wstring& folder, const std::string& shownPath) {
  WIN32_FIND_DATAW entry;
  HANDLE find = ::FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch,
                                   nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) ThrowFileError("can't delete the folder", shownPath, error);
  } else {
    DWORD error = ERROR_SUCCESS;
    do {
      std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring child = folder + L"\\" + name;
      bool folderEntry = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      // A link to a folder is removed, never followed.
      if (folderEntry && (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        DeleteTree(child, shownPath);
        continue;
      }
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
        ::SetFileAttributesW(child.c_str(), entry.dwFileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
      BOOL removed = folderEntry ? ::RemoveDirectoryW(child.c_str()) : ::DeleteFileW(child.c_str());
      if (!removed) {
        error = ::GetLastError();
        break;
      }
    } while (::FindNextFileW(find, &entry));
    ::FindClose(find);
    if (error != ERROR_SUCCESS) ThrowFileError("can't delete the folder", shownPath, error);
  }
  if (!::RemoveDirectoryW(folder.c_str()))
    ThrowFileError("can't delete the folder", shownPath, ::GetLastError());
}

// A file or folder as the system knows it, whatever name leads to it.
struct FileId {
  DWORD Volume = 0;
  std::uint64_t Index = 0;
  bool operator==(const FileId&) const = default;
};

// Opens what the path leads to, links followed; the error when that fails.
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

// Lists `folder` into `entries`, following links; `above` holds the
// identities of the folders that hold it, so that a link back is a loop.
void ListInto(const std::wstring& folder, std::vector<ListedEntry>& entries, std::vector<FileId>& above,
              const std::string& shownPath) {
  WIN32_FIND_DATAW entry;
  HANDLE find = ::FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch,
                                   nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return;  // an empty folder
    ThrowFileError("can't list the folder", shownPath, error);
  }
  std::vector<std::pair<std::wstring, FileId>> folders;
  do {
    std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    std::wstring child = folder + L"\\" + name;
    bool link = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    bool isFolder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!link && !isFolder) {
      entries.push_back({Narrow(child), ListedKind::File});
      continue;
    }
    FileId id;
    DWORD opened = IdentityOf(child, id);
    if (opened == ERROR_CANT_RESOLVE_FILENAME) {
      entries.push_back({Narrow(child), ListedKind::LinkLoop});
    } else if (link && IsMissing(opened)) {
      entries.push_back({Narrow(child), ListedKind::DanglingLink});
    } else if (opened != ERROR_SUCCESS) {
      ThrowFileError("can't look at", Narrow(child), opened);
    } else if (!isFolder) {
      entries.push_back({Narrow(child), ListedKind::File});
    } else if (std::find(above.begin(), above.end(), id) != above.end()) {
      entries.push_back({Narrow(child), ListedKind::LinkLoop});
    } else {
      folders.emplace_back(child, id);
    }
  } while (::FindNextFileW(find, &entry));
  DWORD error = ::GetLastError();
  ::FindClose(find);
  if (error != ERROR_NO_MORE_FILES) ThrowFileError("can't list the folder", shownPath, error);
  for (const auto& [child, id] : folders) {
    above.push_back(id);
    ListInto(child, entries, above, shownPath);
    above.pop_back();
  }
}

}  // namespace

FileAttributes QueryFile(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  DWORD error = 0;
  if (!QueryAttributes(Widen(path), data, error)) {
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
  DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool FolderExists(const std::string& path) {
  DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

FileReader::FileReader(const std::string& path, std::size_t bufferSize, bool sequential)
    : path_(path), buffer_(bufferSize) {
  // Other readers are welcome; a writer would change the bytes under us.
  HANDLE handle =
      ::CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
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

FileWriter::FileWriter(const std::string& path, std::size_t bufferSize) : path_(path), buffer_(bufferSize) {
  // Shared with nobody while it is written.
  HANDLE handle = ::CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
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
  if (!::MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0))
    ThrowFileError("can't move " + from + " to", to, ::GetLastError());
}

void DeleteFile(const std::string& path) {
  if (!::DeleteFileW(Widen(path).c_str())) {
    DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
      ThrowFileError("can't delete", path, error);
  }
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
    std::wstring part = full.substr(0, cut);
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
  std::wstring folder = Widen(path);
  while (folder.size() > 1 && IsSeparator(folder.back())) folder.pop_back();
  DWORD attributes = ::GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = ::GetLastError();
    if (IsMissing(error)) return;
    ThrowFileError("can't delete the folder", path, error);
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(folder.c_str())
                                                           : ::DeleteFileW(folder.c_str());
    if (!removed) ThrowFileError("can't delete the folder", path, ::GetLastError());
    return;
  }
  DeleteTree(folder, path);
}

std::vector<std::string> ListFilesRecursively(const std::string& folder) {
  std::wstring root = Widen(folder);
  while (root.size() > 1 && IsSeparator(root.back())) root.pop_back();
  DWORD attributes = ::GetFileAttributesW(root.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    ThrowFileError("can't list the folder", folder, ::GetLastError());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    ThrowFileError("can't list the folder", folder, ERROR_DIRECTORY);
  std::vector<std::string> files;
  for (ListedEntry& entry : ListFolderTree(folder))
    if (entry.Kind == ListedKind::File) files.push_back(std::move(entry.Path));
  return files;
}

std::vector<ListedEntry> ListFolderTree(const std::string& folder) {
  std::wstring root = Widen(folder);
  while (root.size() > 1 && IsSeparator(root.back())) root.pop_back();
  FileId id;
  DWORD error = IdentityOf(root, id);
  if (error != ERROR_SUCCESS) ThrowFileError("can't list the folder", folder, error);
  // The folder and those above it that can be told: a link to any is a loop.
  std::vector<FileId> above = {id};
  for (std::filesystem::path at(root); at.has_relative_path() && at.parent_path() != at;) {
    at = at.parent_path();
    if (IdentityOf(at.wstring(), id) != ERROR_SUCCESS) break;
    above.push_back(id);
  }
  std::vector<ListedEntry> entries;
  ListInto(root, entries, above, folder);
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
  DWORD length = ::GetFullPathNameW(collapsed.c_str(), 0, nullptr, nullptr);
  std::wstring full;
  while (length != 0) {
    full.assign(length, L'\0');
    DWORD written = ::GetFullPathNameW(collapsed.c_str(), length, full.data(), nullptr);
    if (written < length) {
      full.resize(written);
      break;
    }
    length = written;
  }
  if (length == 0) ThrowFileError("can't make a full path of", path, ::GetLastError());
  return Narrow(full);
}

std::string JoinPath(const std::string& left, const std::string& right) {
  if (left.empty() || left.back() == '\\' || left.back() == '/') return left + right;
  return left + kPathSeparator + right;
}

std::string ParentFolder(const std::string& path) {
  return Narrow(std::filesystem::path(Widen(path)).parent_path().wstring());
}

std::string CurrentFolder() {
  DWORD length = ::GetCurrentDirectoryW(0, nullptr);
  std::wstring current;
  while (length != 0) {
    current.assign(length, L'\0');
    DWORD written = ::GetCurrentDirectoryW(length, current.data());
    if (written < length) {
      current.resize(written);
      break;
    }
    length = written;
  }
  if (length == 0) ThrowFileError("can't read the working folder", ".", ::GetLastError());
  return Narrow(current);
}

}  // namespace Tessaroy::Launcher
