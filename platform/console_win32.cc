#include <windows.h>
// Our functions of these names are not the system's ANSI/wide pairs.
#undef SetConsoleTitle

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "platform/errors.h"
#include "platform/utf16.h"

namespace Tessaroy::Launcher {
namespace {

// A console shows UTF-16 as it is; a pipe or a file gets the UTF-8 bytes.
void Write(FILE* stream, DWORD handleName, const char* streamName, const std::string& text) {
  std::fflush(stream);
  HANDLE handle = ::GetStdHandle(handleName);
  DWORD mode = 0;
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode)) {
    std::wstring wide = Widen(text);
    DWORD written = 0;
    if (::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr)) return;
  }
  ::SetLastError(ERROR_SUCCESS);
  if (std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0) return;
  // The C runtime keeps the system's reason, which says more than errno.
  const DWORD error = ::GetLastError();
  const std::string why = error != ERROR_SUCCESS ? WindowsErrorText(error) : std::strerror(errno);
  // A later write is tried afresh.
  std::clearerr(stream);
  throw PlatformError(std::string("can't write to ") + streamName + ": " + why);
}

}  // namespace

void PrepareConsole() {}

void SetConsoleTitle(const std::string& title) {
  // Without a console (output redirected, started detached) there is no
  // title to set, and that is no reason to stop.
  ::SetConsoleTitleW(Widen(title).c_str());
}

void WriteLine(const std::string& line) { Write(stdout, STD_OUTPUT_HANDLE, "standard output", line + "\n"); }

void WritePartial(const std::string& text) { Write(stdout, STD_OUTPUT_HANDLE, "standard output", text); }

void WriteErrorLine(const std::string& line) {
  Write(stderr, STD_ERROR_HANDLE, "standard error", line + "\n");
}

}  // namespace Tessaroy::Launcher
