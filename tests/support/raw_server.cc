#include "tests/support/raw_server.h"

// The sockets of either system, and Windows' socket start-up.
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/raw_server_tls.h"

// Windows raises no signal for a closed connection.
#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0
#endif

namespace Tessaroy::Launcher::Testing {
namespace {

void CloseSocket(socket_t socket) {
#ifdef _WIN32
  ::closesocket(socket);
#else
  ::close(socket);
#endif
}

class Plain : public RawLink {
 public:
  explicit Plain(socket_t socket) : socket_(socket) {}
  ~Plain() override { Close(true); }
  int Read(char* buffer, int size) override {
    auto got = ::recv(socket_, buffer, size, 0);
    return got > 0 ? static_cast<int>(got) : 0;
  }
  bool Write(std::string_view bytes) override {
    while (!bytes.empty()) {
      auto sent = ::send(socket_, bytes.data(), static_cast<int>(bytes.size()), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }
  void Close(bool) override {
    if (socket_ == INVALID_SOCKET) return;
    CloseSocket(socket_);
    socket_ = INVALID_SOCKET;
  }

 private:
  socket_t socket_;
};

}  // namespace

std::unique_ptr<RawLink> PlainLink(std::uintptr_t socket) {
  return std::make_unique<Plain>(static_cast<socket_t>(socket));
}

struct RawServer::State {
  Script Run;
  std::unique_ptr<TlsSide> Tls;
  socket_t Listener = INVALID_SOCKET;
  int Port = 0;
  std::atomic<bool> Stopping = false;
  std::atomic<int> Requests = 0;
  std::thread Acceptor;
  std::mutex Lock;
  std::vector<std::thread> Scripts;

  void Start() {
    Listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (Listener == INVALID_SOCKET || ::bind(Listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(Listener, 16) != 0 ||
        ::getsockname(Listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("the raw test server can't listen");
    Port = ntohs(address.sin_port);
    Acceptor = std::thread([this] { Accept(); });
  }

  void Accept() {
    for (;;) {
      socket_t socket = ::accept(Listener, nullptr, nullptr);
      if (socket == INVALID_SOCKET || Stopping) {
        if (socket != INVALID_SOCKET) CloseSocket(socket);
        return;
      }
      std::lock_guard lock(Lock);
      Scripts.emplace_back([this, socket] { Serve(static_cast<std::uintptr_t>(socket)); });
    }
  }

  void Serve(std::uintptr_t socket) {
    std::unique_ptr<RawLink> link = Tls ? Tls->Accept(socket) : PlainLink(socket);
    if (!link) return;
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      int got = link->Read(buffer, sizeof buffer);
      if (got == 0) return;
      head.append(buffer, static_cast<std::size_t>(got));
    }
    ++Requests;
    struct Open : Connection {
      RawLink& Link;
      const std::atomic<bool>& Stopping;
      bool Ended = false;
      Open(RawLink& link, const std::atomic<bool>& stopping) : Link(link), Stopping(stopping) {}
      bool Send(std::string_view bytes) override { return !Stopping && !Ended && Link.Write(bytes); }
      void Cut() override {
        Ended = true;
        Link.Close(false);
      }
    } connection(*link, Stopping);
    Run(connection);
    link->Close(true);
  }

  ~State() {
    Stopping = true;
    if (Listener != INVALID_SOCKET) {
      // Wakes the blocked accept on either system.
      ::shutdown(Listener, 2);
      CloseSocket(Listener);
    }
    if (Acceptor.joinable()) Acceptor.join();
    for (auto& script : Scripts) script.join();
  }
};

RawServer::RawServer(Script script) : state_(std::make_unique<State>()) {
  state_->Run = std::move(script);
  state_->Start();
}

RawServer::RawServer(Script script, const std::string& authorityFile) : state_(std::make_unique<State>()) {
  state_->Run = std::move(script);
  state_->Tls = TlsSide::Make(authorityFile);
  if (!state_->Tls) throw std::runtime_error("this build serves no TLS");
  state_->Start();
}

RawServer::~RawServer() = default;

bool RawServer::CanServeTls() { return ServesTls(); }

std::string RawServer::Url() const {
  return std::string(state_->Tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(state_->Port) + "/";
}

int RawServer::Requests() const { return state_->Requests; }

}  // namespace Tessaroy::Launcher::Testing
