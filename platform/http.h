#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/bytes.h"

namespace Tessaroy::Launcher {

// An HTTP/1.1 client for GET requests relative to one base address.
// Safe for concurrent requests from several threads; its settings never change.
// No headers beyond what a request needs, no automatic decompression,
// redirects followed (at most 50, only to http and https), the system's proxy
// variables, and server certificates checked by the system's rules.
class HttpClient {
 public:
  static constexpr std::chrono::seconds kTimeout{600};

  // `baseAddress` must be an absolute URL; it should end in "/" so that
  // relative paths keep its path (RFC 3986 resolution). Raises InvalidUrlError.
  explicit HttpClient(const std::string& baseAddress, std::chrono::milliseconds timeout = kTimeout);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // The body of a 2xx response to GET `relativePath`. Raises HttpRequestError
  // (with the status when there was a response), TimeoutError when the whole
  // request runs past the time-out, NotSupportedError for a scheme other than
  // http and https, and InvalidDataError as soon as the body passes `maxBytes`.
  Bytes GetBytes(const std::string& relativePath, std::size_t maxBytes) const;
  std::string GetText(const std::string& relativePath, std::size_t maxBytes) const;

  const std::string& BaseAddress() const { return baseAddress_; }

 private:
  struct Session;
  std::string baseAddress_;
  std::chrono::milliseconds timeout_;
  // The platform's connection pool, where it keeps one; shared by all requests.
  std::shared_ptr<const Session> session_;
};

}  // namespace Tessaroy::Launcher
