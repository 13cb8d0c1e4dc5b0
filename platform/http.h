#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/bytes.h"

namespace Tessaroy::Launcher {

// Where a streamed body goes, on the requesting thread: `Expect` (when set)
// once with the length that the response announces, if it announces one,
// before the first piece; then `Take` with each piece, in order. An error
// raised by either ends the request and reaches the caller unchanged.
struct BodySink {
  std::function<void(std::uint64_t)> Expect;
  std::function<void(ByteView)> Take;
};

// An HTTP/1.1 client for GET requests relative to one base address.
// Safe for concurrent requests from several threads; its settings never change.
// No headers beyond what a request needs (no authorization, also for an
// address with user info), no automatic decompression, redirects followed (at
// most 50, only to http and https), the system's proxy variables, and server
// certificates checked by the system's rules (on Linux, SSL_CERT_FILE and
// SSL_CERT_DIR name other trusted certificates, as for OpenSSL's own tools).
// Connections are kept alive and reused by later requests; one that the
// server closed in between is replaced without the caller noticing.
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
  // The body is held in room that never grows past `maxBytes`.
  Bytes GetBytes(const std::string& relativePath, std::size_t maxBytes) const;
  std::string GetText(const std::string& relativePath, std::size_t maxBytes) const;
  // The same request, with the body handed to `sink` piece by piece as it
  // arrives, never more than `maxBytes` in all; the same errors.
  void Get(const std::string& relativePath, std::size_t maxBytes, const BodySink& sink) const;

 private:
  struct Session;
  std::string baseAddress_;
  std::chrono::milliseconds timeout_;
  // The platform's handles and kept connections; shared by all requests.
  std::shared_ptr<Session> session_;
};

}  // namespace Tessaroy::Launcher
