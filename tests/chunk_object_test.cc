/*
 * Tests the chunk object format and the store that holds it. Sample data goes through
 * CompressChunk, or through encoders built here, and back through InflateChunk, so the reader is
 * checked against streams that the program's own writer would not produce. Damaged and oversized
 * streams must fail with an exact message. The store tests follow an object from Add, which leaves
 * it waiting, to Finish, which puts it under its final name, and also cover a store destroyed
 * without Finish.
 */
#include "format/chunk_object.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "format/chunker.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/sha256.h"
#include "tests/support/temp_folder.h"

namespace Tessaroy::Launcher {
namespace {

using Testing::TempFolder;

// 4 MiB, the most that one chunk may inflate to; the limit test below accepts this size and
// expects one byte more to be refused.
constexpr std::size_t kLargest = 4'194'304;

// The fixed seed gives the same bytes on every run. Such data hardly compresses, so an object
// stays about as long as its chunk.
Bytes Random(std::size_t size, std::uint64_t seed) {
  Bytes data(size);
  std::mt19937_64 random(seed);
  for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
  return data;
}

// Repeats a 44-byte phrase, which compresses well, unlike the output of Random.
Bytes Text(std::size_t size) {
  const std::string words = "the quick brown fox jumps over the lazy dog ";
  Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(words[i % words.size()]);
  return data;
}

std::string HashOf(ByteView data) { return ToHex(Sha256Of(data)); }

// zlib itself with other settings, fed `total` bytes of `piece` repeated
// (so a large stream needs no large buffer). windowBits 31 writes gzip.
Bytes DeflateRepeated(ByteView piece, std::size_t total, int level, int windowBits = 15,
                      int strategy = Z_DEFAULT_STRATEGY) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, windowBits, 8, strategy), Z_OK);
  Bytes out;
  Bytes buffer(1 << 16);
  // Ends only at Z_STREAM_END. The piece must not be empty unless the total is zero, or the count
  // fed would never reach it. With a 1 MiB piece and a total of 4,194,305, four full steps are
  // followed by one of a single byte, which carries Z_FINISH.
  for (std::size_t fed = 0;;) {
    std::size_t step = std::min(piece.size(), total - fed);
    stream.next_in = const_cast<Bytef*>(piece.data());
    stream.avail_in = static_cast<uInt>(step);
    fed += step;
    int flush = fed == total ? Z_FINISH : Z_NO_FLUSH;
    int result;
    // A full output buffer may mean that more is pending, so deflate is called again until it
    // leaves room. By then it has used up this step's input, and the next step can set next_in
    // anew.
    do {
      stream.next_out = buffer.data();
      stream.avail_out = static_cast<uInt>(buffer.size());
      result = deflate(&stream, flush);
      out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - stream.avail_out));
    } while (stream.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
    if (result == Z_STREAM_END) break;
  }
  deflateEnd(&stream);
  return out;
}

Bytes Deflate(ByteView data, int level, int windowBits = 15, int strategy = Z_DEFAULT_STRATEGY) {
  return DeflateRepeated(data, data.size(), level, windowBits, strategy);
}

// Another encoder, written here from the format alone: stored blocks only.
Bytes StoredZlibStream(ByteView data) {
  // A zlib header read as a big-endian number must be divisible by 31: 0x7801 is 30721, or 31
  // times 991.
  Bytes out{0x78, 0x01};
  std::size_t at = 0;
  // Runs at least once, so that empty data still gets the final block a stream needs.
  do {
    // A stored block has a 16-bit length. 300,000 bytes therefore take four blocks of 65,535 and a
    // last one of 37,860.
    std::size_t length = std::min<std::size_t>(data.size() - at, 65535);
    bool last = at + length == data.size();
    // Bit 0 marks the final block and the zero type bits mean stored. The length follows low byte
    // first, then its complement: the single byte 7 gives 01, 01 00, FE FF, 07.
    out.push_back(last ? 1 : 0);
    out.push_back(static_cast<std::uint8_t>(length));
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(~length));
    out.push_back(static_cast<std::uint8_t>(~length >> 8));
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
               data.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
  } while (at < data.size());
  // The Adler-32 checksum of the uncompressed data. For the single byte 7 both sums end at 8, so
  // the trailer is 00 08 00 08, high byte first unlike the block lengths.
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t byte : data) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  std::uint32_t adler = (b << 16) | a;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(adler >> shift));
  return out;
}

// Turns the outcome into text that a test can compare. Another exception type or a success gives
// text without the expected prefix, so neither can pass for the right refusal.
std::string InflateError(ByteView body) {
  try {
    InflateChunk(body, 0);
  } catch (const InvalidDataError& error) {
    return error.what();
  } catch (const std::exception& error) {
    return std::string("wrong kind of error: ") + error.what();
  }
  return "no error";
}

TEST(ChunkObject, PathInTheStore) {
  std::string hash = HashOf(AsBytes("chunk"));
  std::string path = ChunkObjectPath(hash);
  // 7 for "chunks/", 2 for the subfolder, 1 for the slash and 64 for the hash.
  EXPECT_EQ(path.size(), 74u);
  EXPECT_EQ(path, "chunks/" + hash.substr(0, 2) + "/" + hash);
}

TEST(ChunkObject, CompressesAsOneLevel9StreamAndInflatesBack) {
  const std::vector<Bytes> chunks = {
      {0x41}, Text(1000), Random(Chunker::kMinimumSize + 1, 1), Random(kLargest, 2), Bytes(kLargest, 0),
  };
  for (const Bytes& chunk : chunks) {
    Bytes object = CompressChunk(chunk);
    ASSERT_GE(object.size(), 2u);
    EXPECT_EQ(object[0], 0x78);
    EXPECT_EQ(object[1], 0xDA);
    // zlib's own reader agrees, and our reader gets the bytes back whatever
    // room it is told to reserve.
    Bytes check(chunk.size());
    // Goes in as the room available and comes back as the number of bytes written.
    uLongf checkSize = static_cast<uLongf>(check.size());
    EXPECT_EQ(uncompress(check.data(), &checkSize, object.data(), static_cast<uLong>(object.size())), Z_OK);
    EXPECT_EQ(checkSize, chunk.size());
    EXPECT_EQ(InflateChunk(object, chunk.size()), chunk);
    EXPECT_EQ(InflateChunk(object, 0), chunk);
    EXPECT_EQ(InflateChunk(object, kLargest), chunk);
  }
  // The header 78 DA is shared by levels 7 to 9, so the whole object is compared with a level 9
  // stream.
  EXPECT_EQ(CompressChunk(Text(100'000)), Deflate(Text(100'000), 9));
}

TEST(ChunkObject, ObjectsFromOtherEncodersInflate) {
  const Bytes chunk = Text(300'000);
  const std::vector<std::pair<const char*, Bytes>> objects = {
      {"level 1", Deflate(chunk, 1)},
      {"level 0", Deflate(chunk, 0)},
      {"small window", Deflate(chunk, 6, 9)},
      {"Huffman only", Deflate(chunk, 6, 15, Z_HUFFMAN_ONLY)},
      {"stored blocks written here", StoredZlibStream(chunk)},
  };
  for (const auto& [name, object] : objects) EXPECT_EQ(InflateChunk(object, chunk.size()), chunk) << name;
  EXPECT_EQ(InflateChunk(StoredZlibStream(Bytes{7}), 1), Bytes{7});
}

TEST(ChunkObject, DamagedBodiesAreInvalidData) {
  const Bytes chunk = Random(100'000, 3);
  const Bytes good = CompressChunk(chunk);
  // Flipping all eight bits guarantees that the byte differs from the original.
  auto changed = [&](std::size_t at) {
    Bytes body = good;
    body[at] ^= 0xFF;
    return body;
  };
  Bytes twice = good;
  twice.insert(twice.end(), good.begin(), good.end());
  Bytes trailing = good;
  trailing.push_back(0);

  const std::string prefix = "damaged chunk object: ";
  // A proper beginning of a good stream counts as cut short, not as invalid. Header failures come
  // from the divisibility by 31: plain text starts with "th", 0x7468 or 29800, which leaves 9. The
  // last byte belongs to the checksum, so changing it is noticed only after all data has been
  // inflated.
  const std::vector<std::tuple<const char*, Bytes, std::string>> cases = {
      {"empty", {}, "it is cut short"},
      {"header only", {0x78, 0xDA}, "it is cut short"},
      {"last byte missing", Bytes(good.begin(), good.end() - 1), "it is cut short"},
      {"half of it", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)),
       "it is cut short"},
      {"a byte after it", trailing, "bytes follow its zlib stream"},
      {"two streams", twice, "bytes follow its zlib stream"},
      {"bad header check", changed(1), "it isn't a valid zlib stream (incorrect header check)"},
      {"bad checksum", changed(good.size() - 1), "it isn't a valid zlib stream (incorrect data check)"},
      {"gzip wrapper", Deflate(chunk, 9, 31), "it isn't a valid zlib stream (incorrect header check)"},
      {"raw deflate", Deflate(chunk, 9, -15), "it isn't a valid zlib stream (incorrect header check)"},
      {"not compressed at all", Text(1000), "it isn't a valid zlib stream (incorrect header check)"},
  };
  for (const auto& [name, body, message] : cases) EXPECT_EQ(InflateError(body), prefix + message) << name;
  // Damage in the middle is caught by one check or another, never missed.
  for (std::size_t at = 2; at < good.size(); at += good.size() / 7)
    EXPECT_TRUE(InflateError(changed(at)).starts_with(prefix)) << at;
}

TEST(ChunkObject, InflatingStopsAtTheLargestChunk) {
  // Fed four times, this piece makes exactly the largest chunk.
  const Bytes zeros(1 << 20, 0);
  EXPECT_EQ(InflateChunk(DeflateRepeated(zeros, kLargest, 9), kLargest).size(), kLargest);
  const std::string tooLarge = "damaged chunk object: it inflates past the largest chunk, 4,194,304 bytes";
  EXPECT_EQ(InflateError(DeflateRepeated(zeros, kLargest + 1, 9)), tooLarge);
  // About 64 KiB that would inflate to 64 MiB.
  Bytes bomb = DeflateRepeated(zeros, std::size_t{64} << 20, 9);
  // Makes sure the sample is small, so that only a limit on the inflated size can refuse it.
  EXPECT_LT(bomb.size(), 100'000u);
  EXPECT_EQ(InflateError(bomb), tooLarge);
}

TEST(ChunkObject, TheStoreMovesAnObjectToItsFinalNameOnlyOnceItIsWritten) {
  TempFolder store;
  const Bytes chunk = Text(500'000);
  const std::string hash = HashOf(chunk);
  const std::string object = FullPath(JoinPath(store / "store", ChunkObjectPath(hash)));
  {
    ChunkStore chunks(store / "store");
    std::optional<std::int64_t> written = chunks.Add(hash, chunk);
    ASSERT_TRUE(written);
    // Waiting: not under its final name yet, but known, and never written twice.
    EXPECT_FALSE(FileExists(object));
    EXPECT_EQ(chunks.StoredLength(hash), written);
    EXPECT_EQ(chunks.Add(hash, chunk), std::nullopt);
    chunks.Finish();
    ASSERT_TRUE(FileExists(object));
    EXPECT_EQ(*written, QueryFile(object).Size);
    EXPECT_EQ(chunks.StoredLength(hash), written);
    EXPECT_EQ(chunks.StoredLength(std::string(64, 'a')), std::nullopt);
  }
  EXPECT_EQ(InflateChunk(ReadWholeFile(object), 0), chunk);
  // The object is the only file left, so no temporary file has stayed behind.
  EXPECT_EQ(ListFilesRecursively(store / "store"), std::vector<std::string>{object});

  // Whatever lies under the final name is taken as the object: not read, not rewritten.
  WriteWholeFile(object, AsBytes("not an object"));
  ChunkStore again(store / "store");
  EXPECT_EQ(again.Add(hash, chunk), std::nullopt);
  // 13 is the length of "not an object": the stored length is the size of the file as it lies
  // there.
  EXPECT_EQ(again.StoredLength(hash), 13);
  again.Finish();
  Bytes kept = ReadWholeFile(object);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "not an object");
}

TEST(ChunkObject, ALeftoverTemporaryFileIsNeverTakenForTheObject) {
  TempFolder store;
  const Bytes chunk = Random(10'000, 4);
  const std::string hash = HashOf(chunk);
  const std::string object = store / ChunkObjectPath(hash);
  // Empty, shorter than the new object, and far longer. Had the long one not been cut off, its
  // tail would follow the zlib stream and inflating would fail.
  for (const std::string& leftover : {std::string(), std::string("partial"), std::string(1 << 20, 'x')}) {
    // Removes the previous round's object; with it in place Add would return nothing and write
    // nothing.
    DeleteFile(object);
    store.Write(ChunkObjectPath(hash) + ".tmp", leftover);
    ChunkStore chunks(store.Path());
    std::optional<std::int64_t> written = chunks.Add(hash, chunk);
    ASSERT_TRUE(written);
    chunks.Finish();
    EXPECT_EQ(*written, QueryFile(object).Size);
    EXPECT_EQ(InflateChunk(ReadWholeFile(object), 0), chunk);
    EXPECT_FALSE(FileExists(object + ".tmp"));
  }
}

TEST(ChunkObject, AStoreGivenUpLeavesNoObjectItDidNotMove) {
  TempFolder store;
  const Bytes chunk = Random(10'000, 5);
  {
    ChunkStore chunks(store.Path());
    // Finish is deliberately not called, so leaving the scope destroys the store while the object
    // is still waiting.
    ASSERT_TRUE(chunks.Add(HashOf(chunk), chunk));
  }
  EXPECT_EQ(ListFilesRecursively(store.Path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace Tessaroy::Launcher
