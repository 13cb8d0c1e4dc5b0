#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "format/chunk_object.h"
#include "format/chunker.h"
#include "format/megabytes.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/periodic_timer.h"
#include "updater/updater.h"

namespace Tessaroy::Launcher {
namespace {

constexpr double kBytesPerMegabyte = 1'048'576.0;
// Below this the rate would jump wildly, so the first reports count this much.
constexpr double kShortestElapsedSeconds = 0.1;

// How a worker ended: no error, or its error and when it failed among the others.
struct WorkerOutcome {
  std::exception_ptr Error;
  int FailureOrder = 0;
  bool TimedOut = false;
};

bool IsTimeout(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const TimeoutError&) {
    return true;
  } catch (...) {
    return false;
  }
}

// The shared state of one Download call: its queue, counters and clock, used
// by six workers and the progress reports at once. Lives until every worker
// and the timer have ended.
class ChunkDownload {
 public:
  ChunkDownload(const HttpClient& http, const std::string& folder, const std::vector<ManifestChunk>& chunks,
                std::chrono::milliseconds retryDelay)
      : http_(http),
        folder_(folder),
        retryDelay_(retryDelay),
        largestObject_(compressBound(Chunker::kMaximumSize)),
        total_(SumStored(chunks)),
        clock_(std::chrono::steady_clock::now()),
        queue_(chunks) {}

  // Runs the workers and the progress timer until the queue is empty, then
  // either shows the final figures and ends the line, or raises the chosen
  // worker error with the line left open.
  void Run(std::chrono::milliseconds progressInterval) {
    std::vector<WorkerOutcome> outcomes(Updater::kWorkers);
    {
      PeriodicTimer timer(progressInterval, [this] { ReportFromTimer(); });
      {
        std::vector<std::jthread> workers;
        workers.reserve(outcomes.size());
        for (WorkerOutcome& outcome : outcomes)
          workers.emplace_back([this, &outcome] { RunWorker(outcome); });
      }
      timer.Stop();
    }
    const WorkerOutcome* chosen = nullptr;
    for (const WorkerOutcome& outcome : outcomes) {
      if (!outcome.Error) continue;
      // A time-out says least about what went wrong, so any other failure wins.
      if (chosen == nullptr || std::pair(outcome.TimedOut, outcome.FailureOrder) <
                                   std::pair(chosen->TimedOut, chosen->FailureOrder))
        chosen = &outcome;
    }
    if (chosen != nullptr) std::rethrow_exception(chosen->Error);
    if (progressError_) std::rethrow_exception(progressError_);
    Report();
    WritePartial("\n");
  }

  // Rewrites the progress line. Called by the timer's thread, and by Run's
  // thread only after the timer has stopped.
  void Report() const {
    std::int64_t done = done_.load();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - clock_).count();
    seconds = std::max(seconds, kShortestElapsedSeconds);
    double rate = static_cast<double>(done) / seconds / kBytesPerMegabyte;
    WritePartial("\rDownloading " + FormatMegabytes(done, 1) + " / " + FormatMegabytes(total_, 1) + " MB  (" +
                 FormatDecimal(rate, 1) + " MB/s)      ");
  }

  // Takes chunks until the queue is empty; raises the last error of a chunk
  // that failed every attempt, leaving that chunk undone.
  void Worker() {
    for (;;) {
      std::size_t index = next_.fetch_add(1);
      if (index >= queue_.size()) return;
      const ManifestChunk& chunk = queue_[index];
      for (int attempt = 1;; ++attempt) {
        try {
          Fetch(chunk);
          break;
        } catch (...) {
          if (attempt == Updater::kAttempts) throw;
        }
        std::this_thread::sleep_for(retryDelay_ * attempt);
      }
    }
  }

 private:
  static std::int64_t SumStored(const std::vector<ManifestChunk>& chunks) {
    std::int64_t sum = 0;
    for (const ManifestChunk& chunk : chunks) sum += chunk.Stored;
    return sum;
  }

  // The timer's thread can't raise; a console that fails there fails the
  // download once the workers are done.
  void ReportFromTimer() {
    try {
      Report();
    } catch (...) {
      if (!progressError_) progressError_ = std::current_exception();
    }
  }

  void RunWorker(WorkerOutcome& outcome) {
    try {
      Worker();
    } catch (...) {
      outcome.Error = std::current_exception();
      outcome.FailureOrder = failures_.fetch_add(1);
      outcome.TimedOut = IsTimeout(outcome.Error);
    }
  }

  // One attempt: fetch, inflate, verify, write, and only then count it.
  void Fetch(const ManifestChunk& chunk) {
    const std::string& hash = *chunk.Hash;
    std::int64_t received = 0;
    Bytes bytes;
    {
      Bytes body = http_.GetBytes("client/" + ChunkObjectPath(hash), largestObject_);
      received = static_cast<std::int64_t>(body.size());
      try {
        bytes =
            InflateChunk(body, static_cast<std::size_t>(std::clamp(chunk.Size, 0, Chunker::kMaximumSize)));
      } catch (const InvalidDataError&) {
        throw Damaged(hash);
      }
    }
    if (ContentHash(bytes) != hash) throw Damaged(hash);
    FileWriter file(JoinPath(folder_, hash), 1 << 16, Creation::Fresh);
    file.Write(bytes);
    file.Close();
    done_.fetch_add(received);
  }

  static InvalidDataError Damaged(const std::string& hash) {
    return InvalidDataError("chunk " + hash.substr(0, 12) + " was damaged in transit");
  }

  const HttpClient& http_;
  const std::string& folder_;
  const std::chrono::milliseconds retryDelay_;
  // The deflate bound of the largest chunk: no good object is longer.
  const std::size_t largestObject_;
  const std::int64_t total_;
  const std::chrono::steady_clock::time_point clock_;
  // Filled before any worker starts and never changed; `next_` hands out its
  // entries one by one, which makes it a first-in, first-out queue without locks.
  const std::vector<ManifestChunk> queue_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::int64_t> done_{0};
  std::atomic<int> failures_{0};
  // The first progress write that failed; set on the timer's thread, read
  // only after the timer has stopped.
  std::exception_ptr progressError_;
};

}  // namespace

void Updater::Download(const std::vector<ManifestChunk>& chunks, const std::string& folder) const {
  if (chunks.empty()) return;
  ChunkDownload download(*Http, folder, chunks, timings_.RetryDelay);
  download.Run(timings_.ProgressInterval);
}

}  // namespace Tessaroy::Launcher
