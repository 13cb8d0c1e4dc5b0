#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/bytes.h"

namespace Tessaroy::Launcher {

// A chunk object is one zlib stream of one chunk's bytes, named by the
// chunk's content hash and kept under "chunks/" + hash[0..2] + "/" + hash.

// "chunks/ab/ab..." (74 characters): the object's path relative to the store
// and, on the server, relative to "client/".
std::string ChunkObjectPath(const std::string& hash);

// Compresses one chunk: level 9, window bits 15, memory level 8, default
// strategy, finished stream (so the object begins 0x78 0xDA).
Bytes CompressChunk(ByteView chunk);

// Inflates a whole object body. A body that does not inflate as exactly one
// zlib stream, or that inflates past the largest chunk, is InvalidDataError.
// `expectedSize` only reserves room.
Bytes InflateChunk(ByteView body, std::size_t expectedSize);

// Adds objects to a store folder. Each is written whole to "<path>.tmp";
// the written ones are flushed to the disk together, a batch at a time, and
// only then moved to their final names: a file under a final name is always
// a whole object on the disk. Objects not yet moved when the store goes are
// deleted. Add, StoredLength and Finish may be called from several threads
// at once; the destructor only once they are done.
class ChunkStore {
 public:
  explicit ChunkStore(std::string storeFolder);
  ~ChunkStore();
  ChunkStore(const ChunkStore&) = delete;
  ChunkStore& operator=(const ChunkStore&) = delete;

  // Adds the chunk's object unless a file already lies under its final name
  // or this store has written it. Returns the length written, or none.
  std::optional<std::int64_t> Add(const std::string& hash, ByteView chunk);
  // The length of the object under its final name or waiting to be moved
  // there (waiting for a writer on another thread to finish it); none when
  // the store holds neither.
  std::optional<std::int64_t> StoredLength(const std::string& hash) const;
  // Flushes and moves every waiting object to its final name.
  void Finish();

 private:
  std::string FinalPath(const std::string& hash) const;
  std::optional<std::int64_t> Write(const std::string& hash, ByteView chunk);

  const std::string storeFolder_;
  // One batch is flushed and moved at a time.
  std::mutex finishing_;
  mutable std::mutex mutex_;
  mutable std::condition_variable written_;
  std::unordered_set<std::string> folders_;
  // Taken by a thread that is writing it.
  std::unordered_set<std::string> writing_;
  // The length of each object written but not yet moved, by hash.
  std::unordered_map<std::string, std::int64_t> waiting_;
  std::int64_t waitingBytes_ = 0;
};

}  // namespace Tessaroy::Launcher
