#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "format/chunk_object.h"
#include "format/launcher_json.h"
#include "format/megabytes.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_names.h"
#include "tests/support/captured.h"
#include "tests/support/release_fixture.h"
#include "tests/support/reserved_names.h"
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

// What went wrong, for the message of a failed assertion.
std::string Describe(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    return failure.what();
  }
  return "";
}

// An update's console output as whole lines; the progress line, rewritten in
// place, stands as "<progress>" and its last report is kept apart.
struct Shown {
  std::vector<std::string> Lines;
  std::string LastReport;
};

Shown Parse(const std::string& output) {
  Shown shown;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    std::string line = output.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (line.starts_with('\r')) {
      shown.LastReport = line.substr(line.rfind('\r') + 1);
      line = "<progress>";
    }
    if (end == std::string::npos) line = "<unended> " + line;
    shown.Lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return shown;
}

using Files = std::map<std::string, Bytes>;

class UpdateTest : public testing::Test {
 protected:
  static UpdaterTimings Quick() {
    UpdaterTimings timings;
    timings.RequestTimeout = 10s;
    timings.RetryDelay = 10ms;
    timings.ProgressInterval = 20ms;
    return timings;
  }

  static std::string Folder(const std::string& path) {
    CreateFolders(path);
    return path;
  }

  // Release 1.0 and a 2.0 that changes one big file in the middle, drops
  // old.txt and adds a file that repeats the bytes of an unchanged one.
  void MakeBuilds() {
    Bytes game = RandomBytes(300'000, 1);
    big1_ = RandomBytes(3 << 20, 2);
    Bytes big2 = big1_;
    for (std::size_t i = 1'200'000; i < 1'200'064; ++i) big2[i] ^= 0x5A;
    Bytes inserted = RandomBytes(1'000, 3);
    big2.insert(big2.begin() + 2'200'000, inserted.begin(), inserted.end());
    build1_ = {{"Tessaroy.exe", game},
               {"data/big.bin", big1_},
               {"data/copy.exe", game},
               {"empty.txt", {}},
               {"old.txt", Bytes(100, 'o')}};
    build2_ = {{"Tessaroy.exe", game},
               {"data/big.bin", big2},
               {"data/copy.exe", game},
               {"empty.txt", {}},
               {"new/added.bin", game}};
  }

  Manifest Publish(const Files& files, const std::string& version) {
    std::string build = root_ / ("build-" + version);
    for (const auto& [path, bytes] : files) root_.Write("build-" + version + "/" + path, bytes);
    Folder(build);
    auto release =
        Testing::PublishRelease(build, root_ / "store", serverRoot_, root_ / ("work-" + version), version);
    Bytes text = ReadWholeFile(release.ManifestPath);
    auto manifest = LauncherJson::Read(
        std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), LauncherJson::Manifest());
    EXPECT_TRUE(manifest.has_value());
    return manifest.value_or(Manifest{});
  }

  Outcome Update(const Manifest& manifest) {
    server_.ClearRequests();
    return Capture([&] { updater_.Update(manifest, std::nullopt); });
  }

  // Installs `manifest` into the empty install folder and checks that it worked.
  void Install(const Manifest& manifest, const Files& files) {
    Outcome run = Update(manifest);
    ASSERT_FALSE(run.Error) << Describe(run.Error);
    ExpectInstalled(files);
  }

  std::string Installed(const std::string& path) const { return JoinPath(install_, path); }

  void ExpectInstalled(const Files& files) const {
    for (const auto& [path, bytes] : files) {
      ASSERT_TRUE(FileExists(Installed(path))) << path;
      EXPECT_TRUE(ReadWholeFile(Installed(path)) == bytes) << path;
    }
    for (const std::string& file : ListFilesRecursively(install_))
      EXPECT_FALSE(file.ends_with(".tessaroy-new")) << file;
  }

  std::string DownloadFolder() const { return Installed(".tessaroy/download"); }

  static const ManifestFile* FileNamed(const Manifest& manifest, const std::string& path) {
    for (const auto& file : *manifest.Files)
      if (*file->Path == path) return &*file;
    return nullptr;
  }

  // The chunk requests an update must make, sorted, and the bytes they bring.
  struct Requests {
    std::vector<std::string> Paths;
    std::int64_t Stored = 0;
  };

  // Every chunk of each file in `paths`, in the order given.
  static Requests ChunksOf(const Manifest& manifest, const std::vector<std::string>& paths) {
    Requests requests;
    for (const std::string& path : paths)
      for (const auto& chunk : *FileNamed(manifest, path)->Chunks) {
        requests.Paths.push_back("/client/" + ChunkObjectPath(*chunk->Hash));
        requests.Stored += chunk->Stored;
      }
    std::sort(requests.Paths.begin(), requests.Paths.end());
    return requests;
  }

  // What the update from build1_ to build2_ fetches: the two chunks of the
  // new big.bin that hold its changes, and added.bin, whose bytes only the
  // up-to-date Tessaroy.exe holds.
  Requests Build2Requests(const Manifest& release2) const {
    Requests requests = ChunksOf(release2, {"new/added.bin"});
    std::int64_t offset = 0;
    for (const auto& chunk : *FileNamed(release2, "data/big.bin")->Chunks) {
      const std::int64_t end = offset + chunk->Size;
      if ((offset <= 1'200'000 && 1'200'064 <= end) || (offset <= 2'200'000 && 2'201'000 <= end)) {
        requests.Paths.push_back("/client/" + ChunkObjectPath(*chunk->Hash));
        requests.Stored += chunk->Stored;
      }
      offset = end;
    }
    std::sort(requests.Paths.begin(), requests.Paths.end());
    return requests;
  }

  std::vector<std::string> SortedRequests() const {
    std::vector<std::string> requests = server_.Requests();
    std::sort(requests.begin(), requests.end());
    return requests;
  }

  // Changes a file's bytes but not its size or last-write time: only reading
  // it could tell.
  void TamperUnseen(const std::string& path) {
    auto time = std::filesystem::last_write_time(path);
    Bytes bytes = ReadWholeFile(path);
    bytes[bytes.size() / 2] ^= 0xFF;
    WriteWholeFile(path, bytes);
    std::filesystem::last_write_time(path, time);
  }

  TempFolder root_;
  std::string serverRoot_ = Folder(root_ / "server");
  TestServer server_{serverRoot_};
  std::string install_ = Folder(root_ / "install") + "/";
  Updater updater_{server_.Url(), install_, Quick()};
  Bytes big1_;
  Files build1_, build2_;
};

TEST_F(UpdateTest, FirstInstallFetchesEachChunkOnce) {
  MakeBuilds();
  Manifest release = Publish(build1_, "1.0");

  Outcome run = Update(release);
  ASSERT_FALSE(run.Error) << Describe(run.Error);

  ExpectInstalled(build1_);
  // copy.exe repeats Tessaroy.exe, so its chunks are fetched once.
  const Requests expected = ChunksOf(release, {"Tessaroy.exe", "data/big.bin", "empty.txt", "old.txt"});
  const std::int64_t stored = expected.Stored;
  EXPECT_EQ(SortedRequests(), expected.Paths);
  Shown shown = Parse(run.Output);
  EXPECT_EQ(shown.Lines, (std::vector<std::string>{"Checking your files...", "<progress>",
                                                   "Updating 5 files...", "Updated to 1.0."}));
  std::string total = FormatMegabytes(stored, 1);
  EXPECT_TRUE(shown.LastReport.starts_with("Downloading " + total + " / " + total + " MB  ("))
      << shown.LastReport;
  EXPECT_FALSE(FolderExists(DownloadFolder()));
  InstallState state = updater_.LoadState();
  EXPECT_EQ(state.Version, "1.0");
  ASSERT_TRUE(state.Files);
  EXPECT_EQ(state.Files->size(), release.Files->size());
}

TEST_F(UpdateTest, UnchangedInstallIsJudgedWithoutReadingAFile) {
#ifdef _WIN32
  GTEST_SKIP() << "MinGW's std::filesystem::last_write_time does not give back the file's own time";
#endif
  MakeBuilds();
  Manifest release = Publish(build1_, "1.0");
  Install(release, build1_);
  TamperUnseen(Installed("data/big.bin"));
  std::filesystem::last_write_time(updater_.StatePath(), std::filesystem::file_time_type{});
  // As a run killed after its swap leaves it.
  CreateFolders(DownloadFolder());
  WriteWholeFile(JoinPath(DownloadFolder(), "left"), AsBytes("left"));

  Outcome run = Update(release);
  ASSERT_FALSE(run.Error) << Describe(run.Error);

  EXPECT_EQ(run.Output, "Checking your files...\nUp to date (1.0).\n");
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_FALSE(ReadWholeFile(Installed("data/big.bin")) == big1_);  // never hashed, so never mended
  EXPECT_FALSE(FolderExists(DownloadFolder()));
  EXPECT_NE(std::filesystem::last_write_time(updater_.StatePath()), std::filesystem::file_time_type{});
}

// The recorded entry is found whatever time-zone kind its time carries, and
// on Windows whatever the letter case of its path: there the two spellings
// name one file.
TEST_F(UpdateTest, StateEntriesMatchWhateverTheirTimeKind) {
#ifdef _WIN32
  GTEST_SKIP() << "MinGW's std::filesystem::last_write_time does not give back the file's own time";
#endif
  MakeBuilds();
  Manifest release = Publish(build1_, "1.0");
  Install(release, build1_);
  InstallState state = updater_.LoadState();
  for (auto& entry : *state.Files) {
    if (*entry->Path != "data/big.bin") continue;
    if (kWindowsFileNames) entry->Path = "DATA/Big.BIN";
    entry->Modified.Kind = DateTimeKind::Unspecified;
  }
  WriteWholeFile(updater_.StatePath(), AsBytes(LauncherJson::Write(state, LauncherJson::InstallState())));
  TamperUnseen(Installed("data/big.bin"));

  Outcome run = Update(release);
  ASSERT_FALSE(run.Error) << Describe(run.Error);

  EXPECT_EQ(run.Output, "Checking your files...\nUp to date (1.0).\n");
  EXPECT_FALSE(ReadWholeFile(Installed("data/big.bin")) == big1_);
}

// Without a usable entry a file of the right size is hashed: unchanged
// content passes and nothing is fetched for it.
TEST_F(UpdateTest, FilesWithoutMatchingEntriesAreHashed) {
  MakeBuilds();
  Manifest release = Publish(build1_, "1.0");
  Install(release, build1_);
  std::string touched = Installed("Tessaroy.exe");
  auto newTime = std::filesystem::last_write_time(touched) + 1h;
  std::filesystem::last_write_time(touched, newTime);

  Outcome run = Update(release);
  ASSERT_FALSE(run.Error) << Describe(run.Error);
  EXPECT_EQ(run.Output, "Checking your files...\nUp to date (1.0).\n");
  EXPECT_TRUE(server_.Requests().empty());

  DeleteFile(updater_.StatePath());
  run = Update(release);
  ASSERT_FALSE(run.Error) << Describe(run.Error);
  EXPECT_EQ(run.Output, "Checking your files...\nUp to date (1.0).\n");
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_EQ(updater_.LoadState().Files->size(), release.Files->size());
}

TEST_F(UpdateTest, ChangedFileReusesItsUnchangedChunks) {
  MakeBuilds();
  Manifest release1 = Publish(build1_, "1.0");
  Manifest release2 = Publish(build2_, "2.0");
  Install(release1, build1_);
  std::string mine = root_.Write("install/mine.txt", "never listed");

  Outcome run = Update(release2);
  ASSERT_FALSE(run.Error) << Describe(run.Error);

  ExpectInstalled(build2_);
  EXPECT_FALSE(FileExists(Installed("old.txt")));
  EXPECT_TRUE(FileExists(mine));
  const Requests expected = Build2Requests(release2);
  const std::int64_t stored = expected.Stored;
  EXPECT_EQ(SortedRequests(), expected.Paths);
  EXPECT_GT(FileNamed(release2, "data/big.bin")->Chunks->size(), 2u)
      << "the change should leave some chunks as they were";
  Shown shown = Parse(run.Output);
  EXPECT_EQ(shown.Lines, (std::vector<std::string>{"Checking your files...", "<progress>",
                                                   "Updating 2 files...", "Updated to 2.0."}));
  std::string total = FormatMegabytes(stored, 1);
  EXPECT_TRUE(shown.LastReport.starts_with("Downloading " + total + " / " + total + " MB  ("))
      << shown.LastReport;
  EXPECT_FALSE(FolderExists(DownloadFolder()));
  EXPECT_EQ(updater_.LoadState().Version, "2.0");
}

// Each file is rebuilt from the other's old copy, which only works when no
// file is replaced before all are rebuilt; nothing needs downloading.
TEST_F(UpdateTest, SwappedFilesAreRebuiltFromEachOthersOldCopies) {
  Bytes a = RandomBytes(700'000, 11), b = RandomBytes(900'000, 12);
  Files before = {{"a.bin", a}, {"b.bin", b}, {"c.bin", Bytes(10, 'c')}};
  Files after = {{"a.bin", b}, {"b.bin", a}, {"c.bin", Bytes(10, 'c')}};
  Manifest release1 = Publish(before, "1.0");
  Manifest release2 = Publish(after, "2.0");
  Install(release1, before);

  Outcome run = Update(release2);
  ASSERT_FALSE(run.Error) << Describe(run.Error);

  ExpectInstalled(after);
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_EQ(run.Output, "Checking your files...\nUpdating 2 files...\nUpdated to 2.0.\n");
  EXPECT_FALSE(FolderExists(DownloadFolder()));
}

TEST_F(UpdateTest, OneStaleFileIsNamedSingular) {
  Files before = {{"a.txt", Bytes(5, 'a')}, {"b.txt", Bytes(5, 'b')}};
  Files after = {{"a.txt", Bytes(6, 'A')}, {"b.txt", Bytes(5, 'b')}};
  Manifest release1 = Publish(before, "1.0");
  Manifest release2 = Publish(after, "2.0");
  Install(release1, before);

  Outcome run = Update(release2);
  ASSERT_FALSE(run.Error) << Describe(run.Error);
  ExpectInstalled(after);
  EXPECT_EQ(Parse(run.Output).Lines, (std::vector<std::string>{"Checking your files...", "<progress>",
                                                               "Updating 1 file...", "Updated to 2.0."}));
}

TEST_F(UpdateTest, FailedVerificationReplacesNothing) {
  MakeBuilds();
  Manifest release1 = Publish(build1_, "1.0");
  Manifest release2 = Publish(build2_, "2.0");
  Install(release1, build1_);
  Bytes stateBefore = ReadWholeFile(updater_.StatePath());
  // The later of the two stale files in manifest order gets a wrong hash.
  std::vector<ManifestFile*> stale;
  for (auto& file : *release2.Files)
    if (*file->Path == "data/big.bin" || *file->Path == "new/added.bin") stale.push_back(&*file);
  ASSERT_EQ(stale.size(), 2u);
  stale[1]->Hash = std::string(64, '0');

  Outcome run = Update(release2);

  EXPECT_EQ(MessageOf<InvalidDataError>(run.Error),
            *stale[1]->Path + " didn't come out right; run the launcher again");
  EXPECT_EQ(Parse(run.Output).Lines,
            (std::vector<std::string>{"Checking your files...", "<progress>", "Updating 2 files..."}));
  // A failed run takes its scratch along, the verified rebuilds too.
  EXPECT_FALSE(FileExists(Installed(*stale[1]->Path + ".tessaroy-new")));
  EXPECT_FALSE(FileExists(Installed(*stale[0]->Path + ".tessaroy-new")));
  EXPECT_FALSE(FolderExists(DownloadFolder()));
  EXPECT_TRUE(ReadWholeFile(Installed("data/big.bin")) == big1_);
  EXPECT_FALSE(FileExists(Installed("new/added.bin")));
  EXPECT_TRUE(FileExists(Installed("old.txt")));
  EXPECT_TRUE(ReadWholeFile(updater_.StatePath()) == stateBefore);
}

// A run that fails in the download leaves the old install and its state and
// takes its chunk files along; leftovers of a run that was killed (a
// half-written rebuild) don't get in the way of the next one.
TEST_F(UpdateTest, BrokenDownloadThenGoodRunEndsCorrect) {
  MakeBuilds();
  Manifest release1 = Publish(build1_, "1.0");
  Manifest release2 = Publish(build2_, "2.0");
  Install(release1, build1_);
  Bytes stateBefore = ReadWholeFile(updater_.StatePath());
  const std::vector<std::string> needed = Build2Requests(release2).Paths;
  ASSERT_GE(needed.size(), 2u);
  server_.DropMidBody(needed[0]);

  Outcome broken = Update(release2);

  EXPECT_TRUE(MessageOf<HttpRequestError>(broken.Error) != "");
  EXPECT_EQ(server_.RequestCount(needed[0]), 4);
  EXPECT_EQ(Parse(broken.Output).Lines,
            (std::vector<std::string>{"Checking your files...", "<unended> <progress>"}));
  ExpectInstalled(build1_);
  EXPECT_TRUE(ReadWholeFile(updater_.StatePath()) == stateBefore);
  EXPECT_FALSE(FolderExists(DownloadFolder()));
  root_.Write("install/data/big.bin.tessaroy-new", RandomBytes(4 << 20, 4));

  server_.Reset();
  Outcome good = Update(release2);
  ASSERT_FALSE(good.Error) << Describe(good.Error);

  EXPECT_EQ(SortedRequests(), needed);
  ExpectInstalled(build2_);
  EXPECT_EQ(Parse(good.Output).Lines.back(), "Updated to 2.0.");
  EXPECT_FALSE(FolderExists(DownloadFolder()));
  EXPECT_EQ(updater_.LoadState().Version, "2.0");
}

#ifndef _WIN32  // links need a privilege on Windows
// Links planted at the names the updater writes (a leftover chunk file, the
// rebuilt name, the install state), each to a file outside the install
// folder: the update replaces the links with files of its own, and the files
// they point to stay as they were.
TEST_F(UpdateTest, NothingIsWrittenThroughAPlantedLink) {
  MakeBuilds();
  Manifest release1 = Publish(build1_, "1.0");
  Manifest release2 = Publish(build2_, "2.0");
  Install(release1, build1_);
  const std::vector<std::string> needed = Build2Requests(release2).Paths;
  ASSERT_FALSE(needed.empty());
  const std::string chunk = needed[0].substr(needed[0].rfind('/') + 1);
  const std::vector<std::string> plants = {".tessaroy/download/" + chunk, "data/big.bin.tessaroy-new",
                                           "new/added.bin.tessaroy-new", ".tessaroy/install.json"};
  const std::string theirs = "the player's own file";
  std::map<std::string, std::string> targets;
  for (std::size_t i = 0; i < plants.size(); ++i) {
    targets[plants[i]] = root_.Write("outside/" + std::to_string(i), theirs);
    CreateFolders(ParentFolder(Installed(plants[i])));
    DeleteFile(Installed(plants[i]));
    std::filesystem::create_symlink(targets[plants[i]], Installed(plants[i]));
  }

  Outcome run = Update(release2);
  ASSERT_FALSE(run.Error) << Describe(run.Error);

  ExpectInstalled(build2_);
  for (const auto& [plant, target] : targets)
    EXPECT_EQ(ReadWholeFile(target), Bytes(theirs.begin(), theirs.end())) << plant;
  for (const std::string& path :
       {updater_.StatePath(), Installed("data/big.bin"), Installed("new/added.bin")})
    EXPECT_FALSE(std::filesystem::is_symlink(path)) << path;
  EXPECT_EQ(updater_.LoadState().Version, "2.0");
}
#endif

TEST_F(UpdateTest, ManifestWithoutFilesRemovesWhatTheStateListed) {
  Files before = {{"a.txt", Bytes(5, 'a')}, {"sub/b.txt", Bytes(5, 'b')}};
  Manifest release1 = Publish(before, "1.0");
  Install(release1, before);
  std::string mine = root_.Write("install/sub/mine.txt", "never listed");
  Manifest empty;
  empty.Version = "3.0";

  Outcome run = Update(empty);
  ASSERT_FALSE(run.Error) << Describe(run.Error);

  EXPECT_EQ(run.Output, "Checking your files...\nUp to date (3.0).\n");
  EXPECT_FALSE(FileExists(Installed("a.txt")));
  EXPECT_FALSE(FileExists(Installed("sub/b.txt")));
  EXPECT_TRUE(FileExists(mine));
  InstallState state = updater_.LoadState();
  EXPECT_EQ(state.Version, "3.0");
  EXPECT_TRUE(state.Files->empty());
}

// An old entry spelt another way that still names a file of the release is
// not taken for a file that left it: deleting it would lose the file just
// installed and fail every later run.
TEST_F(UpdateTest, AnOldSpellingOfAReleaseFileIsNotDeleted) {
  Files files = {{"a.txt", Bytes(5, 'a')}, {"sub/b.txt", Bytes(5, 'b')}};
  Manifest release = Publish(files, "1.0");
  Install(release, files);
  InstallState state = updater_.LoadState();
  for (auto& entry : *state.Files)
    if (*entry->Path == "sub/b.txt") entry->Path = "sub/../sub/./b.txt";
  WriteWholeFile(updater_.StatePath(), AsBytes(LauncherJson::Write(state, LauncherJson::InstallState())));

  Outcome run = Update(release);
  ASSERT_FALSE(run.Error) << Describe(run.Error);
  EXPECT_EQ(ReadWholeFile(Installed("sub/b.txt")), Bytes(5, 'b'));
}

// An entry the update can't use (absent, without a path, leading outside,
// or a file listed twice: both copies) costs only itself: the other entries
// still tell which files left the release.
TEST_F(UpdateTest, AnUnusableStateEntryCostsOnlyItself) {
  Files files = {{"a.txt", Bytes(5, 'a')}, {"sub/b.txt", Bytes(5, 'b')}};
  Manifest release = Publish(files, "1.0");
  Install(release, files);
  const InstallState installed = updater_.LoadState();
  auto entry = [](const std::string& path) { return InstalledFile{path, 5, {}, std::string(64, 'e')}; };
  struct Case {
    std::string Name;
    std::function<void(InstallState&)> Damage;
    bool GoneDeleted = true;
  };
  const std::vector<Case> cases = {
      {"absent entry", [](InstallState& s) { s.Files->push_back(std::nullopt); }},
      {"entry without a path",
       [&](InstallState& s) {
         s.Files->push_back(entry("x"));
         s.Files->back()->Path.reset();
       }},
      {"path outside", [&](InstallState& s) { s.Files->push_back(entry("../outside.txt")); }},
      {"listed twice",
       [&](InstallState& s) {
         s.Files->push_back(entry("twice.txt"));
         s.Files->push_back(entry("./twice.txt"));
       }},
      {"no file list", [](InstallState& s) { s.Files.reset(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string gone = root_.Write("install/gone.txt", "left the release");
    const std::string twice = root_.Write("install/twice.txt", "neither copy says which is true");
    InstallState state = installed;
    state.Files->push_back(entry("gone.txt"));
    c.Damage(state);
    WriteWholeFile(updater_.StatePath(), AsBytes(LauncherJson::Write(state, LauncherJson::InstallState())));

    Outcome run = Update(release);
    ASSERT_FALSE(run.Error) << Describe(run.Error);
    EXPECT_EQ(run.Output, "Checking your files...\nUp to date (1.0).\n");
    EXPECT_TRUE(server_.Requests().empty());
    EXPECT_EQ(FileExists(gone), !c.GoneDeleted);
    EXPECT_TRUE(FileExists(twice));
    ExpectInstalled(files);
    InstallState saved = updater_.LoadState();
    EXPECT_EQ(saved.Version, "1.0");
    ASSERT_EQ(saved.Files->size(), 2u);
    EXPECT_EQ(*saved.Files->at(0)->Path, "a.txt");
    EXPECT_EQ(*saved.Files->at(1)->Path, "sub/b.txt");
  }
}

TEST_F(UpdateTest, IncompleteManifestIsRefusedBeforeChecking) {
  auto base = [] {
    Manifest manifest;
    manifest.Version = "2.0";
    ManifestFile file{"a.bin", 1, std::string(64, 'a'),
                      std::vector<std::optional<ManifestChunk>>{ManifestChunk{std::string(64, 'a'), 1, 9}}};
    manifest.Files->push_back(file);
    return manifest;
  };
  struct Case {
    std::function<void(Manifest&)> Change;
    std::string Message;
  };
  const std::vector<Case> cases = {
      {[](Manifest& m) { m.Files.reset(); }, "the release has no file list"},
      {[](Manifest& m) { m.Files->push_back(std::nullopt); },
       "the release has an empty entry in its file list"},
      {[](Manifest& m) { m.Files->front()->Path.reset(); }, "the release lists a file without a path"},
      {[](Manifest& m) { m.Files->front()->Hash.reset(); }, "the release file a.bin has no hash"},
      {[](Manifest& m) { m.Files->front()->Chunks.reset(); }, "the release file a.bin has no chunk list"},
      {[](Manifest& m) { m.Files->front()->Chunks->push_back(std::nullopt); },
       "the release file a.bin has a chunk without a hash"},
      {[](Manifest& m) { m.Files->front()->Chunks->front()->Hash.reset(); },
       "the release file a.bin has a chunk without a hash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Message);
    Manifest manifest = base();
    c.Change(manifest);
    Outcome run = Update(manifest);
    EXPECT_EQ(MessageOf<InvalidDataError>(run.Error), c.Message);
    EXPECT_EQ(run.Output, "");
  }

  Manifest outside = base();
  outside.Files->front()->Path = "../a.bin";
  Outcome run = Update(outside);
  EXPECT_EQ(MessageOf<InvalidDataError>(run.Error), "release file outside the install folder: ../a.bin");
  EXPECT_EQ(run.Output, "");
  EXPECT_FALSE(FolderExists(Installed(".tessaroy")));
  EXPECT_TRUE(server_.Requests().empty());
}

using Testing::FilesIn;

Files Joined(Files files, const Files& more) {
  files.insert(more.begin(), more.end());
  return files;
}

// A file that becomes a folder and a folder that becomes a file, at any
// depth, with the folders that the deletions leave empty removed; the
// player's own file in the way stops the run before any installed file
// changes, and so does a rebuilt file that fails its verification.
TEST_F(UpdateTest, FilesAndFoldersTakeEachOthersPlace) {
  const Bytes pak = RandomBytes(600'000, 21), other = RandomBytes(300'000, 22);
  struct Case {
    std::string Name;
    Files Before = {}, After = {};
    Files Mine = {};  // the player's own files, written after the first install
    std::vector<std::string> GoneFolders = {};
    std::string Failure = {};        // with "<install>" for the install folder
    bool DamageLast = false;         // the last file of the new release gets a wrong hash
    Files DuringDownload = {};       // the player's own, written while chunks arrive
    bool CaseSensitiveOnly = false;  // where "a" and "A" are two files
    Files Then = {};                 // a third release, installed after the second
  };
  const std::vector<Case> cases = {
      {"file-to-folder",
       {{"config", Bytes(7, 'c')}, {"keep.txt", other}},
       {{"config/settings.ini", Bytes(9, 's')}, {"keep.txt", other}},
       {},
       {},
       "",
       false},
      {"folder-to-file",
       {{"config/settings.ini", Bytes(9, 's')}, {"config/sub/deep.txt", pak}, {"keep.txt", other}},
       {{"config", Bytes(7, 'c')}, {"keep.txt", other}},
       {},
       {},
       "",
       false},
      {"deep-file-to-folder",
       {{"data/a.pak", pak}, {"data/b.pak", other}},
       {{"data/a.pak/deep/x.bin", pak}, {"data/a.pak/y.bin", Bytes(3, 'y')}, {"data/b.pak", other}},
       {},
       {},
       "",
       false},
      {"deep-folder-to-file",
       {{"data/a.pak/deep/x.bin", pak}, {"data/a.pak/y.bin", Bytes(3, 'y')}, {"data/b.pak", other}},
       {{"data/a.pak", pak}, {"data/b.pak", other}},
       {},
       {},
       "",
       false},
      {"emptied-folders",
       {{"a/b/c.txt", Bytes(3, 'c')}, {"x/y/z.txt", Bytes(3, 'z')}, {"keep.txt", other}},
       {{"keep.txt", other}},
       {{"x/mine.txt", Bytes(4, 'm')}},
       {"a", "x/y"},
       "",
       false},
      {"own-file-in-the-folder",
       {{"config/settings.ini", Bytes(9, 's')}, {"keep.txt", other}},
       {{"config", Bytes(7, 'c')}, {"keep.txt", other}},
       {{"config/sub/mine.txt", Bytes(4, 'm')}},
       {},
       "<install>config/sub/mine.txt is in the way of the release file config; move it elsewhere and run the "
       "launcher again",
       false},
      {"own-file-where-a-folder-goes",
       {{"keep.txt", other}},
       {{"config/settings.ini", Bytes(9, 's')}, {"keep.txt", other}},
       {{"config", Bytes(4, 'm')}},
       {},
       "<install>config is in the way of the release file config/settings.ini; move it elsewhere and run the "
       "launcher again",
       false},
      {"damaged-after-a-blocked-file",
       {{"config", Bytes(7, 'c')}, {"zz.bin", other}},
       {{"config/settings.ini", pak}, {"zz.bin", pak}},
       {},
       {},
       "zz.bin didn't come out right; run the launcher again",
       true},
      {.Name = "mod-copied-in-during-the-download",
       .Before = {{"config/settings.ini", Bytes(9, 's')}, {"keep.txt", other}},
       .After = {{"config", Bytes(7, 'c')}, {"keep.txt", other}},
       .Failure =
           "<install>config/mod.pak is in the way of the release file config; move it elsewhere and run "
           "the launcher again",
       .DuringDownload = {{"config/mod.pak", Bytes(4, 'm')}}},
      {.Name = "own-file-differs-in-case",
       .Before = {{"mods/config.ini", Bytes(9, 's')}, {"keep.txt", other}},
       .After = {{"mods", Bytes(7, 'c')}, {"keep.txt", other}},
       .Mine = {{"mods/CONFIG.INI", Bytes(4, 'm')}},
       .Failure =
           "<install>mods/CONFIG.INI is in the way of the release file mods; move it elsewhere and run "
           "the launcher again",
       .CaseSensitiveOnly = true},
      {.Name = "case-only-rename",
       .Before = {{"Data/a.pak", pak}, {"readme.txt", Bytes(6, 'r')}},
       .After = {{"data/a.pak", pak}, {"README.txt", Bytes(6, 'r')}},
       .GoneFolders = {"Data"},
       .CaseSensitiveOnly = true,
       .Then = {{"Data", Bytes(4, 'd')}, {"README.txt", Bytes(6, 'r')}}},
  };
  for (const Case& c : cases) {
    if (c.CaseSensitiveOnly && kWindowsFileNames) continue;
    SCOPED_TRACE(c.Name);
    const std::string install = Folder(root_ / ("install-" + c.Name)) + "/";
    Updater updater(server_.Url(), install, Quick());
    auto update = [&](const Manifest& manifest) {
      return Capture([&] { updater.Update(manifest, std::nullopt); });
    };
    Manifest release1 = Publish(c.Before, c.Name + "-1");
    Manifest release2 = Publish(c.After, c.Name + "-2");
    if (c.DamageLast) release2.Files->back()->Hash = std::string(64, '0');
    Outcome first = update(release1);
    ASSERT_FALSE(first.Error) << Describe(first.Error);
    for (const auto& [path, bytes] : c.Mine) root_.Write("install-" + c.Name + "/" + path, bytes);
    const Bytes stateBefore = ReadWholeFile(updater.StatePath());
    for (const auto& file : *release2.Files)
      for (const auto& chunk : *file->Chunks)
        server_.BeforeServing("/client/" + ChunkObjectPath(*chunk->Hash), [&] {
          for (const auto& [path, bytes] : c.DuringDownload)
            root_.Write("install-" + c.Name + "/" + path, bytes);
        });

    Outcome run = update(release2);
    server_.Reset();

    if (c.Failure.empty()) {
      ASSERT_FALSE(run.Error) << Describe(run.Error);
      EXPECT_EQ(FilesIn(install), Joined(c.After, c.Mine));
      for (const std::string& folder : c.GoneFolders)
        EXPECT_FALSE(FolderExists(JoinPath(install, folder))) << folder;
      EXPECT_EQ(update(release2).Output, "Checking your files...\nUp to date (" + c.Name + "-2).\n");
      if (!c.Then.empty()) {
        Outcome then = update(Publish(c.Then, c.Name + "-3"));
        ASSERT_FALSE(then.Error) << Describe(then.Error);
        EXPECT_EQ(FilesIn(install), Joined(c.Then, c.Mine));
      }
    } else {
      std::string message = c.Failure;
      // The file in the way is named by its full path, in the platform's form.
      if (message.starts_with("<install>")) {
        std::size_t end = message.find(" is in the way");
        message = updater.LocalPath(message.substr(9, end - 9)) + message.substr(end);
      }
      EXPECT_EQ(MessageOf<InvalidDataError>(run.Error), message);
      EXPECT_EQ(FilesIn(install), Joined(Joined(c.Before, c.Mine), c.DuringDownload));
      EXPECT_TRUE(ReadWholeFile(updater.StatePath()) == stateBefore);
    }
    EXPECT_EQ(ListFilesRecursively(JoinPath(install, ".tessaroy")),
              std::vector<std::string>{updater.StatePath()});
  }
}

// A release the updater can't install faithfully is refused before any file
// is looked at, and the install folder stays byte for byte as it was.
TEST_F(UpdateTest, ReleasesThatCantBeInstalledFaithfullyAreRefused) {
  Files before = {{"Tessaroy.exe", RandomBytes(200'000, 31)},
                  {"data/a.pak", RandomBytes(300'000, 32)},
                  {"caf\u00e9.txt", Bytes(4, 'c')},
                  {"readme.txt", Bytes(6, 'r')}};
  Files after = before;
  after["data/a.pak"] = RandomBytes(300'000, 33);
  Manifest release1 = Publish(before, "1.0");
  const Manifest release2 = Publish(after, "2.0");
  Install(release1, before);
  const Files installed = FilesIn(install_);
  const Bytes state = ReadWholeFile(updater_.StatePath());
  const std::string launcher = Installed("Tessaroy Launcher.exe");
  // A copy of readme.txt's entry under another path.
  auto listing = [](const std::string& path) {
    return [path](Manifest& m) {
      ManifestFile copy = *FileNamed(m, "readme.txt");
      copy.Path = path;
      m.Files->push_back(copy);
    };
  };
  struct Case {
    std::function<void(Manifest&)> Change;
    std::string Message;
  };
  std::vector<Case> cases = {
      {listing("README.TXT"), "the release lists readme.txt twice (also as README.TXT)"},
      // Ignoring case beyond ASCII, as Windows compares names.
      {listing("CAF\u00c9.TXT"), "the release lists caf\u00e9.txt twice (also as CAF\u00c9.TXT)"},
      {listing("data/../readme.txt"), "the release lists readme.txt twice (also as data/../readme.txt)"},
      {listing("data/../.TESSAROY"),
       "the release file data/../.TESSAROY can't be installed: the launcher keeps the name \".TESSAROY\" for "
       "itself"},
      {listing("data/"), "the release file data/ names a folder"},
      {listing("data\\"), "the release file data\\ names a folder"},
      {listing("data/."), "the release file data/. names a folder"},
      {listing("data"), "the release file data names a folder of other release files"},
      // A launcher saved under another name is still itself.
      {listing("tessaroy launcher.exe"),
       "the release file tessaroy launcher.exe would replace the launcher itself"},
      {listing("Tessaroy Launcher.exe.NEW"),
       "the release file Tessaroy Launcher.exe.NEW would replace the launcher itself"},
      {listing("data/../Tessaroy Launcher.exe.old"),
       "the release file data/../Tessaroy Launcher.exe.old would replace the launcher itself"},
      {[](Manifest& m) { m.Files->back()->Hash = std::string(64, 'A'); },
       "the release file readme.txt has a malformed hash"},
      {[](Manifest& m) { m.Files->back()->Hash->pop_back(); },
       "the release file readme.txt has a malformed hash"},
      {[](Manifest& m) { m.Files->back()->Chunks->front()->Hash = "../../x"; },
       "the release file readme.txt has a chunk with a malformed hash"},
  };
  for (const Testing::ReservedNameCase& reserved : Testing::kReservedNameCases)
    if (reserved.Reserved)
      cases.push_back({listing(reserved.Path), "the release file " + reserved.Path +
                                                   " can't be installed: the launcher keeps the name \"" +
                                                   *reserved.Reserved + "\" for itself"});
  ASSERT_EQ(*release2.Files->back()->Path, "readme.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Message);
    Manifest manifest = release2;
    c.Change(manifest);
    server_.ClearRequests();

    Outcome run = Capture([&] { updater_.Update(manifest, launcher); });

    EXPECT_EQ(MessageOf<InvalidDataError>(run.Error), c.Message);
    EXPECT_EQ(run.Output, "");
    EXPECT_TRUE(server_.Requests().empty());
    EXPECT_EQ(FilesIn(install_), installed);
    EXPECT_TRUE(ReadWholeFile(updater_.StatePath()) == state);
    EXPECT_EQ(ListFilesRecursively(Installed(".tessaroy")), std::vector<std::string>{updater_.StatePath()});
  }
}

// A file of the launcher's own that an older release listed (the publisher
// leaves it out now) is not deleted when a later release leaves it out:
// there would be no launcher left.
TEST_F(UpdateTest, TheLaunchersOwnFileIsNeverDeleted) {
  Files files = {{"a.txt", Bytes(5, 'a')}};
  Manifest release = Publish(files, "1.0");
  Install(release, files);
  const Bytes own = RandomBytes(12, 51);
  const std::string launcher = root_.Write("install/TessaroyLauncher.exe", own);
  InstallState state = updater_.LoadState();
  state.Files->push_back(InstalledFile{"TessaroyLauncher.exe", 12, {}, std::string(64, 'f')});
  WriteWholeFile(updater_.StatePath(), AsBytes(LauncherJson::Write(state, LauncherJson::InstallState())));

  Outcome run = Capture([&] { updater_.Update(release, launcher); });
  ASSERT_FALSE(run.Error) << Describe(run.Error);
  EXPECT_EQ(FilesIn(install_), Joined(files, {{"TessaroyLauncher.exe", own}}));
}

#ifndef _WIN32
// A write that fails half way (a file-size limit here, as a full disk would)
// leaves the installed files and the state as they were, and no scratch: the
// chunk files and every rebuilt file, finished or not, are gone.
TEST_F(UpdateTest, FailedRunLeavesNoScratch) {
  Files before = {{"a.bin", RandomBytes(100'000, 41)}, {"b.bin", RandomBytes(100'000, 42)}};
  Files after = {{"a.bin", RandomBytes(200'000, 43)}, {"b.bin", RandomBytes(3 << 20, 44)}};
  Manifest release1 = Publish(before, "1.0");
  Manifest release2 = Publish(after, "2.0");
  Install(release1, before);
  const Bytes state = ReadWholeFile(updater_.StatePath());
  ASSERT_EQ(*release2.Files->back()->Path, "b.bin");
  // Room for every chunk file and for a.bin, not for b.bin.
  rlim_t limit = 200'000;
  for (const auto& chunk : *release2.Files->back()->Chunks) limit = std::max<rlim_t>(limit, chunk->Size);
  ASSERT_LT(limit, rlim_t{3 << 20});

  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = limit;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Outcome run = Update(release2);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_NE(MessageOf<FileError>(run.Error).find("b.bin.tessaroy-new"), std::string::npos);
  EXPECT_EQ(Parse(run.Output).Lines.back(), "Updating 2 files...");
  EXPECT_EQ(FilesIn(install_), before);
  EXPECT_TRUE(ReadWholeFile(updater_.StatePath()) == state);
  EXPECT_EQ(ListFilesRecursively(Installed(".tessaroy")), std::vector<std::string>{updater_.StatePath()});
}
#endif

// Windows would drop the end of such a name, open a device or refuse it: on
// Windows the update stops before anything is shown or touched.
TEST_F(UpdateTest, PathsWindowsCantHoldAreRefusedThere) {
  if (!kWindowsFileNames) GTEST_SKIP() << "only Windows changes or refuses these names";
  struct Case {
    const char* Path;
    std::string Message;
  };
  const Case cases[] = {
      {"data/readme.",
       "the release file data/readme. can't be installed: \"readme.\" ends in a dot or a blank, which "
       "Windows "
       "drops"},
      {"music/Nul.ogg",
       "the release file music/Nul.ogg can't be installed: \"Nul.ogg\" is a device name on Windows"},
      {"a?/b",
       "the release file a?/b can't be installed: \"a?\" holds a character that Windows refuses in names"},
  };
  root_.Write("install/a.txt", "1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path);
    Manifest manifest;
    manifest.Version = "2.0";
    manifest.Files->push_back(
        ManifestFile{"a.txt", 1, std::string(64, 'a'), std::vector<std::optional<ManifestChunk>>{}});
    manifest.Files->push_back(
        ManifestFile{c.Path, 1, std::string(64, 'a'),
                     std::vector<std::optional<ManifestChunk>>{ManifestChunk{std::string(64, 'a'), 1, 9}}});
    Outcome run = Update(manifest);
    EXPECT_EQ(MessageOf<InvalidDataError>(run.Error), c.Message);
    EXPECT_EQ(run.Output, "");
    EXPECT_EQ(ReadWholeFile(Installed("a.txt")), Bytes{'1'});
    EXPECT_FALSE(FolderExists(Installed(".tessaroy")));
    EXPECT_TRUE(server_.Requests().empty());
  }
}

}  // namespace
}  // namespace Tessaroy::Launcher
