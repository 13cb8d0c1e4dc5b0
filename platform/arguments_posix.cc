/*
 * Copies the words after the first; an empty argv gives an empty list.
 */
#include "platform/arguments.h"

namespace Tessaroy::Launcher {

std::vector<std::string> OwnArguments(int argc, char** argv) {
  if (argc < 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace Tessaroy::Launcher
