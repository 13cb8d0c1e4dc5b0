#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "platform/console.h"

namespace Tessaroy::Launcher {

void SetConsoleTitle(const std::string& title) {
  // Only a terminal understands the title sequence; pipes and files get nothing.
  if (::isatty(STDOUT_FILENO)) {
    std::fputs(("\033]0;" + title + "\007").c_str(), stdout);
    std::fflush(stdout);
  }
}

void WriteLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void WritePartial(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void WriteErrorLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

std::optional<std::string> ReadLine() {
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace Tessaroy::Launcher
