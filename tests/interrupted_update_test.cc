#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "format/chunk_object.h"
#include "format/launcher_json.h"
#include "platform/file.h"
#include "tests/support/captured.h"
#include "tests/support/release_fixture.h"
#include "tests/support/run_process.h"
#include "tests/support/stand_in_game.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_server.h"

namespace Tessaroy::Launcher {
namespace {

using namespace std::chrono_literals;
using Testing::Capture;
using Testing::MessageOf;
using Testing::Outcome;
using Testing::RandomBytes;
using Testing::TempFolder;

std::vector<std::string> Lines(const std::string& output) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    std::string line = output.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (line.starts_with('\r')) line = "<progress>";
    lines.push_back(end == std::string::npos ? "<unended> " + line : line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

class InterruptedUpdate : public testing::Test {
 protected:
  InterruptedUpdate() {
    CreateFolders(root_ / "server");
    CreateFolders(install_);
    Testing::CopyExecutable(Testing::LauncherBinary(), launcher_);
  }

  Manifest Publish(const std::map<std::string, Bytes>& files, const std::string& version) {
    std::string build = "build-" + version;
    for (const auto& [path, bytes] : files) root_.Write(build + "/" + path, bytes);
    auto release = Testing::PublishRelease(root_ / build, root_ / "store", root_ / "server",
                                           root_ / ("work-" + version), version);
    Bytes text = ReadWholeFile(release.ManifestPath);
    auto manifest = LauncherJson::Read(
        std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), LauncherJson::Manifest());
    EXPECT_TRUE(manifest.has_value());
    return manifest.value_or(Manifest{});
  }

  Testing::ProcessResult RunLauncher() { return Testing::RunProcess(launcher_, Arguments()); }
  std::vector<std::string> Arguments() const { return {"--server", server_.Url(), "--no-launch"}; }

  void ExpectInstalled(const std::map<std::string, Bytes>& files) const {
    for (const auto& [path, bytes] : files) {
      ASSERT_TRUE(FileExists(JoinPath(install_, path))) << path;
      EXPECT_TRUE(ReadWholeFile(JoinPath(install_, path)) == bytes) << path;
    }
  }

  std::string InstalledVersion() const {
    Bytes text = ReadWholeFile(JoinPath(install_, ".tessaroy/install.json"));
    auto state = LauncherJson::Read(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()),
                                    LauncherJson::InstallState());
    return state && state->Version ? *state->Version : "";
  }

  TempFolder root_;
  std::string install_ = root_ / "install/";
  std::string launcher_ = install_ + "TessaroyLauncher";
  Testing::TestServer server_{root_ / "server"};
};

// The launcher is killed while chunks arrive; the next run, on the same
// server, picks up by itself and ends with a correct install.
TEST_F(InterruptedUpdate, KilledDuringTheDownloadThenRunAgain) {
  Bytes big1 = RandomBytes(3 << 20, 1);
  Bytes big2 = big1;
  for (std::size_t i = 500'000; i < 500'100; ++i) big2[i] ^= 0x33;
  for (std::size_t i = 2'600'000; i < 2'600'100; ++i) big2[i] ^= 0x33;
  std::map<std::string, Bytes> build1 = {{"Tessaroy.exe", RandomBytes(1'000, 2)}, {"data/big.bin", big1}};
  std::map<std::string, Bytes> build2 = {{"Tessaroy.exe", build1["Tessaroy.exe"]},
                                         {"data/big.bin", big2},
                                         {"data/new.bin", RandomBytes(500'000, 3)}};

  Manifest release1 = Publish(build1, "1.0");
  Testing::ProcessResult first = RunLauncher();
  ASSERT_EQ(first.ExitCode, 0) << first.Output << first.Errors;
  ExpectInstalled(build1);

  Manifest release2 = Publish(build2, "2.0");
  std::set<std::string> old;
  for (const auto& file : *release1.Files)
    for (const auto& chunk : *file->Chunks) old.insert(*chunk->Hash);
  std::vector<std::string> missing;
  for (const auto& file : *release2.Files)
    for (const auto& chunk : *file->Chunks)
      if (!old.contains(*chunk->Hash)) missing.push_back(*chunk->Hash);
  ASSERT_GE(missing.size(), 2u);
  // One chunk arrives; the others hang until the run is killed.
  for (std::size_t i = 1; i < missing.size(); ++i)
    server_.Delay("/client/" + ChunkObjectPath(missing[i]), 60s);

  {
    Testing::RunningProcess run(launcher_, Arguments());
    ASSERT_TRUE(run.WaitForOutput("\rDownloading ")) << run.OutputSoFar();
    std::string arrived = JoinPath(install_, ".tessaroy/download/" + missing[0]);
    for (int i = 0; i < 600 && !FileExists(arrived); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(FileExists(arrived));
    ASSERT_FALSE(run.HasEnded());
  }  // killed here

  ExpectInstalled(build1);
  EXPECT_FALSE(FileExists(JoinPath(install_, "data/new.bin")));
  EXPECT_EQ(InstalledVersion(), "1.0");

  server_.Reset();
  Testing::ProcessResult again = RunLauncher();
  ASSERT_EQ(again.ExitCode, 0) << again.Output << again.Errors;
  EXPECT_EQ(Lines(again.Output),
            (std::vector<std::string>{"Tessaroy Launcher 1.1.0", "Checking your files...", "<progress>",
                                      "Updating 2 files...", "Updated to 2.0."}));
  ExpectInstalled(build2);
  EXPECT_EQ(InstalledVersion(), "2.0");
  EXPECT_FALSE(FolderExists(JoinPath(install_, ".tessaroy/download")));
  for (const std::string& file : ListFilesRecursively(install_))
    EXPECT_FALSE(file.ends_with(".tessaroy-new")) << file;
}

}  // namespace
}  // namespace Tessaroy::Launcher
