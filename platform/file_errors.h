#pragma once

// For the platform's own sources: the one way a failed call on a file or
// folder becomes a FileError.

#include <string>
#include <system_error>

#include "platform/errors.h"

namespace Tessaroy::Launcher {

// Raises FileError "<what> <path>: <the system's reason>" for the system's
// own error number: errno on Linux, GetLastError()'s value on Windows.
[[noreturn]] void ThrowFileError(const std::string& what, const std::string& path, unsigned long error);

// The same for an error that a standard library call reported.
[[noreturn]] inline void ThrowFileError(const std::string& what, const std::string& path,
                                        const std::error_code& code) {
  throw FileError(what + " " + path + ": " + code.message(), code);
}

}  // namespace Tessaroy::Launcher
