#pragma once

#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace Tessaroy::Launcher::Testing {

// A real HTTP/1.1 server on 127.0.0.1 with a free port, serving the files
// under `root` (the URL path "/a/b" is root + "/a/b"), able to misbehave on
// demand. Thread-safe; stops when destroyed. It keeps a connection open for
// any number of requests, and closes it, without a word, once it has been
// idle for `keepIdle` (whole seconds).
class TestServer {
 public:
  explicit TestServer(std::string root, std::chrono::seconds keepIdle = std::chrono::seconds(5));
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int Port() const;
  // "http://127.0.0.1:<port>/"
  std::string Url() const;

  // Misbehaviour, by URL path (such as "/client/manifest.sig"):
  void AnswerStatus(const std::string& path, int status);  // always this status, empty body
  void FailTimes(const std::string& path, int times);      // 503 that many times, then serve
  void DropMidBody(const std::string& path);               // send half the body, then close
                                                           // (with AnswerStatus: an error page cut short)
  void Delay(const std::string& path, std::chrono::milliseconds delay);  // before the headers
  void Redirect(const std::string& from, const std::string& to);         // 302 to `to` (a path or URL)
  // Held before the headers until Release, which answers the held requests
  // and later ones at once.
  void Hold(const std::string& path);
  void Release(const std::string& path);
  // No answer to the first `times` requests until Reset, so that the client
  // runs into its time-out; later ones are served.
  void Stall(const std::string& path, int times = std::numeric_limits<int>::max());
  void Reset();  // forget all misbehaviour, answering held and stalled requests
  // Runs `action` once, on the server's thread, when `path` is first asked
  // for and before it is answered: something the test does mid-run.
  void BeforeServing(const std::string& path, std::function<void()> action);

  // Waits until `count` requests to `path` have arrived. False, as a test
  // failure, when they have not within a minute.
  bool AwaitRequests(const std::string& path, int count) const;

  // Every request so far, as URL paths in arrival order.
  std::vector<std::string> Requests() const;
  int RequestCount(const std::string& path) const;
  // Every request header of the latest request to `path` ("Name: value").
  std::vector<std::string> LastHeaders(const std::string& path) const;
  void ClearRequests();
  // Connections accepted since the server started.
  int AcceptedConnections() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace Tessaroy::Launcher::Testing
