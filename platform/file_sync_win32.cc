#include <windows.h>

#include "platform/extended_path.h"
#include "platform/file_errors.h"
#include "platform/file_sync.h"
#include "platform/parallel.h"

namespace Tessaroy::Launcher {
namespace {

// Each flush waits on the disk; several at once let it take them together.
constexpr unsigned kFlushThreads = 16;
// A few files are flushed on the calling thread alone, in their order.
constexpr std::size_t kThreadsFrom = 16;

void SyncOne(const std::string& path) {
  // FlushFileBuffers needs a handle open for writing; the file itself, never
  // a link's target.
  HANDLE handle = ::CreateFileW(ExtendedPath(path).c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) ThrowFileError("can't open", path, ::GetLastError());
  BOOL flushed = ::FlushFileBuffers(handle);
  DWORD error = ::GetLastError();
  ::CloseHandle(handle);
  if (!flushed) ThrowFileError("can't write", path, error);
}

}  // namespace

// FlushFileBuffers always waits; the system's lazy writer starts soon enough.
void StartWritingBack(const std::string&) {}

void SyncFiles(const std::vector<std::string>& paths) {
  ForEachInParallel(paths.size(), paths.size() >= kThreadsFrom ? kFlushThreads : 1,
                    [&](std::size_t i) { SyncOne(paths[i]); });
}

}  // namespace Tessaroy::Launcher
