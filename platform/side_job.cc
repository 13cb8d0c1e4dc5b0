#include "platform/side_job.h"

#include <utility>

namespace Tessaroy::Launcher {
namespace {

// Waits until `ready`, at first by giving way to other threads rather than
// sleeping: the other side usually answers within a job's length, and waking
// a sleeping thread on a busy machine can take longer than the job.
template <class Ready>
void Await(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, Ready ready) {
  constexpr int kTurns = 2000;
  for (int turn = 0; turn < kTurns && !ready(); ++turn) {
    lock.unlock();
    std::this_thread::yield();
    lock.lock();
  }
  changed.wait(lock, ready);
}

}  // namespace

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
  Await(lock, changed_, [this] { return !pending_ && !running_; });
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

void SideJob::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    Await(lock, changed_, [this] { return pending_ || quitting_; });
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
