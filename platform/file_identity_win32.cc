#include <windows.h>

#include "platform/errors.h"
#include "platform/extended_path.h"
#include "platform/file.h"
#include "platform/utf16.h"

namespace Tessaroy::Launcher {
namespace {

// FILETIME counts 100 ns units from 1601-01-01.
constexpr std::int64_t kFileTimeEpochTicks = 504'911'232'000'000'000;

std::int64_t ToTicks(std::uint32_t low, std::uint32_t high) {
  return kFileTimeEpochTicks + static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
}

[[noreturn]] void ThrowFileError(const std::string& what, const std::string& path, DWORD error) {
  throw FileError(what + " " + path + ": " + WindowsErrorText(error), FileErrorCode(error));
}

FileIdentity IdentityIn(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

struct OwnedHandle {
  HANDLE Value;
  ~OwnedHandle() { ::CloseHandle(Value); }
};

}  // namespace

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  // Attributes only, shared every way, folders too: nothing that another
  // program holds open keeps this from looking.
  HANDLE handle = ::CreateFileW(ExtendedPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
        error == ERROR_DIRECTORY)
      return std::nullopt;
    ThrowFileError("can't look at", path, error);
  }
  OwnedHandle owned{handle};
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) ThrowFileError("can't look at", path, ::GetLastError());
  return IdentityIn(info);
}

FileStamp FileReader::Stamp() const {
  HANDLE handle = reinterpret_cast<HANDLE>(handle_);
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO basic;
  if (!::GetFileInformationByHandle(handle, &info) ||
      !::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
    ThrowFileError("can't look at", path_, ::GetLastError());
  return {
      IdentityIn(info),
      static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow),
      ToTicks(info.ftLastWriteTime.dwLowDateTime, info.ftLastWriteTime.dwHighDateTime),
      kFileTimeEpochTicks + static_cast<std::int64_t>(basic.ChangeTime.QuadPart)};
}

}  // namespace Tessaroy::Launcher
