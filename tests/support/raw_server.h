#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace Tessaroy::Launcher::Testing {

// A server of raw sockets on 127.0.0.1 with a free port, for answers that no
// real server gives. Each connection reads one request's head, then runs the
// script, on a thread of its own; the connection closes when the script
// returns (over TLS with close_notify, unless the script cut it). Stops, and
// waits for every script, when destroyed: a script ends once Send fails.
class RawServer {
 public:
  // One connection as a script sees it.
  class Connection {
   public:
    virtual ~Connection() = default;
    // False once the client has gone or the server stops.
    virtual bool Send(std::string_view bytes) = 0;
    // Ends the connection at once, over TLS without close_notify.
    virtual void Cut() = 0;
  };
  using Script = std::function<void(Connection&)>;

  // Plain http.
  explicit RawServer(Script script);
  // https, with a certificate for 127.0.0.1 signed by a test authority whose
  // certificate is written to `authorityFile` (PEM), for SSL_CERT_FILE.
  RawServer(Script script, const std::string& authorityFile);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  // Whether this build can serve https (OpenSSL; not on Windows).
  static bool CanServeTls();

  // "http://127.0.0.1:<port>/", or https.
  std::string Url() const;
  // Requests read so far.
  int Requests() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace Tessaroy::Launcher::Testing
