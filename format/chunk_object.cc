/*
 * Compresses chunks into zlib streams, inflates them again, and keeps the compressed objects in a
 * store folder. Adding an object writes it under a temporary name and records it as waiting;
 * finishing a batch flushes the waiting files and renames them. A full batch is finished by the
 * thread that filled it, but the last, partial one needs a call to Finish, or the destructor
 * deletes it. One mutex guards the shared sets and totals and is not held during compression or
 * file work, while a second makes batches take turns.
 */
#include "format/chunk_object.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "format/chunker.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_sync.h"

namespace Tessaroy::Launcher {
namespace {

constexpr std::size_t kLargestChunk = static_cast<std::size_t>(Chunker::kMaximumSize);
// zlib counts in uInt; feed it pieces that fit.
constexpr std::size_t kLargestStep = std::numeric_limits<uInt>::max();
// A batch ends at this many objects or at 268,435,456 compressed bytes, whichever comes first.
constexpr std::size_t kLargestBatch = 32768;
constexpr const char* kTemporarySuffix = ".tmp";
constexpr std::int64_t kLargestBatchBytes = std::int64_t{256} << 20;

// Ties zlib's state to a scope, so that it is freed when compression throws as well. It can't be
// copied, because zlib's internal state points back to its own z_stream and two owners would free
// it twice.
class Deflater {
 public:
  Deflater() {
    if (deflateInit2(&stream_, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw PlatformError("zlib can't start compressing");
  }
  ~Deflater() { deflateEnd(&stream_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  z_stream& Stream() { return stream_; }

 private:
  // The zeroed allocator fields make zlib use its default allocator.
  z_stream stream_{};
};

// The inflating counterpart of Deflater, with the same ownership rule.
class Inflater {
 public:
  Inflater() {
    if (inflateInit2(&stream_, 15) != Z_OK) throw PlatformError("zlib can't start inflating");
  }
  ~Inflater() { inflateEnd(&stream_); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  z_stream& Stream() { return stream_; }

 private:
  // Zeroed because inflateInit2 reads the input fields as well as the allocator fields.
  z_stream stream_{};
};

// Marks faults in the object's bytes; faults of zlib itself are thrown as PlatformError, so
// callers can tell the two apart.
[[noreturn]] void Damaged(const std::string& why) { throw InvalidDataError("damaged chunk object: " + why); }

}  // namespace

std::string ChunkObjectPath(const std::string& hash) { return "chunks/" + hash.substr(0, 2) + "/" + hash; }

Bytes CompressChunk(ByteView chunk) {
  Deflater deflater;
  z_stream& stream = deflater.Stream();
  // For a chunk that fits in one step, deflateBound promises enough room to finish in a single
  // call. Growing the buffer is for larger input.
  Bytes object(deflateBound(&stream, static_cast<uLong>(std::min(chunk.size(), kLargestStep))));
  const std::uint8_t* input = chunk.data();
  std::size_t inputLeft = chunk.size();
  std::size_t written = 0;
  for (;;) {
    if (written == object.size()) object.resize(object.size() * 2);
    std::size_t inputStep = std::min(inputLeft, kLargestStep);
    std::size_t outputStep = std::min(object.size() - written, kLargestStep);
    stream.next_in = const_cast<Bytef*>(input);
    stream.avail_in = static_cast<uInt>(inputStep);
    stream.next_out = object.data() + written;
    stream.avail_out = static_cast<uInt>(outputStep);
    // Z_FINISH may only be given once all the remaining input is in this step. An empty chunk
    // meets that at once and gives a valid stream of no bytes.
    int flush = inputStep == inputLeft ? Z_FINISH : Z_NO_FLUSH;
    int result = deflate(&stream, flush);
    // Z_BUF_ERROR only means that this call made no progress; the next round offers fresh room.
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
      throw PlatformError("zlib failed to compress a chunk");
    std::size_t consumed = inputStep - stream.avail_in;
    input += consumed;
    inputLeft -= consumed;
    written += outputStep - stream.avail_out;
    if (result == Z_STREAM_END) break;
  }
  object.resize(written);
  return object;
}

Bytes InflateChunk(ByteView body, std::size_t expectedSize) {
  Inflater inflater;
  z_stream& stream = inflater.Stream();
  // One byte of room past the largest chunk tells a stream that ends there
  // from one that would go on: a body that inflates further is damaged, and
  // is stopped before it can take more memory.
  const std::size_t limit = kLargestChunk + 1;
  // The expected size is a hint, kept between 65,536 bytes and the limit: 0 still gets a usable
  // buffer, and a huge value can't reserve more than 4,194,305 bytes.
  Bytes chunk(std::clamp<std::size_t>(expectedSize, 1 << 16, limit));
  const std::uint8_t* input = body.data();
  std::size_t inputLeft = body.size();
  std::size_t produced = 0;
  for (;;) {
    // From 65,536, six doublings reach 4,194,304, and the next step adds just the one extra byte.
    // Filling that byte is refused below, so each call to inflate has room to write.
    if (produced == chunk.size()) chunk.resize(std::min(chunk.size() * 2, limit));
    std::size_t inputStep = std::min(inputLeft, kLargestStep);
    std::size_t outputStep = chunk.size() - produced;
    stream.next_in = const_cast<Bytef*>(input);
    stream.avail_in = static_cast<uInt>(inputStep);
    stream.next_out = chunk.data() + produced;
    stream.avail_out = static_cast<uInt>(outputStep);
    int result = inflate(&stream, Z_NO_FLUSH);
    std::size_t consumed = inputStep - stream.avail_in;
    input += consumed;
    inputLeft -= consumed;
    produced += outputStep - stream.avail_out;
    if (produced > kLargestChunk) Damaged("it inflates past the largest chunk, 4,194,304 bytes");
    if (result == Z_STREAM_END) break;
    // Z_NEED_DICT counts as damage because no preset dictionary is supplied. zlib may leave no
    // message, hence the fallback text.
    if (result == Z_DATA_ERROR || result == Z_NEED_DICT)
      Damaged(std::string("it isn't a valid zlib stream (") +
              (stream.msg != nullptr ? stream.msg : "bad data") + ")");
    if (result == Z_MEM_ERROR) throw PlatformError("zlib ran out of memory inflating a chunk");
    // No progress with room left to write: the body ran out before its stream did.
    if (result == Z_BUF_ERROR && inputLeft == 0) Damaged("it is cut short");
    if (result != Z_OK && result != Z_BUF_ERROR) throw PlatformError("zlib failed to inflate a chunk");
  }
  // The body must be the stream and nothing more, so leftover input is refused even though the
  // chunk inflated in full.
  if (inputLeft != 0) Damaged("bytes follow its zlib stream");
  chunk.resize(produced);
  return chunk;
}

ChunkStore::ChunkStore(std::string storeFolder) : storeFolder_(std::move(storeFolder)) {}

// Removes the temporary files that no Finish has moved. A file that can't be deleted is passed
// over, since an exception must not leave a destructor.
ChunkStore::~ChunkStore() {
  for (const auto& [hash, length] : waiting_) {
    try {
      DeleteFile(FinalPath(hash) + kTemporarySuffix);
    } catch (const FileError&) {
    }
  }
}

std::string ChunkStore::FinalPath(const std::string& hash) const {
  return JoinPath(JoinPath(JoinPath(storeFolder_, "chunks"), hash.substr(0, 2)), hash);
}

std::optional<std::int64_t> ChunkStore::Add(const std::string& hash, ByteView chunk) {
  std::optional<std::int64_t> written = Write(hash, chunk);
  bool full = false;
  if (written) {
    std::lock_guard lock(mutex_);
    // Bounded, so that a failed run leaves little written for nothing.
    full = waiting_.size() >= kLargestBatch || waitingBytes_ >= kLargestBatchBytes;
  }
  // Called with the mutex released: Finish locks it again, and a std::mutex can't be locked twice
  // by one thread.
  if (full) Finish();
  return written;
}

std::optional<std::int64_t> ChunkStore::Write(const std::string& hash, ByteView chunk) {
  const std::string path = FinalPath(hash);
  const std::string folder = ParentFolder(path);
  bool newFolder = false;
  {
    std::lock_guard lock(mutex_);
    // The check and the claim happen under one lock, so of several threads adding the same hash
    // only one goes on. The others get none, meaning there is nothing for them to write, not that
    // something failed.
    if (waiting_.contains(hash) || !writing_.insert(hash).second) return std::nullopt;
    newFolder = folders_.insert(folder).second;
  }
  // Released whatever the way out, with the length once the object is written.
  std::optional<std::int64_t> length;
  struct Release {
    ChunkStore& store;
    const std::string& hash;
    const std::optional<std::int64_t>& length;
    ~Release() {
      // The hash leaves writing_ and enters waiting_ under one lock, so no thread sees a finished
      // object in neither. On an early return or an exception it only leaves writing_; without
      // that, StoredLength would wait for it forever.
      std::lock_guard lock(store.mutex_);
      store.writing_.erase(hash);
      if (length) {
        store.waiting_.emplace(hash, *length);
        store.waitingBytes_ += *length;
      }
      store.written_.notify_all();
    }
  } release{*this, hash, length};
  // Whatever lies under the final name was moved there whole.
  if (FileExists(path)) return std::nullopt;
  if (newFolder) CreateFolders(folder);
  const Bytes object = CompressChunk(chunk);
  FileWriter file(path + kTemporarySuffix, 0);
  file.Write(object);
  file.Close();
  // Set only after the file is closed, because a length is what makes Release list the object as
  // waiting. A failed write therefore never reaches a batch.
  length = static_cast<std::int64_t>(object.size());
  return length;
}

std::optional<std::int64_t> ChunkStore::StoredLength(const std::string& hash) const {
  {
    std::unique_lock lock(mutex_);
    // A writer may end without an object, so waking up only means that the outcome is known;
    // waiting_ and then the disk give the answer.
    written_.wait(lock, [&] { return !writing_.contains(hash); });
    if (auto object = waiting_.find(hash); object != waiting_.end()) return object->second;
  }
  FileAttributes object = QueryFile(FinalPath(hash));
  if (!object.Exists) return std::nullopt;
  return object.Size;
}

void ChunkStore::Finish() {
  // Without this lock two threads could list the same objects, and the second would try to move
  // files that are already gone. It is taken before mutex_, and that order must stay.
  std::lock_guard finishing(finishing_);
  std::vector<std::string> hashes;
  {
    std::lock_guard lock(mutex_);
    hashes.reserve(waiting_.size());
    // A copy of the names, so that other threads can go on adding during the slow flush. What they
    // add after this waits for the next batch.
    for (const auto& [hash, length] : waiting_) hashes.push_back(hash);
  }
  std::vector<std::string> temporary;
  temporary.reserve(hashes.size());
  for (const std::string& hash : hashes) temporary.push_back(FinalPath(hash) + kTemporarySuffix);
  // The store trusts every file under a final name, also after a power cut.
  SyncFiles(temporary);
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    // If a move throws, this object and those after it stay in waiting_, where a later Finish or
    // the destructor deals with them.
    MoveFile(temporary[i], FinalPath(hashes[i]), true);
    // Waiting until it is under its final name, where StoredLength finds it.
    std::lock_guard lock(mutex_);
    // The entry is sure to be there: only this method removes entries, and finishing_ is held.
    waitingBytes_ -= waiting_.at(hashes[i]);
    waiting_.erase(hashes[i]);
  }
}

}  // namespace Tessaroy::Launcher
