/*
 * Spreads the indices below a count over threads that run one shared loop and draw from one atomic
 * counter, so a slow item holds up only the thread that took it.
 */
#include "platform/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace Tessaroy::Launcher {

void ForEachInParallel(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex errorMutex;
  std::exception_ptr error;
  auto run = [&] {
    while (!failed.load()) {
      std::size_t index = next.fetch_add(1);
      if (index >= count) return;
      try {
        work(index);
      } catch (...) {
        std::lock_guard lock(errorMutex);
        if (!error) error = std::current_exception();
        failed.store(true);
      }
    }
  };
  {
    // Leaving this block joins the helpers, also when starting one throws, so `error` is read
    // below with no thread left to write it.
    std::vector<std::jthread> helpers;
    // The caller works too: 8 threads and 3 items start 2 helpers, and 0 threads count as 1.
    const std::size_t extra = std::min<std::size_t>(std::max(threads, 1u) - 1, count > 0 ? count - 1 : 0);
    helpers.reserve(extra);
    for (std::size_t i = 0; i < extra; ++i) helpers.emplace_back(run);
    run();
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace Tessaroy::Launcher
