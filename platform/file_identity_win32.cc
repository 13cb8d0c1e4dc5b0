/*
 * Looks a file up through an open handle. IdentityOf opens a path briefly for this and gives none
 * when nothing is there; Stamp asks about the handle a FileReader already holds, so a change of
 * name meanwhile can't mislead it.
 */
#include "platform/extended_path.h"
#include "platform/file.h"
#include "platform/file_errors.h"
#include "platform/file_system_win32.h"
#include "platform/ticks_win32.h"

namespace Tessaroy::Launcher {

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  // Attributes only, shared every way, folders too: nothing that another
  // program holds open keeps this from looking.
  HANDLE handle = ::CreateFileW(ExtendedPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = ::GetLastError();
    // A name that Windows can't hold counts as missing too, not as a failure.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
        error == ERROR_DIRECTORY)
      return std::nullopt;
    ThrowFileError("can't look at", path, error);
  }
  // Closes the handle also when the query below raises.
  Handle owned(handle);
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) ThrowFileError("can't look at", path, ::GetLastError());
  return IdentityIn(info);
}

FileStamp FileReader::Stamp() const {
  HANDLE handle = reinterpret_cast<HANDLE>(handle_);
  BY_HANDLE_FILE_INFORMATION info;
  // A second query, since the first structure has no change time.
  FILE_BASIC_INFO basic;
  if (!::GetFileInformationByHandle(handle, &info) ||
      !::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
    ThrowFileError("can't look at", path_, ::GetLastError());
  // Widened before the shift, which 32 bits couldn't take: high 1 and low 5 give 4294967301.
  return {
      IdentityIn(info),
      static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow),
      TicksOf(info.ftLastWriteTime), TicksOf(basic.ChangeTime)};
}

}  // namespace Tessaroy::Launcher
