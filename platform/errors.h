#pragma once

#include <exception>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace Tessaroy::Launcher {

// Every error carries the finished one-line message that the user sees.
// Callers tell the kinds apart by type; nothing inspects the text.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Integrity problems and refusals: bad signatures, damaged chunks, paths
// outside the install folder, bodies over their limit.
class InvalidDataError : public Error {
 public:
  using Error::Error;
};

// JSON that cannot be read into a record; the message names the value's
// path, line and byte position.
class MalformedJsonError : public Error {
 public:
  using Error::Error;
};

// No response, or a response whose status lies outside 200 to 299.
class HttpRequestError : public Error {
 public:
  HttpRequestError(const std::string& message, std::optional<int> status) : Error(message), status_(status) {}
  std::optional<int> Status() const { return status_; }

 private:
  std::optional<int> status_;
};

// A request that ran past its whole-request time-out.
class TimeoutError : public Error {
 public:
  using Error::Error;
};

// A URL scheme that the HTTP client cannot use.
class NotSupportedError : public Error {
 public:
  using Error::Error;
};

// A server text that is not an absolute URL.
class InvalidUrlError : public Error {
 public:
  using Error::Error;
};

// A failure reported by the operating system for a file or folder; the
// message names the path. `Code()` lets callers tell "not found" or
// "access denied" from other failures.
class FileError : public Error {
 public:
  FileError(const std::string& message, std::error_code code) : Error(message), code_(code) {}
  std::error_code Code() const { return code_; }

 private:
  std::error_code code_;
};

// Any other failure of the operating system or of a platform library
// (starting a process, a cryptographic refusal, a decompressor failure).
class PlatformError : public Error {
 public:
  using Error::Error;
};

// The message to show for any error that ends a run: lack of memory is
// named in words, not by the standard library's type name.
inline std::string MessageOf(const std::exception& error) {
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return "not enough memory";
  return error.what();
}

}  // namespace Tessaroy::Launcher
