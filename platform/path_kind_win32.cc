/*
 * Tells what stands at a path from its attribute bits and removes links by the call that suits
 * their kind. Both functions go through the extended form of the path and take a missing entry as
 * a normal answer; other failures become a FileError with the system's text.
 */
#include <windows.h>

#include "platform/errors.h"
#include "platform/extended_path.h"
#include "platform/path_kind.h"
#include "platform/utf16.h"

namespace Tessaroy::Launcher {
namespace {

[[noreturn]] void ThrowFileError(const std::string& what, DWORD error) {
  throw FileError(what + ": " + WindowsErrorText(error), FileErrorCode(error));
}

// The second code comes when a folder on the way is absent, not just the last name.
bool IsMissing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

}  // namespace

PathKind KindAt(const std::string& path) {
  DWORD attributes = ::GetFileAttributesW(ExtendedPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = ::GetLastError();
    if (IsMissing(error)) return PathKind::Missing;
    ThrowFileError("can't look at " + path, error);
  }
  // This test has to come first: a junction carries the directory bit too and would otherwise pass
  // for a plain folder.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return PathKind::Link;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::Folder;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return PathKind::Other;
  return PathKind::File;
}

void DeleteLink(const std::string& path) {
  const std::wstring wide = ExtendedPath(path);
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = ::GetLastError();
    if (IsMissing(error)) return;
    ThrowFileError("can't delete " + path, error);
  }
  // A link to a folder is a folder entry itself; removing it leaves the target.
  BOOL deleted = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(wide.c_str())
                                                         : ::DeleteFileW(wide.c_str());
  if (!deleted) ThrowFileError("can't delete " + path, ::GetLastError());
}

}  // namespace Tessaroy::Launcher
