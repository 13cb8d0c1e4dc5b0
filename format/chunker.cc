#include "format/chunker.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/file.h"
#include "platform/sha256.h"

namespace Tessaroy::Launcher {
namespace {

const Chunker::Gear& GearTable() {
  static const Chunker::Gear gear = Chunker::MakeGear();
  return gear;
}

// Rolls the gear hash over b[i..end) and returns the length up to and
// including the first byte at which (hash & mask) == 0, or 0 when there is
// none. WARNING: this loop is the chunker's hot path; benchmark any change.
// Four bytes share one dependent step: from h, the next four hashes are
// h<<1 + g0, h<<2 + g0<<1 + g1, ... and only h<<4 + (...) feeds the next round.
std::size_t Scan(const std::uint8_t* b, std::size_t i, std::size_t end, std::uint64_t& hash,
                 std::uint64_t mask) {
  const auto& gear = GearTable();
  std::uint64_t h = hash;
  while (i + 4 <= end) {
    const std::uint64_t g0 = gear[b[i]];
    const std::uint64_t g1 = gear[b[i + 1]];
    const std::uint64_t g2 = gear[b[i + 2]];
    const std::uint64_t g3 = gear[b[i + 3]];
    const std::uint64_t h0 = (h << 1) + g0;
    const std::uint64_t h1 = (h << 2) + (g0 << 1) + g1;
    const std::uint64_t h2 = (h << 3) + (g0 << 2) + (g1 << 1) + g2;
    const std::uint64_t h3 = (h << 4) + (((g0 << 2) + (g1 << 1) + g2) << 1) + g3;
    if (((h0 & mask) == 0) | ((h1 & mask) == 0) | ((h2 & mask) == 0) | ((h3 & mask) == 0)) {
      if ((h0 & mask) == 0) return hash = h0, i + 1;
      if ((h1 & mask) == 0) return hash = h1, i + 2;
      if ((h2 & mask) == 0) return hash = h2, i + 3;
      return hash = h3, i + 4;
    }
    h = h3;
    i += 4;
  }
  for (; i < end; ++i) {
    h = (h << 1) + gear[b[i]];
    if ((h & mask) == 0) return hash = h, i + 1;
  }
  hash = h;
  return 0;
}

// Finds the next cut on a second thread while the calling thread hashes the
// chunk before it, so a split costs about the slower of the two instead of
// their sum. Only reads the window; hand-over is through one atomic.
class CutAhead {
 public:
  CutAhead() : worker_([this] { Run(); }) {}
  ~CutAhead() {
    Wait();
    state_.store(kQuit, std::memory_order_release);
    state_.notify_one();
    worker_.join();
  }
  CutAhead(const CutAhead&) = delete;
  CutAhead& operator=(const CutAhead&) = delete;

  void Start(ByteView data) {
    data_ = data;
    state_.store(kRequested, std::memory_order_release);
    state_.notify_one();
  }

  // The cut of the last Start, or none when nothing was started.
  std::optional<std::int32_t> Wait() {
    int state = state_.load(std::memory_order_acquire);
    if (state == kIdle) return std::nullopt;
    while (state != kDone) {
      state_.wait(state, std::memory_order_acquire);
      state = state_.load(std::memory_order_acquire);
    }
    state_.store(kIdle, std::memory_order_relaxed);
    return cut_;
  }

 private:
  static constexpr int kIdle = 0, kRequested = 1, kDone = 2, kQuit = 3;

  void Run() {
    for (;;) {
      int state = state_.load(std::memory_order_acquire);
      if (state == kQuit) return;
      if (state != kRequested) {
        state_.wait(state, std::memory_order_acquire);
        continue;
      }
      cut_ = Chunker::NextCut(data_);
      state_.store(kDone, std::memory_order_release);
      state_.notify_one();
    }
  }

  ByteView data_;
  std::int32_t cut_ = 0;
  std::atomic<int> state_{kIdle};
  std::thread worker_;
};

}  // namespace

std::string ToString(const Chunk& chunk) {
  std::ostringstream text;
  text << "Chunk { Offset = " << chunk.Offset << ", Length = " << chunk.Length << ", Hash = " << chunk.Hash
       << " }";
  return text.str();
}

std::ostream& operator<<(std::ostream& out, const Chunk& chunk) { return out << ToString(chunk); }

std::string ContentHash(ByteView data) { return ToHex(Sha256Of(data)); }

Chunker::Gear Chunker::MakeGear() {
  Gear gear{};
  std::uint64_t state = kSeed;
  for (auto& value : gear) {
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    value = z ^ (z >> 31);
  }
  return gear;
}

std::int32_t Chunker::NextCut(ByteView data) {
  const std::size_t n = data.size();
  if (n <= static_cast<std::size_t>(kMinimumSize)) return static_cast<std::int32_t>(n);
  const std::size_t limit = std::min(n, static_cast<std::size_t>(kMaximumSize));
  const std::size_t normal = std::min(limit, static_cast<std::size_t>(kNormalSize));
  std::uint64_t hash = 0;
  if (std::size_t cut = Scan(data.data(), kMinimumSize, normal, hash, kStrictMask)) {
    return static_cast<std::int32_t>(cut);
  }
  if (std::size_t cut = Scan(data.data(), normal, limit, hash, kLooseMask)) {
    return static_cast<std::int32_t>(cut);
  }
  return static_cast<std::int32_t>(limit);
}

std::vector<Chunk> Chunker::Split(const Reader& read, const ChunkCallback& onChunk,
                                  const ProgressCallback& onProgress) {
  // Uninitialised on purpose: only bytes that were read are ever looked at.
  std::unique_ptr<std::uint8_t[]> window(new std::uint8_t[kWindowSize]);
  std::size_t start = 0;
  std::size_t buffered = 0;
  std::int64_t offset = 0;
  bool atEnd = false;
  std::optional<std::int32_t> nextCut;
  // Declared after the window so that it stops reading before the window goes.
  std::optional<CutAhead> ahead;
  std::vector<Chunk> chunks;
  for (;;) {
    if (!atEnd && buffered < kRefillThreshold) {
      // Compacting only before a refill gives the same cuts as moving the
      // rest to the front after every chunk, with far fewer bytes moved.
      std::memmove(window.get(), window.get() + start, buffered);
      start = 0;
      while (!atEnd && buffered < kRefillThreshold) {
        std::size_t got = read(window.get() + buffered, kWindowSize - buffered);
        if (got == 0) {
          atEnd = true;
        } else {
          buffered += got;
        }
      }
    }
    if (buffered == 0) return chunks;
    ByteView view(window.get() + start, buffered);
    std::int32_t cut = nextCut ? *nextCut : NextCut(view);
    ByteView bytes = view.first(static_cast<std::size_t>(cut));
    // The next cut sees what it would see after the refill step only when
    // that step would read nothing: the window already holds enough or all.
    ByteView rest = view.subspan(bytes.size());
    bool lookAhead =
        rest.size() > static_cast<std::size_t>(kMinimumSize) && (atEnd || rest.size() >= kRefillThreshold);
    if (lookAhead) {
      if (!ahead) ahead.emplace();
      ahead->Start(rest);
    }
    chunks.push_back(Chunk{offset, cut, ContentHash(bytes)});
    if (onChunk) onChunk(chunks.back(), bytes);
    offset += cut;
    if (onProgress) onProgress(cut);
    nextCut = ahead ? ahead->Wait() : std::nullopt;
    start += static_cast<std::size_t>(cut);
    buffered -= static_cast<std::size_t>(cut);
  }
}

std::vector<Chunk> Chunker::Split(const std::string& path, const ChunkCallback& onChunk,
                                  const ProgressCallback& onProgress) {
  FileReader file(path, kFileBufferSize, true);
  return Split([&file](std::uint8_t* data, std::size_t size) { return file.Read(data, size); }, onChunk,
               onProgress);
}

std::string Chunker::HashFile(const std::string& path) {
  FileReader file(path, kFileBufferSize, true);
  std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[kFileBufferSize]);
  Sha256 sha;
  for (;;) {
    std::size_t got = file.Read(block.get(), kFileBufferSize);
    if (got == 0) break;
    sha.Update(ByteView(block.get(), got));
  }
  Sha256Digest digest = sha.Finish();
  return ToHex(digest);
}

}  // namespace Tessaroy::Launcher
