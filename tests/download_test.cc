/*
 * Runs Updater::Download against a local server and checks the files it writes, the requests it
 * makes, the progress it prints and the error it ends with. Serve puts a compressed object on the
 * server and returns what the test needs to know about it; a test may then change the record, the
 * object or the server's behaviour before Download hands the records to a fresh Updater. Capture
 * collects the error and the printed text, which the helpers at the top take apart. Several tests
 * depend on the order of concurrent requests, which they steer with delays, stalls and holds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "format/chunk_object.h"
#include "format/chunker.h"
#include "format/megabytes.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "tests/support/captured.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_server.h"
#include "updater/updater.h"

namespace Tessaroy::Launcher {
namespace {

using namespace std::chrono_literals;
using Testing::Capture;
using Testing::MessageOf;
using Testing::Outcome;
using Testing::RandomBytes;
using Testing::TempFolder;
using Testing::TestServer;

std::string Upper(std::string text) {
  // The cast to unsigned char comes first because toupper is undefined for negative values other
  // than EOF.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// An empty result is also the answer for an HttpRequestError without a status, so the two wrong
// outcomes, no error and another kind of error, are recorded as failures here.
std::optional<int> StatusOf(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
    ADD_FAILURE() << "no error";
  } catch (const HttpRequestError& failure) {
    return failure.Status();
  } catch (const std::exception& other) {
    ADD_FAILURE() << "another kind of error: " << other.what();
  }
  return std::nullopt;
}

// The progress lines, each without the carriage return that starts it.
std::vector<std::string> ProgressLines(const std::string& output) {
  std::vector<std::string> lines;
  // Text ahead of the first carriage return would be skipped by the loop below, so it is reported
  // here.
  EXPECT_TRUE(output.empty() || output.front() == '\r') << output;
  std::size_t start = 0;
  while ((start = output.find('\r', start)) != std::string::npos) {
    // A line runs to the next carriage return or to the end of the text. In "\rA\rBB" the first
    // return is at 0 and the next at 2, which gives one character, "A"; the second line has no
    // successor and gives "BB". A closing line break stays part of the last line.
    std::size_t end = output.find('\r', start + 1);
    lines.push_back(output.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1));
    // Steps past the return just handled; without this the search would find it again and the loop
    // would not end.
    start = start + 1;
  }
  return lines;
}

// The downloaded figure of a progress line, after checking the line's form.
double DownloadedFigure(const std::string& line) {
  static const std::regex form(
      R"(Downloading ([0-9,]+\.[0-9]) / [0-9,]+\.[0-9] MB  \([0-9,]+\.[0-9] MB/s\)      \n?)");
  std::smatch match;
  EXPECT_TRUE(std::regex_match(line, match, form)) << line;
  if (match.empty()) return 0;
  std::string figure = match[1];
  // Thousands separators have to go, since stod stops at a comma: "1,234.5" would be read as 1.
  std::erase(figure, ',');
  return std::stod(figure);
}

// Record is what the updater is told, while Data and ObjectSize describe what was put on the
// server at first. Tests change Record on purpose, and the checks then compare the outcome with
// the other members.
struct ServedChunk {
  ManifestChunk Record;
  Bytes Data;
  std::string ServerPath;  // as the server sees the request
  std::int64_t ObjectSize = 0;
};

class DownloadTest : public testing::Test {
 protected:
  DownloadTest() { CreateFolders(folder_); }

  // Puts the object of `size` pseudo-random bytes on the server.
  ServedChunk Serve(std::size_t size, std::uint64_t seed) { return ServeBytes(RandomBytes(size, seed)); }

  ServedChunk ServeBytes(Bytes data) {
    ServedChunk chunk;
    std::string hash = ContentHash(data);
    Bytes object = CompressChunk(data);
    root_.Write("server/client/" + ChunkObjectPath(hash), object);
    chunk.Record =
        ManifestChunk{hash, static_cast<std::int32_t>(data.size()), static_cast<std::int32_t>(object.size())};
    // The move has to come after the hash, the object and the record's size have been taken from
    // the data.
    chunk.Data = std::move(data);
    chunk.ServerPath = "/client/" + ChunkObjectPath(hash);
    chunk.ObjectSize = static_cast<std::int64_t>(object.size());
    return chunk;
  }

  Outcome Download(const std::vector<ServedChunk>& chunks, UpdaterTimings timings = Quick()) {
    std::vector<ManifestChunk> records;
    for (const auto& chunk : chunks) records.push_back(chunk.Record);
    Updater updater(server_.Url(), root_ / "install", timings);
    return Capture([&] { updater.Download(records, folder_); });
  }

  static UpdaterTimings Quick() {
    UpdaterTimings timings;
    // Far above any request here, also under ThreadSanitizer on a busy machine.
    timings.RequestTimeout = 60s;
    // The waits grow by one delay per retry, so a chunk that fails four times waits 20 + 40 + 60 =
    // 120 ms in all.
    timings.RetryDelay = 20ms;
    timings.ProgressInterval = 20ms;
    return timings;
  }

  // The file name comes from the record's hash, so a test that changes that hash also changes
  // where this looks. The ASSERT ends this helper alone, and the calling test goes on to its next
  // chunk.
  void ExpectWritten(const ServedChunk& chunk) {
    std::string path = JoinPath(folder_, *chunk.Record.Hash);
    ASSERT_TRUE(FileExists(path)) << path;
    EXPECT_TRUE(ReadWholeFile(path) == chunk.Data) << path;
  }

  // Adds the real object sizes instead of Record.Stored, so the sum stays right for tests that
  // falsify the record.
  static std::int64_t ObjectBytes(const std::vector<ServedChunk>& chunks) {
    std::int64_t sum = 0;
    for (const auto& chunk : chunks) sum += chunk.ObjectSize;
    return sum;
  }

  TempFolder root_;
  std::string folder_ = root_ / "install/.tessaroy/download";
  // Members are built in the order of declaration. Writing this file creates the server folder
  // before server_ is started on it, so the two must not change places.
  std::string serverRoot_ = root_.Write("server/.keep", "");
  TestServer server_{root_ / "server"};
};

TEST_F(DownloadTest, EmptyListDoesNothingAtAll) {
  Outcome run = Download({});
  EXPECT_FALSE(run.Error);
  EXPECT_EQ(run.Output, "");
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_TRUE(ListFilesRecursively(folder_).empty());
}

TEST_F(DownloadTest, FetchesEveryChunkOnceInListOrderWithProgress) {
  std::vector<ServedChunk> chunks;
  // The sizes reach from one byte to the largest chunk, 4,194,304. With fourteen chunks there are
  // still eight waiting when the first six have been requested.
  std::vector<std::size_t> sizes = {1,      4096,   262'145, 1'048'576, 4'194'304, 70'000, 70'001,
                                    70'002, 70'003, 70'004,  70'005,    70'006,    70'007, 70'008};
  for (std::size_t i = 0; i < sizes.size(); ++i) chunks.push_back(Serve(sizes[i], 100 + i));
  // Held back long enough that the first report comes before any chunk is written.
  for (const auto& chunk : chunks) server_.Delay(chunk.ServerPath, 150ms);

  Outcome run = Download(chunks);
  ASSERT_FALSE(run.Error);

  for (const auto& chunk : chunks) ExpectWritten(chunk);
  EXPECT_EQ(ListFilesRecursively(folder_).size(), chunks.size());
  std::vector<std::string> requests = server_.Requests();
  ASSERT_EQ(requests.size(), chunks.size());
  // The first six requests run side by side and may arrive in any order, so they are compared as
  // sets. The ASSERT on the count above keeps begin() + 6 within the list.
  std::set<std::string> firstSix(requests.begin(), requests.begin() + 6), listFirstSix;
  for (std::size_t i = 0; i < 6; ++i) listFirstSix.insert(chunks[i].ServerPath);
  EXPECT_EQ(firstSix, listFirstSix);
  // A path requested twice would make the set smaller than the list of chunks.
  EXPECT_EQ(std::set<std::string>(requests.begin(), requests.end()).size(), chunks.size());

  std::string total = FormatMegabytes(ObjectBytes(chunks), 1);
  std::vector<std::string> lines = ProgressLines(run.Output);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "Downloading 0.0 / " + total + " MB  (0.0 MB/s)      ");
  double previous = 0;
  for (const auto& line : lines) {
    double figure = DownloadedFigure(line);
    EXPECT_GE(figure, previous) << line;
    previous = figure;
  }
  EXPECT_TRUE(lines.back().starts_with("Downloading " + total + " / " + total + " MB  (")) << lines.back();
  EXPECT_TRUE(lines.back().ends_with(" MB/s)      \n")) << lines.back();
  EXPECT_EQ(std::count(run.Output.begin(), run.Output.end(), '\n'), 1);
}

// Only the hash decides: recorded sizes are room and totals, and a file left
// by an earlier run is simply overwritten.
TEST_F(DownloadTest, TrustsOnlyTheHashAndEndsTheLineWithFewChunks) {
  std::vector<ServedChunk> chunks = {Serve(300'000, 1), Serve(5'000, 2)};
  // The true sizes are 300,000 and 5,000 bytes. Both files must still come out whole, so a
  // recorded size can't be a limit on what is written.
  chunks[0].Record.Size = 1;
  chunks[1].Record.Size = 0;
  chunks[0].Record.Stored = 131'072;  // total 262,144 bytes: halfway, shown as 0.2
  chunks[1].Record.Stored = 131'072;
  // The old file is longer than the 300,000 bytes that replace it, so a write that didn't cut it
  // short would leave a tail and fail ExpectWritten.
  root_.Write("install/.tessaroy/download/" + *chunks[0].Record.Hash, RandomBytes(400'000, 9));

  Outcome run = Download(chunks);
  ASSERT_FALSE(run.Error);

  for (const auto& chunk : chunks) ExpectWritten(chunk);
  // The left figure counts the bytes fetched and the right one adds up the recorded sizes, so the
  // left may pass the right. Random bytes hardly shrink: some 305,000 of them are 0.29 MB, shown
  // as 0.3 beside 0.2.
  std::vector<std::string> lines = ProgressLines(run.Output);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(
      lines.back().starts_with("Downloading " + FormatMegabytes(ObjectBytes(chunks), 1) + " / 0.2 MB  ("))
      << lines.back();
  EXPECT_TRUE(run.Output.ends_with(" MB/s)      \n")) << run.Output;
}

TEST_F(DownloadTest, RetriesFailedRequestsSilentlyAndCountsEachChunkOnce) {
  std::vector<ServedChunk> chunks = {Serve(200'000, 3), Serve(200'000, 4), Serve(10, 5)};
  server_.FailTimes(chunks[0].ServerPath, 1);
  server_.FailTimes(chunks[1].ServerPath, 3);  // the fourth and last attempt gets it

  Outcome run = Download(chunks);
  ASSERT_FALSE(run.Error);

  for (const auto& chunk : chunks) ExpectWritten(chunk);
  // One failure and one success make two requests; three failures and one success make four.
  EXPECT_EQ(server_.RequestCount(chunks[0].ServerPath), 2);
  EXPECT_EQ(server_.RequestCount(chunks[1].ServerPath), 4);
  EXPECT_EQ(server_.RequestCount(chunks[2].ServerPath), 1);
  std::string total = FormatMegabytes(ObjectBytes(chunks), 1);
  std::vector<std::string> lines = ProgressLines(run.Output);
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) DownloadedFigure(line);
  // Had the failed attempts been counted, the downloaded figure would not be sure to end at the
  // total.
  EXPECT_TRUE(lines.back().starts_with("Downloading " + total + " / " + total + " MB  (")) << lines.back();
}

TEST_F(DownloadTest, DamagedObjectFailsAfterFourAttemptsOnceTheQueueIsEmpty) {
  struct Case {
    const char* Name;
    std::function<ServedChunk()> Damage;
  };
  // The cases reach the same error in different ways. The second is a valid stream of the right
  // length with the wrong content. The third matches its hash but is one byte longer than the
  // largest chunk, 4,194,304. The last has the right content, but its recorded hash is in capitals
  // and the comparison is exact.
  const std::vector<Case> cases = {
      {"not zlib",
       [this] {
         ServedChunk chunk = Serve(50'000, 20);
         root_.Write("server" + chunk.ServerPath, "not a zlib stream");
         return chunk;
       }},
      {"other bytes",
       [this] {
         ServedChunk chunk = Serve(50'000, 21);
         root_.Write("server" + chunk.ServerPath, CompressChunk(RandomBytes(50'000, 22)));
         return chunk;
       }},
      {"past the largest chunk", [this] { return ServeBytes(Bytes(4'194'305, 0)); }},
      {"hash in capitals",
       [this] {
         ServedChunk chunk = Serve(50'000, 23);
         chunk.Record.Hash = Upper(*chunk.Record.Hash);
         chunk.ServerPath = "/client/" + ChunkObjectPath(*chunk.Record.Hash);
         root_.Write("server" + chunk.ServerPath, CompressChunk(chunk.Data));
         return chunk;
       }},
  };
  // Counts on across the cases. They share one download folder, so repeated seeds would let files
  // from an earlier case satisfy the checks of a later one.
  std::uint64_t seed = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    server_.ClearRequests();
    ServedChunk damaged = c.Damage();
    std::vector<ServedChunk> chunks = {damaged};
    // The damaged chunk is first in the list and nine good ones follow. They must be written all
    // the same, which shows that one failure doesn't stop the work on the rest.
    for (int i = 0; i < 9; ++i) chunks.push_back(Serve(20'000, seed++));

    auto began = std::chrono::steady_clock::now();
    Outcome run = Download(chunks);
    auto took = std::chrono::steady_clock::now() - began;

    EXPECT_EQ(MessageOf<InvalidDataError>(run.Error),
              "chunk " + damaged.Record.Hash->substr(0, 12) + " was damaged in transit");
    EXPECT_EQ(server_.RequestCount(damaged.ServerPath), 4);
    EXPECT_GE(took, 6 * Quick().RetryDelay);  // 1, 2 and 3 delays between the attempts
    EXPECT_FALSE(FileExists(JoinPath(folder_, *damaged.Record.Hash)));
    for (std::size_t i = 1; i < chunks.size(); ++i) ExpectWritten(chunks[i]);
    // The line stays open for the failure report, and no final report comes.
    EXPECT_EQ(run.Output.find('\n'), std::string::npos) << run.Output;
    for (const auto& line : ProgressLines(run.Output)) DownloadedFigure(line);
  }
}

// The first worker to fail decides the error, except that a time-out gives
// way to any other kind of failure.
TEST_F(DownloadTest, FirstFailureWinsAndTimeOutsComeLast) {
  // Short enough to wait out, long enough for a served request under Wine.
  constexpr auto kTimeOut = 500ms;
  // Serve runs first, so the record keeps the hash of the good bytes; the object is then
  // overwritten with text that can't match it.
  auto damaged = [&](std::uint64_t seed) {
    ServedChunk chunk = Serve(1'000, seed);
    root_.Write("server" + chunk.ServerPath, "damaged");
    return chunk;
  };
  auto refused = [&](std::uint64_t seed) {
    ServedChunk chunk = Serve(1'000, seed);
    server_.AnswerStatus(chunk.ServerPath, 404);
    return chunk;
  };
  // Removes the stalls, statuses and request counts, so that the next block starts with a server
  // that answers normally.
  auto finish = [&](const Outcome& run) {
    server_.Reset();
    server_.ClearRequests();
    return run;
  };
  {
    SCOPED_TRACE("a damaged object fails after a time-out");
    // Every worker runs into three time-outs together; then one goes on to
    // time out a fourth time, while the others are served and one of them
    // takes the damaged object, with its three retry waits (1.5 s) still
    // ahead of it against the last time-out's 0.5 s.
    std::vector<ServedChunk> chunks = {Serve(1'000, 30)};
    server_.Stall(chunks[0].ServerPath);
    // Together with the first chunk this makes one chunk per worker. The damaged one comes after
    // them in the list, so it waits until a worker has finished its own.
    for (std::uint64_t i = 0; i < Updater::kWorkers - 1; ++i) {
      chunks.push_back(Serve(1'000, 40 + i));
      server_.Stall(chunks.back().ServerPath, Updater::kAttempts - 1);
    }
    ServedChunk late = damaged(31);
    chunks.push_back(late);
    UpdaterTimings timings = Quick();
    timings.RequestTimeout = kTimeOut;
    // Attempts start at 0, 0.75, 1.75 and 3.0 s, since each takes 0.5 s and the waits are 0.25,
    // 0.5 and 0.75 s. The last time-out comes at about 3.5 s, while the damaged object, taken up
    // at about 3.0 s, fails at about 4.5 s. Its error must win although it is the later one.
    timings.RetryDelay = 250ms;
    Outcome run = finish(Download(chunks, timings));
    EXPECT_EQ(MessageOf<InvalidDataError>(run.Error),
              "chunk " + late.Record.Hash->substr(0, 12) + " was damaged in transit");
  }
  // The server holds the later failure's first request until the earlier one
  // has had its last attempt: from there the earlier worker only has to take
  // in its answer, while the later one has its three retry waits ahead.
  auto DownloadInOrder = [&](const std::vector<ServedChunk>& chunks, const ServedChunk& earlier,
                             const ServedChunk& later) {
    // The hold has to be in place before the download starts. The steering needs a thread of its
    // own because Download keeps this one until it ends.
    server_.Hold(later.ServerPath);
    std::future<bool> steered = std::async(std::launch::async, [&] {
      bool seen = server_.AwaitRequests(earlier.ServerPath, Updater::kAttempts);
      // Released even when the wait was in vain, so that the download can end; the result is then
      // reported by steered.get().
      server_.Release(later.ServerPath);
      return seen;
    });
    UpdaterTimings timings = Quick();
    // The waits add up to 0.6 s. The held request survives that under the request time-out of 60
    // s, and the later failure still needs as long again after its release.
    timings.RetryDelay = 100ms;
    Outcome run = Download(chunks, timings);
    EXPECT_TRUE(steered.get());
    // Has to be read before finish, which clears the request counts.
    EXPECT_EQ(server_.RequestCount(later.ServerPath), Updater::kAttempts);
    return finish(run);
  };
  {
    SCOPED_TRACE("a refused request fails before a damaged object");
    ServedChunk early = refused(32), late = damaged(33);
    // The list names the later failure first, so the 404 shows that the moment of failing decides
    // and not the position in the list.
    Outcome run = DownloadInOrder({late, early}, early, late);
    EXPECT_EQ(StatusOf(run.Error), 404);
  }
  {
    SCOPED_TRACE("a damaged object fails before a refused request");
    ServedChunk early = damaged(34), late = refused(35);
    Outcome run = DownloadInOrder({early, late}, early, late);
    EXPECT_EQ(MessageOf<InvalidDataError>(run.Error),
              "chunk " + early.Record.Hash->substr(0, 12) + " was damaged in transit");
  }
  {
    SCOPED_TRACE("only time-outs");
    ServedChunk first = Serve(1'000, 36), second = Serve(1'000, 37), served = Serve(10, 38);
    server_.Stall(first.ServerPath);
    server_.Stall(second.ServerPath);
    UpdaterTimings timings = Quick();
    timings.RequestTimeout = kTimeOut;
    Outcome run = finish(Download({first, second, served}, timings));
    // This call is made for the kind of the error; its text is dropped.
    MessageOf<TimeoutError>(run.Error);
    ExpectWritten(served);
    EXPECT_EQ(run.Output.find('\n'), std::string::npos) << run.Output;
  }
}

}  // namespace
}  // namespace Tessaroy::Launcher
