/*
 * Builds a FileError from a GetLastError() value, with the system's text and a matching error
 * code.
 */
#include "platform/file_errors.h"
#include "platform/utf16.h"

namespace Tessaroy::Launcher {

void ThrowFileError(const std::string& what, const std::string& path, unsigned long error) {
  throw FileError(what + " " + path + ": " + WindowsErrorText(error), FileErrorCode(error));
}

}  // namespace Tessaroy::Launcher
