/*
 * Turns an errno value into a FileError, with a generic-category code that callers can compare
 * with std::errc values.
 */
#include <cstring>

#include "platform/file_errors.h"

namespace Tessaroy::Launcher {

void ThrowFileError(const std::string& what, const std::string& path, unsigned long error) {
  const int number = static_cast<int>(error);
  throw FileError(what + " " + path + ": " + std::strerror(number),
                  std::error_code(number, std::generic_category()));
}

}  // namespace Tessaroy::Launcher
