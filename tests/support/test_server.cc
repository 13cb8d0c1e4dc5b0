#include "tests/support/test_server.h"

#include <httplib.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

namespace Tessaroy::Launcher::Testing {
namespace {

// httplib adds these to the request's headers; the client never sent them.
bool IsAddedByServer(const std::string& name) {
  // Compared without regard to case, as header names are.
  for (const char* added : {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"})
    if (::strcasecmp(name.c_str(), added) == 0) return true;
  return false;
}

// None for a missing file, a folder or one that can't be opened, which becomes a 404. An empty
// file gives an empty string and is served with 200.
std::optional<std::string> ReadFile(const std::filesystem::path& path) {
  std::error_code code;
  if (!std::filesystem::is_regular_file(path, code)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Looks at whole path parts: "/a/../b" has a part "..", while "/a..b" doesn't.
bool LeavesRoot(const std::string& urlPath) {
  for (const auto& part : std::filesystem::path(urlPath))
    if (part == "..") return true;
  return false;
}

// httplib's own pool, counting the connections handed to it: one task for
// each accepted connection, which serves all of that connection's requests.
class CountingPool : public httplib::TaskQueue {
 public:
  CountingPool(std::size_t threads, std::atomic<int>& accepted) : pool_(threads), accepted_(accepted) {}
  void enqueue(std::function<void()> task) override {
    // Counted before the task is queued, so a request being handled has its connection in the
    // count already.
    ++accepted_;
    pool_.enqueue(std::move(task));
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
  std::atomic<int>& accepted_;
};

// Kept connections each hold a thread while idle, and stalled requests
// until a reset; enough for every client of a test at once.
constexpr std::size_t kServerThreads = 64;

}  // namespace

// Lives behind a unique_ptr, so the raw pointers held by the server's callbacks stay valid.
// `Mutex` guards the members declared after it. Root and Port are set before the listener starts
// and don't change again; the two atomics are used without the lock.
struct TestServer::State {
  std::string Root;
  httplib::Server Server;
  std::thread Listener;
  std::atomic<bool> ListenerEnded = false;
  std::atomic<int> Accepted = 0;
  int Port = 0;

  mutable std::mutex Mutex;
  // Told of every arrival, release and reset, and of the stop.
  mutable std::condition_variable Changed;
  bool Stopped = false;
  std::map<std::string, int> Statuses;
  std::map<std::string, int> Failures;
  std::map<std::string, std::chrono::milliseconds> Delays;
  std::map<std::string, std::string> Redirects;
  std::map<std::string, bool> Drops;
  std::set<std::string> Holds;
  std::map<std::string, int> Stalls;
  // Counts resets, so that a stalled request can tell one that came after it.
  int Resets = 0;
  std::map<std::string, std::function<void()>> Actions;
  std::vector<std::string> Requests;
  std::map<std::string, std::vector<std::string>> Headers;

  void Handle(const httplib::Request& request, httplib::Response& response);
};

void TestServer::State::Handle(const httplib::Request& request, httplib::Response& response) {
  const std::string& path = request.path;
  std::unique_lock lock(Mutex);
  Requests.push_back(path);
  auto& headers = Headers[path];
  // Keeps the headers of the latest request for the path only.
  headers.clear();
  for (const auto& [name, value] : request.headers)
    if (!IsAddedByServer(name)) headers.push_back(name + ": " + value);
  // extract takes the action out under the lock, so it runs once even when two requests arrive
  // together. It runs unlocked because it may call this server's own methods, which take the same
  // mutex.
  if (auto action = Actions.extract(path)) {
    lock.unlock();
    action.mapped()();
    lock.lock();
  }
  // Comes before the waits below, so AwaitRequests can return while the request it waited for is
  // still held or stalled.
  Changed.notify_all();

  // Holds and delays end early when the server stops, so a destructor never waits them out.
  Changed.wait(lock, [&] { return Stopped || !Holds.contains(path); });
  // Only the stop cuts a delay short; a reset leaves one already under way to run its time.
  if (auto delay = Delays.find(path); delay != Delays.end())
    Changed.wait_for(lock, delay->second, [this] { return Stopped; });
  // Stall(path, 2) leaves the first two requests without an answer, and the third goes on to the
  // checks below.
  if (auto stalls = Stalls.find(path); stalls != Stalls.end() && stalls->second > 0) {
    --stalls->second;
    // No answer: the client gives up first. A reset or the stop ends the
    // wait, so that no thread waits for ever.
    const int resets = Resets;
    // Compares counts instead of testing a flag: a stall begun at 3 ends when the count becomes 4,
    // while one begun at 4 waits for the next reset.
    Changed.wait(lock, [&] { return Stopped || Resets != resets; });
    response.status = 503;
    return;
  }
  if (auto status = Statuses.find(path); status != Statuses.end()) {
    response.status = status->second;
    if (Drops.contains(path)) {
      // An error page that announces a body and breaks off before it.
      response.set_content_provider(1000, "text/plain",
                                    [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    }
    return;
  }
  // FailTimes(path, 2) answers 503 twice, then lets requests through to the redirect and the file.
  if (auto failures = Failures.find(path); failures != Failures.end() && failures->second > 0) {
    --failures->second;
    response.status = 503;
    return;
  }
  if (auto redirect = Redirects.find(path); redirect != Redirects.end()) {
    response.set_redirect(redirect->second, 302);
    return;
  }
  // Copied while locked, since Drops may change once the mutex is released.
  bool drop = Drops.contains(path);
  lock.unlock();

  std::optional<std::string> body;
  // The leading slash has to go: joining an absolute path to Root would replace Root.
  // "/client/manifest" becomes "client/manifest" below it.
  if (!LeavesRoot(path))
    body = ReadFile(std::filesystem::path(Root) / std::filesystem::path(path).relative_path());
  if (!body) {
    response.status = 404;
    return;
  }
  response.status = 200;
  if (!drop) {
    response.set_content(*body, "application/octet-stream");
    return;
  }
  // Announce the whole length, send half of it, then give up: the server closes the connection.
  auto shared = std::make_shared<std::string>(std::move(*body));
  // httplib calls this after Handle has returned, so the lambda shares ownership of the body.
  response.set_content_provider(shared->size(), "application/octet-stream",
                                [shared](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                  // For a body of 10 bytes, the first call writes bytes 0 to 4,
                                  // and returning false then breaks the answer off with 5 still
                                  // owed.
                                  std::size_t half = shared->size() / 2;
                                  if (offset < half) sink.write(shared->data() + offset, half - offset);
                                  return false;
                                });
}

TestServer::TestServer(std::string root, std::chrono::seconds keepIdle) : state_(std::make_unique<State>()) {
  state_->Root = std::move(root);
  // httplib calls this when it starts to listen and deletes the pool itself afterwards.
  state_->Server.new_task_queue = [state = state_.get()] {
    return new CountingPool(kServerThreads, state->Accepted);
  };
  // Lifts the limit on requests for one connection, so the server doesn't force a reconnect that
  // would blur AcceptedConnections.
  state_->Server.set_keep_alive_max_count(std::numeric_limits<int>::max());
  state_->Server.set_keep_alive_timeout(static_cast<time_t>(keepIdle.count()));
  state_->Server.Get(".*",
                     [state = state_.get()](const httplib::Request& request, httplib::Response& response) {
                       state->Handle(request, response);
                     });
  // Bound before the thread starts, so Port and Url are right as soon as the constructor returns.
  state_->Port = state_->Server.bind_to_any_port("127.0.0.1");
  if (state_->Port <= 0) throw std::runtime_error("the test server can't bind a port on 127.0.0.1");
  state_->Listener = std::thread([state = state_.get()] {
    state->Server.listen_after_bind();
    // Lets the constructor's wait end even if listening fails at once; is_running alone would then
    // never become true.
    state->ListenerEnded = true;
  });
  // stop() only works once the listener runs, so the destructor needs this.
  while (!state_->Server.is_running() && !state_->ListenerEnded)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestServer::~TestServer() {
  {
    // Set under the lock, so a handler can't check `Stopped`, miss the change and then sleep
    // through the notice.
    std::lock_guard lock(state_->Mutex);
    state_->Stopped = true;
  }
  state_->Changed.notify_all();
  // The handlers were woken first: one still held or stalled would keep its pool thread busy, and
  // the join below would not return.
  state_->Server.stop();
  state_->Listener.join();
}

int TestServer::Port() const { return state_->Port; }

std::string TestServer::Url() const { return "http://127.0.0.1:" + std::to_string(state_->Port) + "/"; }

// Stays in force until Reset. As with the other settings, `path` must equal the request's path,
// leading slash included.
void TestServer::AnswerStatus(const std::string& path, int status) {
  std::lock_guard lock(state_->Mutex);
  state_->Statuses[path] = status;
}

void TestServer::FailTimes(const std::string& path, int times) {
  std::lock_guard lock(state_->Mutex);
  state_->Failures[path] = times;
}

void TestServer::DropMidBody(const std::string& path) {
  std::lock_guard lock(state_->Mutex);
  state_->Drops[path] = true;
}

void TestServer::Delay(const std::string& path, std::chrono::milliseconds delay) {
  std::lock_guard lock(state_->Mutex);
  state_->Delays[path] = delay;
}

// Runs once, on the thread that handles the next request for the path. A second call before that
// request replaces the first action.
void TestServer::BeforeServing(const std::string& path, std::function<void()> action) {
  std::lock_guard lock(state_->Mutex);
  state_->Actions[path] = std::move(action);
}

void TestServer::Redirect(const std::string& from, const std::string& to) {
  std::lock_guard lock(state_->Mutex);
  state_->Redirects[from] = to;
}

// Applies to later requests for the path as well as the next, until Release or Reset.
void TestServer::Hold(const std::string& path) {
  std::lock_guard lock(state_->Mutex);
  state_->Holds.insert(path);
}

// Lets go of every request held for the path at once.
void TestServer::Release(const std::string& path) {
  {
    std::lock_guard lock(state_->Mutex);
    state_->Holds.erase(path);
  }
  state_->Changed.notify_all();
}

void TestServer::Stall(const std::string& path, int times) {
  std::lock_guard lock(state_->Mutex);
  state_->Stalls[path] = times;
}

// Clears the settings but keeps the recorded requests and headers. Emptying Holds frees held
// requests, and raising Resets frees stalled ones.
void TestServer::Reset() {
  {
    std::lock_guard lock(state_->Mutex);
    state_->Statuses.clear();
    state_->Failures.clear();
    state_->Delays.clear();
    state_->Redirects.clear();
    state_->Drops.clear();
    state_->Holds.clear();
    state_->Stalls.clear();
    state_->Actions.clear();
    ++state_->Resets;
  }
  state_->Changed.notify_all();
}

// Counts requests since the start or the last ClearRequests, so `count` is a total and not a
// number of new ones. False when a minute passes first.
bool TestServer::AwaitRequests(const std::string& path, int count) const {
  std::unique_lock lock(state_->Mutex);
  return state_->Changed.wait_for(lock, std::chrono::minutes(1), [&] {
    return std::count(state_->Requests.begin(), state_->Requests.end(), path) >= count;
  });
}

std::vector<std::string> TestServer::Requests() const {
  std::lock_guard lock(state_->Mutex);
  return state_->Requests;
}

int TestServer::RequestCount(const std::string& path) const {
  std::lock_guard lock(state_->Mutex);
  int count = 0;
  for (const auto& request : state_->Requests) count += request == path;
  return count;
}

std::vector<std::string> TestServer::LastHeaders(const std::string& path) const {
  std::lock_guard lock(state_->Mutex);
  auto found = state_->Headers.find(path);
  // A path not requested since the last clearing gives an empty list.
  return found == state_->Headers.end() ? std::vector<std::string>() : found->second;
}

// Leaves the connection count alone; a test that wants the connections of one step compares
// AcceptedConnections before and after it.
void TestServer::ClearRequests() {
  std::lock_guard lock(state_->Mutex);
  state_->Requests.clear();
  state_->Headers.clear();
}

int TestServer::AcceptedConnections() const { return state_->Accepted.load(); }

}  // namespace Tessaroy::Launcher::Testing
