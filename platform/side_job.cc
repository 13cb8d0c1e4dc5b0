#include "platform/side_job.h"

#include <utility>

namespace Tessaroy::Launcher {

SideJob::SideJob() : thread_([this] { Run(); }) {}

SideJob::~SideJob() {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !pending_ && !running_; });
    quitting_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void SideJob::Start(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    job_ = std::move(job);
    error_ = nullptr;
    pending_ = true;
  }
  changed_.notify_all();
}

void SideJob::Wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !pending_ && !running_; });
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

void SideJob::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return pending_ || quitting_; });
    if (quitting_ && !pending_) return;
    std::function<void()> job = std::move(job_);
    pending_ = false;
    running_ = true;
    lock.unlock();
    std::exception_ptr error;
    try {
      job();
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    error_ = error;
    running_ = false;
    changed_.notify_all();
  }
}

}  // namespace Tessaroy::Launcher
