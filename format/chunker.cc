#include "format/chunker.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>

#include "platform/file.h"
#include "platform/sha256.h"
#include "platform/side_job.h"

namespace Tessaroy::Launcher {
namespace {

const Chunker::Gear& GearTable() {
  static const Chunker::Gear gear = Chunker::MakeGear();
  return gear;
}

// Rolls the gear hash over b[i..end) and returns the length up to and
// including the first byte at which (hash & mask) == 0, or 0 when there is
// none. Four bytes share one dependent step: from h, the next four hashes are
// h<<1 + g0, h<<2 + g0<<1 + g1, ... and only h<<4 + (...) feeds the next round.
std::size_t ScanRun(const std::uint8_t* b, std::size_t i, std::size_t end, std::uint64_t& hash,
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

// ScanRun's result, from two runs at once over the two halves. Each step
// shifts the hash left by one, so after 64 bytes it holds nothing older: the
// second half's run, started 64 bytes early from 0, has exactly the hashes
// that one run from the start would have there. A cut in the first half wins
// over any in the second. WARNING: this loop is the chunker's hot path;
// benchmark any change.
std::size_t Scan(const std::uint8_t* b, std::size_t i, std::size_t end, std::uint64_t& hash,
                 std::uint64_t mask) {
  constexpr std::size_t kWarmUp = 64;
  if (end - i < 16 * kWarmUp) return ScanRun(b, i, end, hash, mask);
  const auto& gear = GearTable();
  const std::size_t half = (end - i) / 2;
  const std::size_t mid = i + half;
  std::uint64_t first = hash;
  std::uint64_t second = 0;
  for (std::size_t k = mid - kWarmUp; k < mid; ++k) second = (second << 1) + gear[b[k]];
  // The masks are top bits, so a hash passes exactly when it is below this.
  const std::uint64_t below = ~mask + 1;
  std::size_t k = 0;
  for (; k < half; ++k) {
    first = (first << 1) + gear[b[i + k]];
    second = (second << 1) + gear[b[mid + k]];
    if (std::min(first, second) < below) break;
  }
  if (k == half) {
    // No cut in either run: what is left is at most one byte of the second half.
    hash = second;
    return mid + k < end ? ScanRun(b, mid + k, end, hash, mask) : 0;
  }
  if ((first & mask) == 0) return hash = first, i + k + 1;
  // The second half's first cut stands unless the first half has an earlier one.
  std::uint64_t atCut = second;
  if (std::size_t cut = ScanRun(b, i + k + 1, mid, first, mask)) return hash = first, cut;
  hash = atCut;
  return mid + k + 1;
}

// Where a split stands: which window holds the unconsumed bytes, where they
// begin, how many there are, and the length of the chunk that begins there.
struct SplitCursor {
  int Window = 0;
  std::size_t Start = 0;
  std::size_t Buffered = 0;
  bool AtEnd = false;
  std::int32_t Cut = 0;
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

namespace {

// Split's loop; with `whole`, it also hashes every byte in file order.
std::vector<Chunk> SplitInto(const Chunker::Reader& read, const Chunker::ChunkCallback& onChunk,
                             const Chunker::ProgressCallback& onProgress, std::string* whole) {
  constexpr std::size_t kWindowSize = Chunker::kWindowSize;
  constexpr std::size_t kRefillThreshold = Chunker::kRefillThreshold;
  // Two windows, used in turn: a refill copies the unconsumed bytes into the
  // other one and reads behind them there, so the chunk being hashed stays
  // where it is while the refill and the next cut go on beside it on a second
  // thread. NextCut sees exactly what one window refilled in place would give
  // it (at least 4 MiB, or the rest of the file), so the cuts are the same.
  // Uninitialised on purpose: only bytes that were read are ever looked at.
  std::unique_ptr<std::uint8_t[]> windows[2];
  auto advance = [&](SplitCursor& at) {
    if (!at.AtEnd && at.Buffered < kRefillThreshold) {
      int other = 1 - at.Window;
      if (!windows[other]) windows[other].reset(new std::uint8_t[kWindowSize]);
      if (at.Buffered > 0)
        std::memcpy(windows[other].get(), windows[at.Window].get() + at.Start, at.Buffered);
      at.Window = other;
      at.Start = 0;
      while (!at.AtEnd && at.Buffered < kRefillThreshold) {
        std::size_t got = read(windows[other].get() + at.Buffered, kWindowSize - at.Buffered);
        if (got == 0) {
          at.AtEnd = true;
        } else {
          at.Buffered += got;
        }
      }
    }
    at.Cut =
        at.Buffered == 0 ? 0 : Chunker::NextCut(ByteView(windows[at.Window].get() + at.Start, at.Buffered));
  };

  SplitCursor at;
  at.Window = 1;  // the first refill reads into window 0
  advance(at);
  std::int64_t offset = 0;
  std::vector<Chunk> chunks;
  SplitCursor next;
  // Declared after the windows and the cursor it advances, so that its job
  // ends before they go, also when a callback fails.
  std::optional<SideJob> side;
  // The whole-file hash runs on a third thread over the chunk in hand, which
  // stays in place until the next turn. A file of one chunk needs none: its
  // hash is that chunk's.
  Sha256 wholeSha;
  std::optional<SideJob> hasher;
  while (at.Buffered > 0) {
    ByteView bytes(windows[at.Window].get() + at.Start, static_cast<std::size_t>(at.Cut));
    next = at;
    next.Start += bytes.size();
    next.Buffered -= bytes.size();
    bool more = next.Buffered > 0 || !next.AtEnd;
    if (more) {
      if (!side) side.emplace();
      side->Start([&advance, &next] { advance(next); });
    }
    bool hashing = whole && (more || offset > 0);
    if (hashing) {
      if (!hasher) hasher.emplace();
      hasher->Start([&wholeSha, bytes] { wholeSha.Update(bytes); });
    }
    chunks.push_back(Chunk{offset, at.Cut, ContentHash(bytes)});
    if (onChunk) onChunk(chunks.back(), bytes);
    offset += at.Cut;
    if (onProgress) onProgress(at.Cut);
    if (more) side->Wait();
    if (hashing) hasher->Wait();
    at = next;
  }
  if (whole) *whole = chunks.size() == 1 ? chunks.front().Hash : ToHex(wholeSha.Finish());
  return chunks;
}

}  // namespace

std::vector<Chunk> Chunker::Split(const Reader& read, const ChunkCallback& onChunk,
                                  const ProgressCallback& onProgress) {
  return SplitInto(read, onChunk, onProgress, nullptr);
}

CutFile Chunker::SplitAndHash(const Reader& read, const ChunkCallback& onChunk) {
  CutFile cut;
  cut.Chunks = SplitInto(read, onChunk, {}, &cut.Hash);
  return cut;
}

CutFile Chunker::SplitAndHash(const std::string& path, const ChunkCallback& onChunk) {
  FileReader file(path, kFileBufferSize, true);
  return SplitAndHash([&file](std::uint8_t* data, std::size_t size) { return file.Read(data, size); },
                      onChunk);
}

std::vector<Chunk> Chunker::Split(const std::string& path, const ChunkCallback& onChunk,
                                  const ProgressCallback& onProgress) {
  FileReader file(path, kFileBufferSize, true);
  return Split([&file](std::uint8_t* data, std::size_t size) { return file.Read(data, size); }, onChunk,
               onProgress);
}

std::vector<Chunk> Chunker::Split(const std::string& path, Sharing sharing) {
  FileReader file(path, kFileBufferSize, true, sharing);
  return Split([&file](std::uint8_t* data, std::size_t size) { return file.Read(data, size); });
}

std::string Chunker::HashFile(const std::string& path, Sharing sharing) {
  FileReader file(path, kFileBufferSize, true, sharing);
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
