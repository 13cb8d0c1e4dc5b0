#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace Tessaroy::Launcher {

// A second thread that runs one job at a time while its owner goes on.
// Wait() returns once the job has ended and rethrows the job's error; the
// job sees everything its owner wrote before Start, and the owner everything
// the job wrote once Wait returns. Only the owning thread calls Start, Wait
// or the destructor, which waits for a running job first.
class SideJob {
 public:
  SideJob();
  ~SideJob();
  SideJob(const SideJob&) = delete;
  SideJob& operator=(const SideJob&) = delete;

  void Start(std::function<void()> job);
  void Wait();

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> job_;
  std::exception_ptr error_;
  bool pending_ = false;
  bool running_ = false;
  bool quitting_ = false;
  std::thread thread_;
};

}  // namespace Tessaroy::Launcher
