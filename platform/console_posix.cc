#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/console.h"
#include "platform/errors.h"

namespace Tessaroy::Launcher {
namespace {

// Straight to the descriptor: a failed write leaves nothing buffered behind
// to turn up in a later one.
void Write(int fd, const char* streamName, const std::string& text) {
  const char* at = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t put = ::write(fd, at, left);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      const int error = put < 0 ? errno : EIO;
      throw PlatformError(std::string("can't write to ") + streamName + ": " + std::strerror(error));
    }
    at += put;
    left -= static_cast<std::size_t>(put);
  }
}

}  // namespace

void PrepareConsole() {
  // A reader that has gone away must make a write fail, not end the process
  // silently wherever it is. Started programs get the default back.
  ::signal(SIGPIPE, SIG_IGN);
}

void SetConsoleTitle(const std::string& title) {
  // Only a terminal understands the title sequence; pipes and files get nothing.
  if (::isatty(STDOUT_FILENO)) Write(STDOUT_FILENO, "standard output", "\033]0;" + title + "\007");
}

void WriteLine(const std::string& line) { Write(STDOUT_FILENO, "standard output", line + "\n"); }

void WritePartial(const std::string& text) { Write(STDOUT_FILENO, "standard output", text); }

void WriteErrorLine(const std::string& line) { Write(STDERR_FILENO, "standard error", line + "\n"); }

}  // namespace Tessaroy::Launcher
