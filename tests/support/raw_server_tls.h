#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The connections of RawServer, plain or over TLS; for raw_server.cc only.
namespace Tessaroy::Launcher::Testing {

// The server's side of one accepted connection; it owns the socket.
class RawLink {
 public:
  virtual ~RawLink() = default;
  // Bytes read into `buffer`, 0 at the end or on a failure.
  virtual int Read(char* buffer, int size) = 0;
  virtual bool Write(std::string_view bytes) = 0;
  // Closes the connection; `notify`: over TLS with close_notify first.
  virtual void Close(bool notify) = 0;
};

// A plain link on an accepted socket.
std::unique_ptr<RawLink> PlainLink(std::uintptr_t socket);

// Whether TlsSide::Make gives one.
bool ServesTls();

// A server certificate for 127.0.0.1 and its test authority, made afresh;
// none where the build has no TLS for servers.
class TlsSide {
 public:
  static std::unique_ptr<TlsSide> Make(const std::string& authorityFile);
  virtual ~TlsSide() = default;
  // A link over TLS on an accepted socket, after the handshake, or none.
  virtual std::unique_ptr<RawLink> Accept(std::uintptr_t socket) = 0;
};

}  // namespace Tessaroy::Launcher::Testing
