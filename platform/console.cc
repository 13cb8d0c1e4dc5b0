/*
 * Reads standard input by lines, dropping one trailing carriage return so CRLF reads like LF.
 */
#include "platform/console.h"

#include <iostream>

namespace Tessaroy::Launcher {

std::optional<std::string> ReadLine() {
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace Tessaroy::Launcher
