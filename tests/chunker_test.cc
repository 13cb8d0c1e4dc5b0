/*
 * Pins the chunker's exact results: the gear table, the lengths into which generated files are
 * cut, and the hashes that go with them. Each case of the table writes its bytes to a temporary
 * file and sends it through Split, HashFile and SplitAndHash, whose answers must agree with hashes
 * taken straight from memory. The later tests feed a Reader in uneven portions, and look at
 * missing files, a callback that throws and the text form of a Chunk. The inputs come from fixed
 * formulas, so a changed length means that the cutting itself has changed.
 */
#include "format/chunker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <thread>

#include "platform/errors.h"
#include "platform/sha256.h"
#include "tests/support/temp_folder.h"

namespace Tessaroy::Launcher {
namespace {

using Testing::TempFolder;

Bytes Zeros(std::size_t count) { return Bytes(count, 0); }

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The cast keeps the low eight bits, so the bytes run from 0 to 255 and start again: byte 256 is
// 0.
Bytes Ramp(std::size_t count) {
  Bytes data(count);
  for (std::size_t i = 0; i < count; ++i) data[i] = static_cast<std::uint8_t>(i);
  return data;
}

// The state starts at 1 because zero would stay zero under these shifts. The first step takes it
// to 270,369, or 0x42021, whose low byte gives 0x21. The expected lengths below hold for just this
// sequence.
Bytes Xorshift32(std::size_t count) {
  Bytes data(count);
  std::uint32_t x = 1;
  for (auto& byte : data) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    byte = static_cast<std::uint8_t>(x & 0xFF);
  }
  return data;
}

TEST(ChunkerGear, MatchesTheCheckValues) {
  Chunker::Gear gear = Chunker::MakeGear();
  EXPECT_EQ(gear[0], 0xA142F7FC73A7670Dull);
  EXPECT_EQ(gear[1], 0xBCB3AA4D897F49B7ull);
  EXPECT_EQ(gear[2], 0x4D87899743264D85ull);
  EXPECT_EQ(gear[128], 0x5412719E3878F34Dull);
  EXPECT_EQ(gear[255], 0x9E2B91427569EBBBull);
  // Five entries are compared by position; the XOR and the sum, which wraps at 64 bits, also bring
  // in the other entries. Neither depends on order, so the fixed positions are still needed.
  std::uint64_t xorAll = 0, sum = 0;
  for (auto value : gear) xorAll ^= value, sum += value;
  EXPECT_EQ(xorAll, 0x271581D927FC5FA3ull);
  EXPECT_EQ(sum, 0xC6F8A16A3FB80D3Full);
}

struct CutCase {
  const char* name;
  std::function<Bytes()> make;
  std::vector<std::int32_t> lengths;
};

class ChunkerCuts : public testing::TestWithParam<CutCase> {};

TEST_P(ChunkerCuts, SplitsAFileIntoTheExpectedChunks) {
  const CutCase& c = GetParam();
  TempFolder folder;
  Bytes data = c.make();
  std::string path = folder.Write("file", data);

  std::vector<std::string> events;
  std::vector<Chunk> chunks = Chunker::Split(
      path,
      [&](const Chunk& chunk, ByteView bytes) {
        // A failed ASSERT leaves just this callback, not the test. It stands first so that the
        // comparison below covers exactly the chunk's length.
        ASSERT_EQ(bytes.size(), static_cast<std::size_t>(chunk.Length));
        // The view is the chunk's own bytes, in place.
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), data.begin() + chunk.Offset));
        events.push_back("chunk " + std::to_string(chunk.Length));
      },
      [&](std::int64_t length) { events.push_back("progress " + std::to_string(length)); });

  std::vector<std::int32_t> lengths;
  std::vector<std::string> expectedEvents;
  std::int64_t offset = 0;
  for (const Chunk& chunk : chunks) {
    lengths.push_back(chunk.Length);
    EXPECT_EQ(chunk.Offset, offset);
    EXPECT_EQ(chunk.Hash, ToHex(Sha256Of(ByteView(data).subspan(static_cast<std::size_t>(offset),
                                                                static_cast<std::size_t>(chunk.Length)))));
    offset += chunk.Length;
    // A chunk's progress report must follow its own chunk callback before the next chunk comes, so
    // the two kinds of event alternate.
    expectedEvents.push_back("chunk " + std::to_string(chunk.Length));
    expectedEvents.push_back("progress " + std::to_string(chunk.Length));
  }
  EXPECT_EQ(lengths, c.lengths);
  EXPECT_EQ(events, expectedEvents);
  EXPECT_EQ(Chunker::HashFile(path), ToHex(Sha256Of(data)));

  // One read for both: the same chunks, the same callbacks on this thread in
  // file order, and the whole file's hash.
  std::vector<Chunk> seen;
  const auto caller = std::this_thread::get_id();
  CutFile cut = Chunker::SplitAndHash(path, [&](const Chunk& chunk, ByteView bytes) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), data.begin() + chunk.Offset));
    seen.push_back(chunk);
  });
  EXPECT_EQ(cut.Chunks, chunks);
  EXPECT_EQ(seen, chunks);
  EXPECT_EQ(cut.Hash, ToHex(Sha256Of(data)));
}

// Zeros offer no cut point, so they are cut at the largest length: 10,485,760 bytes give 4,194,304
// twice and leave 2,097,152.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkerCuts,
    testing::Values(
        CutCase{"Empty", [] { return Bytes(); }, {}}, CutCase{"OneByte", [] { return Zeros(1); }, {1}},
        CutCase{"MinimumSize", [] { return Xorshift32(262'144); }, {262'144}},
        CutCase{"MinimumSizePlusOne", [] { return Xorshift32(262'145); }, {262'145}},
        CutCase{"MaximumPlusOneZeros", [] { return Zeros(4'194'305); }, {4'194'304, 1}},
        CutCase{"TenMiBZeros", [] { return Zeros(10'485'760); }, {4'194'304, 4'194'304, 2'097'152}},
        CutCase{"ThreeMiBRamp", [] { return Ramp(3'145'728); }, {3'145'728}},
        CutCase{"Xorshift16MiB",
                [] { return Xorshift32(16'777'216); },
                {1'291'180, 1'526'141, 409'684, 1'100'571, 971'620, 490'667, 1'596'754, 1'097'210, 1'288'821,
                 1'109'448, 394'621, 889'577, 1'101'025, 1'060'607, 871'419, 531'522, 1'046'349}},
        CutCase{"StrictTestAppliesUpToTheNormalSize",
                [] {
                  // The three bytes end exactly at byte 1,048,576 and don't cut there, so the
                  // whole input stays one chunk. The same three bytes do cut when they come after
                  // that size, as the last case shows.
                  return Concat({Zeros(1'048'573), {0x03, 0x1A, 0x8D}, Zeros(1'048'576)});
                },
                {2'097'152}},
        CutCase{"StrictTestHoldsAtTheLastStrictByte",
                [] {
                  // These three bytes sit at the same place as in the case before, but they pass
                  // the strict test too: the cut falls right behind them, at 1,048,576.
                  return Concat({Zeros(1'048'573), {0x79, 0x0E, 0xAD}, Zeros(1'048'576)});
                },
                {1'048'576, 1'048'576}},
        CutCase{"NoResetAtTheNormalSize",
                [] {
                  // The three bytes begin just past the normal size and cut behind the third, at
                  // 1,048,576 + 3 = 1,048,579. The zeros that follow stay below the largest length
                  // and form one chunk.
                  return Concat({Zeros(1'048'576), {0x03, 0x1A, 0x8D}, Zeros(3'145'728)});
                },
                {1'048'579, 3'145'728}}),
    [](const testing::TestParamInfo<CutCase>& param) { return std::string(param.param.name); });

// Hands out `data` in reads of the pattern's sizes, in turn.
Chunker::Reader Trickle(const Bytes& data) {
  static constexpr std::size_t kPattern[] = {1'000, 3, 5'000'000, 1, 777'777, 4'194'303};
  // The reader keeps a reference to the data, which must outlive it, while position and turn are
  // its own and start at zero with each Trickle call. No size in the pattern is zero, so a read of
  // nothing means the end of the data.
  return [&data, pos = std::size_t{0}, turn = std::size_t{0}](std::uint8_t* out, std::size_t size) mutable {
    std::size_t take = std::min({size, data.size() - pos, kPattern[turn++ % std::size(kPattern)]});
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(pos), take, out);
    pos += take;
    return take;
  };
}

TEST(ChunkerSplit, ShortReadsGiveTheSameCuts) {
  Bytes data = Concat({Xorshift32(9'000'000), Zeros(5'000'000), Xorshift32(3'000'000)});
  std::vector<Chunk> whole =
      Chunker::Split([&, pos = std::size_t{0}](std::uint8_t* out, std::size_t size) mutable {
        std::size_t take = std::min(size, data.size() - pos);
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(pos), take, out);
        pos += take;
        return take;
      });
  // Makes sure that there are several cuts to compare: 17,000,000 bytes don't fit into four chunks
  // of 4,194,304.
  EXPECT_GT(whole.size(), 3u);
  EXPECT_EQ(Chunker::Split(Trickle(data)), whole);
  CutFile cut = Chunker::SplitAndHash(Trickle(data));
  EXPECT_EQ(cut.Chunks, whole);
  EXPECT_EQ(cut.Hash, ToHex(Sha256Of(data)));
}

TEST(ChunkerSplit, MissingFileRaisesAFileErrorNamingIt) {
  TempFolder folder;
  std::string path = folder / "missing.pak";
  for (auto call : {std::function<void()>([&] { Chunker::Split(path); }),
                    std::function<void()>([&] { Chunker::HashFile(path); })}) {
    try {
      call();
      FAIL() << "no error";
    } catch (const FileError& error) {
      EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
    }
  }
}

TEST(ChunkerSplit, CallbackErrorEndsTheSplit) {
  TempFolder folder;
  // This many zeros make three chunks, so a throw on the second leaves one that must not be
  // delivered.
  std::string path = folder.Write("file", Zeros(10'485'760));
  int calls = 0;
  EXPECT_THROW(Chunker::Split(path,
                              [&](const Chunk&, ByteView) {
                                if (++calls == 2) throw InvalidDataError("stop");
                              }),
               InvalidDataError);
  EXPECT_EQ(calls, 2);
}

TEST(ChunkText, HasTheRecordForm) {
  EXPECT_EQ(ToString(Chunk{5, 7, "ab"}), "Chunk { Offset = 5, Length = 7, Hash = ab }");
  // A default Chunk has an empty hash, which leaves two spaces before the brace.
  EXPECT_EQ(ToString(Chunk{}), "Chunk { Offset = 0, Length = 0, Hash =  }");
  EXPECT_NE(Chunk({1, 2, "a"}), Chunk({1, 2, "A"}));
}

TEST(ContentHash, OfNoBytesIsTheEmptySha256) {
  EXPECT_EQ(ContentHash({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace Tessaroy::Launcher
