#include "platform/extended_path.h"
#include "platform/file_mode.h"
#include "platform/file_system_win32.h"

namespace Tessaroy::Launcher {

// Windows keeps no mode but these attributes; the archive attribute stays as
// the new file has it, set, since it tells backups that the content is new.
void CopyFileMode(const std::string& from, const std::string& to) {
  constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  // What a link leads to, as stat reads a mode.
  Handle source(::CreateFileW(ExtendedPath(from).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  const DWORD kept = source.Valid() ? AttributesOf(source.Get()) : INVALID_FILE_ATTRIBUTES;
  if (kept == INVALID_FILE_ATTRIBUTES) ThrowFileError("can't look at", from, ::GetLastError());
  Handle target(OpenEntryAttributes(ExtendedPath(to)));
  const DWORD own = target.Valid() ? AttributesOf(target.Get()) : INVALID_FILE_ATTRIBUTES;
  if (own == INVALID_FILE_ATTRIBUTES || !SetAttributes(target.Get(), (own & ~kKept) | (kept & kKept)))
    ThrowFileError("can't change the attributes of", to, ::GetLastError());
}

// Attributes never keep the owner from reading or running a file.
void CopyLauncherMode(const std::string& from, const std::string& to) { CopyFileMode(from, to); }

// Any file named ".exe" can run.
void MarkExecutable(const std::string&) {}

}  // namespace Tessaroy::Launcher
