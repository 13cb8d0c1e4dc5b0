#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace Tessaroy::Launcher {

// Calls `tick` on a thread of its own: once at construction, then again each
// time `interval` has passed since the previous call began, until Stop().
// Stop() waits for a call already begun; no call starts after it returns.
// `tick` must not throw. The timer is owned by the thread that made it;
// only that thread calls Stop() or destroys it.
class PeriodicTimer {
 public:
  PeriodicTimer(std::chrono::milliseconds interval, std::function<void()> tick);
  ~PeriodicTimer();
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;

  void Stop();

 private:
  void Run();

  std::chrono::milliseconds interval_;
  std::function<void()> tick_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace Tessaroy::Launcher
