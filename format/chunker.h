#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/file.h"

namespace Tessaroy::Launcher {

// One cut made by the chunker.
struct Chunk {
  std::int64_t Offset = 0;
  std::int32_t Length = 0;
  std::string Hash;

  bool operator==(const Chunk&) const = default;
};

// "Chunk { Offset = 0, Length = 5, Hash = ab... }"
std::string ToString(const Chunk& chunk);
std::ostream& operator<<(std::ostream& out, const Chunk& chunk);

// A file's chunks and the content hash of the whole file, taken from the
// same bytes in one read.
struct CutFile {
  std::vector<Chunk> Chunks;
  std::string Hash;
};

// Content-defined chunking and content hashes. The table, sizes, masks and
// cut rule fix the identity of every chunk ever published: never change them.
class Chunker {
 public:
  static constexpr std::int32_t kMinimumSize = 262'144;
  static constexpr std::int32_t kNormalSize = 1'048'576;
  static constexpr std::int32_t kMaximumSize = 4'194'304;
  static constexpr std::uint64_t kStrictMask = 0xFFFFFC0000000000ull;
  static constexpr std::uint64_t kLooseMask = 0xFFFFC00000000000ull;
  static constexpr std::uint64_t kSeed = 0x01C0B5E517C0FFEEull;
  static constexpr std::size_t kWindowSize = 8'388'608;
  static constexpr std::size_t kRefillThreshold = 4'194'304;
  static constexpr std::size_t kFileBufferSize = 1'048'576;

  using Gear = std::array<std::uint64_t, 256>;
  // Receives each chunk and a view of exactly its bytes, valid only during the call.
  using ChunkCallback = std::function<void(const Chunk&, ByteView)>;
  using ProgressCallback = std::function<void(std::int64_t)>;
  // Reads up to the given count into the buffer; 0 means the end.
  using Reader = std::function<std::size_t(std::uint8_t*, std::size_t)>;

  static Gear MakeGear();
  // Length of the chunk that begins with the span's first byte (span not empty).
  static std::int32_t NextCut(ByteView data);
  // The file's chunks in file order. Callbacks may be empty.
  static std::vector<Chunk> Split(const std::string& path, const ChunkCallback& onChunk = {},
                                  const ProgressCallback& onProgress = {});
  // The same cuts from any byte source; Split feeds it a file.
  static std::vector<Chunk> Split(const Reader& read, const ChunkCallback& onChunk = {},
                                  const ProgressCallback& onProgress = {});
  // Split of a file shared with others as `sharing` says.
  static std::vector<Chunk> Split(const std::string& path, Sharing sharing);
  // Split that also hashes the whole file as it goes, on a thread of its own
  // beside the chunk hashes; the callback still runs on the calling thread,
  // in file order.
  static CutFile SplitAndHash(const std::string& path, const ChunkCallback& onChunk = {});
  static CutFile SplitAndHash(const Reader& read, const ChunkCallback& onChunk = {});
  // Content hash of the whole file, read shared with others as `sharing` says.
  static std::string HashFile(const std::string& path, Sharing sharing = Sharing::Readers);
};

// SHA-256 of the bytes as 64 lowercase hexadecimal characters.
std::string ContentHash(ByteView data);

}  // namespace Tessaroy::Launcher
