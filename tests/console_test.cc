// A console that can't be written to: standard output on a full disk or on a
// pipe whose reader has gone, through the built executable.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "format/chunk_object.h"
#include "format/chunker.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "tests/support/captured.h"
#include "tests/support/release_fixture.h"
#include "tests/support/run_process.h"
#include "tests/support/stand_in_game.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_server.h"
#include "updater/updater.h"

namespace Tessaroy::Launcher {
namespace {

using Testing::BackgroundProcess;
using Testing::OutputTo;
using Testing::ProcessResult;
using Testing::RunningProcess;
using Testing::TempFolder;

struct DeadOutput {
  OutputTo Output;
  const char* Message;  // on standard error
};
const DeadOutput kDeadOutputs[] = {
    {OutputTo::FullDisk, "can't write to standard output: No space left on device\n"},
    {OutputTo::ClosedPipe, "can't write to standard output: Broken pipe\n"},
};

ProcessResult RunTo(OutputTo output, const std::string& executable, const std::vector<std::string>& words) {
  return RunningProcess(executable, words, output).Finish();
}

class ConsoleTest : public testing::Test {
 protected:
  void SetUp() override {
    install = installRoot / "Tessaroy/";
    launcher = install + "TessaroyLauncher";
    Testing::CopyExecutable(Testing::LauncherBinary(), launcher);
    Testing::CopyExecutable(Testing::StandInGameBinary(), build / "Tessaroy.exe");
    build.Write("data/level.txt", "level one");
  }

  std::vector<std::string> PublishWords() const {
    return {"make-release",    "--input",      build.Path(),    "--store",     store.Path(),
            "--version",       "1.0",          "--launcher",    work / "none", "--out",
            work / "manifest", "--new-chunks", work / "new.txt"};
  }

  TempFolder build, store, serverRoot, work, installRoot;
  Testing::TestServer server{serverRoot.Path()};
  std::string install, launcher;
};

TEST_F(ConsoleTest, AnUnwritableSummaryFailsThePublishingRun) {
  for (const DeadOutput& dead : kDeadOutputs) {
    ProcessResult result = RunTo(dead.Output, Testing::LauncherBinary(), PublishWords());
    EXPECT_EQ(result.ExitCode, 2) << dead.Message;
    EXPECT_EQ(result.Errors, dead.Message);
  }
}

TEST_F(ConsoleTest, AnUnwritableBannerEndsTheRunBeforeAnythingElse) {
  Testing::PublishRelease(build.Path(), store.Path(), serverRoot.Path(), work.Path(), "1.0");
  for (const DeadOutput& dead : kDeadOutputs) {
    ProcessResult result = RunTo(dead.Output, launcher, {"--server", server.Url()});
    EXPECT_EQ(result.ExitCode, 2) << dead.Message;
    EXPECT_EQ(result.Errors, dead.Message);
  }
  EXPECT_FALSE(FileExists(install + "Tessaroy.exe"));
  EXPECT_TRUE(Testing::StandInRuns(install).empty());
}

// The reader goes away while the launcher waits at the running-game prompt:
// the next line fails the update, and since its report can't be shown either,
// the failure ends the run on standard error.
TEST_F(ConsoleTest, AReaderThatGoesAwayLaterEndsTheRunOnStandardError) {
  Testing::PublishRelease(build.Path(), store.Path(), serverRoot.Path(), work.Path(), "1.0");
  ASSERT_EQ(Testing::RunProcess(launcher, {"--server", server.Url(), "--no-launch"}).ExitCode, 0);
  BackgroundProcess game(install + "Tessaroy.exe", {"--stay", "20000"});

  RunningProcess run(launcher, {"--server", server.Url()});
  ASSERT_TRUE(run.WaitForOutput("Tessaroy is running: close it, then press Enter to update.\n"))
      << run.OutputSoFar();
  run.CloseOutput();
  run.Write("\n");
  ProcessResult result = run.Finish();
  EXPECT_EQ(result.ExitCode, 2);
  EXPECT_EQ(result.Errors, "can't write to standard output: Broken pipe\n");
  EXPECT_TRUE(Testing::StandInRuns(install).empty());
}

// The launcher ignores SIGPIPE; the game it starts must not inherit that.
TEST_F(ConsoleTest, TheGameStartsWithTheDefaultSigpipe) {
  const std::string game =
      build.Write("Tessaroy.exe", "#!/bin/sh\ngrep '^SigIgn:' /proc/self/status >ignored.txt\n");
  std::filesystem::permissions(game, std::filesystem::perms::owner_all);
  Testing::PublishRelease(build.Path(), store.Path(), serverRoot.Path(), work.Path(), "1.0");
  ASSERT_EQ(Testing::RunProcess(launcher, {"--server", server.Url()}).ExitCode, 0);
  for (int waited = 0; waited < 200 && !FileExists(install + "ignored.txt"); ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Bytes line = ReadWholeFile(install + "ignored.txt");
  const std::uint64_t ignored = std::stoull(std::string(line.begin() + 7, line.end()), nullptr, 16);
  EXPECT_EQ(ignored & (std::uint64_t{1} << (SIGPIPE - 1)), 0u);
}

// Standard output of this test program on /dev/full while it lasts.
class OutputOnFullDisk {
 public:
  OutputOnFullDisk() : saved_(::dup(STDOUT_FILENO)) {
    int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ::dup2(full, STDOUT_FILENO);
    ::close(full);
  }
  ~OutputOnFullDisk() {
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  OutputOnFullDisk(const OutputOnFullDisk&) = delete;
  OutputOnFullDisk& operator=(const OutputOnFullDisk&) = delete;

 private:
  int saved_;
};

// The progress line comes from the timer's own thread, which can't raise:
// the failure must still reach the caller of the download.
TEST_F(ConsoleTest, AnUnwritableProgressLineFailsTheDownload) {
  Bytes data = Testing::RandomBytes(1000, 7);
  const std::string hash = ContentHash(data);
  serverRoot.Write("client/" + ChunkObjectPath(hash), CompressChunk(data));
  Updater updater(server.Url(), install);
  CreateFolders(work / "chunks");
  std::exception_ptr error;
  {
    OutputOnFullDisk full;
    try {
      updater.Download({ManifestChunk{hash, 1000, 0}}, work / "chunks");
    } catch (...) {
      error = std::current_exception();
    }
  }
  EXPECT_EQ(Testing::MessageOf<PlatformError>(error),
            "can't write to standard output: No space left on device");
}

}  // namespace
}  // namespace Tessaroy::Launcher
