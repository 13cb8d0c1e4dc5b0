#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/extended_path.h"
#include "platform/file.h"
#include "platform/file_system_win32.h"

namespace Tessaroy::Launcher {
namespace {

// The shared walk, raising FileError (naming `shownPath`) when the listing fails.
template <class Take>
void ListEntries(const std::wstring& folder, const std::string& shownPath, Take take) {
  if (DWORD error = ForEachEntry(folder, take); error != ERROR_SUCCESS)
    ThrowFileError("can't list the folder", shownPath, error);
}

// `folder` in extended form for the system, `shown` as the caller gave it.
void ListInto(const std::wstring& folder, const std::wstring& shown, std::vector<std::string>& files,
              const std::string& shownPath) {
  std::vector<std::wstring> folders;
  ListEntries(folder, shownPath, [&](const std::wstring& name, DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) folders.push_back(name);
    } else {
      files.push_back(Narrow(Child(shown, name)));
    }
  });
  for (const std::wstring& name : folders)
    ListInto(Child(folder, name), Child(shown, name), files, shownPath);
}

// Opens what the path (in extended form) leads to, links followed; the error
// when that fails.
DWORD IdentityOf(const std::wstring& path, FileIdentity& id) {
  HANDLE handle = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return ::GetLastError();
  Handle owned(handle);
  BY_HANDLE_FILE_INFORMATION info{};
  DWORD error = ::GetFileInformationByHandle(handle, &info) ? ERROR_SUCCESS : ::GetLastError();
  id = IdentityIn(info);
  return error;
}

// Lists `folder` (extended form; `shown` as the caller gave it) into
// `entries`, following links; `above` holds the identities of the folders
// that hold it, so that a link back is a loop.
void ListTreeInto(const std::wstring& folder, const std::wstring& shown, std::vector<ListedEntry>& entries,
                  std::vector<FileIdentity>& above, const std::string& shownPath) {
  std::vector<std::pair<std::wstring, FileIdentity>> folders;
  ListEntries(folder, shownPath, [&](const std::wstring& name, DWORD attributes) {
    std::wstring child = Child(folder, name);
    std::string listed = Narrow(Child(shown, name));
    bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    bool isFolder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!link && !isFolder) {
      entries.push_back({listed, ListedKind::File});
      return;
    }
    FileIdentity id;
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

// The length of the drive or share root that the full path `full` begins
// with, its separator included, as in "C:\", "\\server\share\", "\\?\C:\",
// "\\?\UNC\server\share\" and "\\?\Volume{...}\"; all of it when it is
// no more than that.
std::size_t RootLength(const std::wstring& full) {
  // Where `segments` more names end, from `from` on.
  auto past = [&](std::size_t from, int segments) {
    for (; segments > 0; --segments) {
      from = full.find(L'\\', from);
      if (from == std::wstring::npos) return full.size();
      ++from;
    }
    return from;
  };
  if (full.starts_with(L"\\\\?\\UNC\\")) return past(8, 2);
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return past(4, 1);
  if (full.starts_with(L"\\\\")) return past(2, 2);
  if (full.size() >= 2 && full[1] == L':') return std::min<std::size_t>(full.size(), 3);
  return 0;
}

}  // namespace

void CreateFolders(const std::string& path) {
  std::wstring full = Widen(FullPath(path));
  while (!full.empty() && IsSeparator(full.back())) full.pop_back();
  // Each missing folder from the top down; the drive or share itself is
  // never made (Windows refuses to, where Wine says it did).
  const std::size_t start = RootLength(full);
  if (start >= full.size()) return;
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
  FileIdentity id;
  DWORD error = IdentityOf(root, id);
  if (error != ERROR_SUCCESS) ThrowFileError("can't list the folder", folder, error);
  // The folder and those above it that can be told: a link to any is a loop.
  std::vector<FileIdentity> above = {id};
  for (std::filesystem::path at(Widen(FullPath(folder))); at.has_relative_path() && at.parent_path() != at;) {
    at = at.parent_path();
    if (IdentityOf(ExtendedForm(at.wstring()), id) != ERROR_SUCCESS) break;
    above.push_back(id);
  }
  std::vector<ListedEntry> entries;
  ListTreeInto(root, shown, entries, above, folder);
  return entries;
}

}  // namespace Tessaroy::Launcher
