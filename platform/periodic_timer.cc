#include "platform/periodic_timer.h"

#include <utility>

namespace Tessaroy::Launcher {

PeriodicTimer::PeriodicTimer(std::chrono::milliseconds interval, std::function<void()> tick)
    : interval_(interval), tick_(std::move(tick)), thread_([this] { Run(); }) {}

PeriodicTimer::~PeriodicTimer() { Stop(); }

void PeriodicTimer::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void PeriodicTimer::Run() {
  std::unique_lock lock(mutex_);
  auto due = std::chrono::steady_clock::now();
  while (!wake_.wait_until(lock, due, [this] { return stopping_; })) {
    lock.unlock();
    // Counting from the start of a call keeps calls an interval apart even
    // when one of them runs long.
    auto began = std::chrono::steady_clock::now();
    tick_();
    due = began + interval_;
    lock.lock();
  }
}

}  // namespace Tessaroy::Launcher
