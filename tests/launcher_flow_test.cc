// The launcher as a player runs it: the built executable in a temporary
// install folder, a release server on 127.0.0.1 and a stand-in game.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "format/signing.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/http.h"
#include "tests/support/release_fixture.h"
#include "tests/support/run_process.h"
#include "tests/support/stand_in_game.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_server.h"
#include "updater/updater.h"

namespace Tessaroy::Launcher {
namespace {

using Testing::BackgroundProcess;
using Testing::CopyExecutable;
using Testing::ProcessResult;
using Testing::RunningProcess;
using Testing::StandInGameBinary;
using Testing::StandInRun;
using Testing::TempFolder;
using Lines = std::vector<std::string>;

// The same 1.1.0 is written out again in the takeover tests, as "Updating the launcher to
// 1.1.0...", so a new version number has to change there too.
constexpr const char* kBanner = "Tessaroy Launcher 1.1.0";
// Tests compare this as a whole line and wait for it with a newline added, so it must match the
// launcher's text to the letter.
constexpr const char* kRunningPrompt = "Tessaroy is running: close it, then press Enter to update.";
// What the launcher waits for another process in.
const std::vector<long> kWaitCalls = {
#ifdef SYS_poll
    SYS_poll,
#endif
    SYS_ppoll};
// Follows an "Update failed: ..." line. A missing game, or no game and no server, ends with the
// shorter "Press Enter to close." instead, so the two prompts tell the kinds of ending apart.
constexpr const char* kFailurePrompt =
    "Press Enter to close. If this keeps happening, report it on the testers' page.";

// The lines as a console shows them: each as its last carriage return leaves
// it, without the download progress, whose figures vary.
Lines Shown(const std::string& output) {
  // Empty lines in the middle are kept, which is why the failure tests expect a "" before "Update
  // failed". A newline at the very end adds no line, and a last line without one still counts:
  // "a\n\nb" and "a\n\nb\n" both give a, "", b.
  Lines lines;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    // Everything up to the last carriage return is dropped, even where the new text is shorter:
    // "Downloading 5\rUpdated" gives "Updated". A line whose last rewrite is still progress starts
    // with "Downloading " and is left out whole, not kept as an empty line.
    std::size_t ret = line.rfind('\r');
    if (ret != std::string::npos) line = line.substr(ret + 1);
    if (!line.starts_with("Downloading ")) lines.push_back(line);
    // Without a closing newline, end is the size of the output, so start moves one past it and the
    // loop ends.
    start = end + 1;
  }
  return lines;
}

// Binary mode keeps the bytes as they are, so this also serves to compare executables. A file that
// can't be opened reads as an empty string, which then fails the comparison with the expected
// text.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A port on 127.0.0.1 that nothing listens on.
int ClosedPort() {
  // Binding with port 0 lets the kernel choose a free port, and getsockname reads back which one.
  // The socket never listens and is closed before the return, so a connection to that port is
  // refused. The port is stored in network byte order, hence ntohs.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

class LauncherFlowTest : public testing::Test {
 protected:
  void SetUp() override {
    // One folder down, so that the folder above it is ours too.
    install = std::filesystem::canonical(installRoot.Path()).string() + "/Tessaroy/";
    launcher = install + "TessaroyLauncher";
    CopyExecutable(Testing::LauncherBinary(), launcher);
    server = std::make_unique<Testing::TestServer>(serverRoot.Path());
  }

  // A release of the stand-in game (unless left out) and one data file.
  void Publish(const std::string& version, bool withGame = true, const std::string& launcherFile = "") {
    // The build folder is kept between calls. With withGame false nothing is copied, but a
    // Tessaroy.exe already there still goes into the release: one test removes it first, another
    // puts its own file in its place.
    if (withGame) CopyExecutable(StandInGameBinary(), build / "Tessaroy.exe");
    build.Write("data/level.txt", "level of release " + version);
    Testing::PublishRelease(build.Path(), store.Path(), serverRoot.Path(), work.Path(), version,
                            launcherFile);
  }

  // Runs the launcher with exactly these words.
  ProcessResult RunWords(const std::vector<std::string>& words, const std::string& input = "") {
    return Testing::RunProcess(launcher, words, input);
  }
  // Runs the launcher against the test server.
  ProcessResult Run(std::vector<std::string> words = {}, const std::string& input = "") {
    // The server option goes in front because the words may hold a "--", after which everything
    // belongs to the game. Added at the end, it would reach the game as an argument and not the
    // launcher.
    words.insert(words.begin(), {"--server", server->Url()});
    return RunWords(words, input);
  }
  RunningProcess Start(std::vector<std::string> words) {
    words.insert(words.begin(), {"--server", server->Url()});
    return RunningProcess(launcher, words);
  }

  // Brings the install folder to the release without starting the game.
  void Install() {
    ProcessResult result = Run({"--no-launch"});
    ASSERT_EQ(result.ExitCode, 0) << result.Output;
  }

  // Drops the closing slash, since a process reports its working folder without one.
  std::string InstallFolderName() const { return install.substr(0, install.size() - 1); }
  std::vector<StandInRun> GameRuns() const { return Testing::StandInRuns(install); }

  // What the manifest request fails with when the server has no release.
  std::string ManifestFailure(const std::string& serverText) const {
    // Makes the same request from the test process and takes the error text from there, so the
    // expected "Can't reach ..." line follows the HTTP client's wording without repeating it. Call
    // it only once the manifest is gone, or the request succeeds and the test fails.
    try {
      HttpClient(serverText).GetBytes("client/manifest", 1 << 20);
    } catch (const HttpRequestError& error) {
      return error.what();
    }
    // The fatal gtest macros need a function that returns void; this one records the failure and
    // lets the function return.
    ADD_FAILURE() << "the manifest request did not fail";
    return "";
  }

  // Members are destroyed in reverse order, so the server, declared after the folders, is gone
  // before the folder it serves is removed.
  TempFolder build, store, serverRoot, work, installRoot;
  std::unique_ptr<Testing::TestServer> server;
  std::string install, launcher;
};

// Only the first "--" is the launcher's. The second one, and the "--no-launch" before it, must
// reach the game unchanged, and the game must start in spite of that word. The other arguments are
// the ones that careless quoting breaks: blanks, quotes, a tab, nothing at all and a backslash at
// the end.
TEST_F(LauncherFlowTest, FirstRunInstallsTheReleaseAndStartsTheGameWithItsArguments) {
  Publish("1.0");
  ProcessResult result =
      Run({"--", "two words", "say \"hi\"", "", "tab\there", "--no-launch", "--", "C:\\Games\\", "plain"});
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(Shown(result.Output), (Lines{kBanner, "Checking your files...", "Updating 2 files...",
                                         "Updated to 1.0.", "Starting Tessaroy..."}));
  EXPECT_EQ(result.Errors, "");
  EXPECT_EQ(ReadText(install + "data/level.txt"), "level of release 1.0");
  EXPECT_TRUE(FileExists(install + ".tessaroy/install.json"));

  std::vector<StandInRun> runs = GameRuns();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].WorkingFolder, InstallFolderName());
  EXPECT_EQ(runs[0].Arguments,
            (Lines{"two words", "say \"hi\"", "", "tab\there", "--no-launch", "--", "C:\\Games\\", "plain"}));

  // Nothing stale on the next run; no game arguments give none.
  result = Run();
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(Shown(result.Output),
            (Lines{kBanner, "Checking your files...", "Up to date (1.0).", "Starting Tessaroy..."}));
  // The order of the recorded runs is not relied on: the first run's id is kept, and whichever of
  // the two records has another id is the new one.
  const int first = runs[0].Id;
  runs = GameRuns();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[runs[0].Id == first ? 1 : 0].Arguments, Lines{});
}

TEST_F(LauncherFlowTest, NoLaunchStartsNothingWhenTheGameIsThereAndStillReportsItMissing) {
  Publish("1.0");
  ProcessResult result = Run({"--no-launch"});
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(Shown(result.Output),
            (Lines{kBanner, "Checking your files...", "Updating 2 files...", "Updated to 1.0."}));
  EXPECT_TRUE(GameRuns().empty());

  // A release without the game executable.
  std::filesystem::remove(build / "Tessaroy.exe");
  Publish("2.0", false);
  struct Case {
    std::vector<std::string> Words;
    std::string Closing;
  };
  // The order matters: the first case installs 2.0 and the second finds it in place, hence the
  // different closing lines. Only the last three lines are compared, as the lines before them
  // differ too. The missing game gives exit code 1 even with --no-launch, where it would not have
  // been started.
  for (const Case& c : {Case{{"--no-launch"}, "Updated to 2.0."}, Case{{}, "Up to date (2.0)."}}) {
    result = Run(c.Words, "\n");
    EXPECT_EQ(result.ExitCode, 1);
    Lines shown = Shown(result.Output);
    ASSERT_GE(shown.size(), 3u);
    EXPECT_EQ(Lines(shown.end() - 3, shown.end()),
              (Lines{c.Closing, "Tessaroy.exe is missing.", "Press Enter to close."}))
        << result.Output;
  }
  // Release 1.0 had put the game here, so its absence shows that updating to a release without a
  // file removes that file.
  EXPECT_FALSE(FileExists(install + "Tessaroy.exe"));
  EXPECT_TRUE(GameRuns().empty());
}

TEST_F(LauncherFlowTest, AMissingGameWaitsForEnterBeforeEnding) {
  Publish("1.0", false);
  RunningProcess run = Start({});
  ASSERT_TRUE(run.WaitForOutput("Press Enter to close.\n")) << run.OutputSoFar();
  // The prompt alone would not prove that the launcher waits, as it could print it and end. Input
  // is written only once the process is seen reading, and any line will do as the answer.
  ASSERT_TRUE(run.WaitUntilReadingInput()) << run.OutputSoFar();
  run.Write("anything at all\n");
  ProcessResult result = run.Finish();
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_EQ(Shown(result.Output),
            (Lines{kBanner, "Checking your files...", "Updating 1 file...", "Updated to 1.0.",
                   "Tessaroy.exe is missing.", "Press Enter to close."}));
}

TEST_F(LauncherFlowTest, WithoutTheServerTheInstalledGameStartsEvenWhileItRuns) {
  Publish("1.0");
  Install();
  // The server keeps running at the same address and just has no release left, so the launcher
  // meets a failed request rather than a closed port.
  std::filesystem::remove_all(serverRoot / "client");
  const std::string reach = "Can't reach " + server->Url() + " (" + ManifestFailure(server->Url()) + ").";

  ProcessResult result = Run({"--", "a b"});
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(Shown(result.Output), (Lines{kBanner, reach, "Starting the game you have."}));
  std::vector<StandInRun> runs = GameRuns();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].Arguments, Lines{"a b"});
  EXPECT_EQ(runs[0].WorkingFolder, InstallFolderName());

  // No running-game check on the offline start.
  BackgroundProcess game(install + "Tessaroy.exe", {"--stay", "20000"});
  result = Run();
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(Shown(result.Output), (Lines{kBanner, reach, "Starting the game you have."}));
  // One record from each of the two starts by the launcher. The game started above with --stay
  // leaves none, so background games never disturb these counts.
  EXPECT_EQ(GameRuns().size(), 2u);

  result = Run({"--no-launch"});
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(Shown(result.Output), (Lines{kBanner, reach}));
  EXPECT_EQ(GameRuns().size(), 2u);
}

TEST_F(LauncherFlowTest, WithoutTheServerAndTheGameTheRunEndsWithAPrompt) {
  // Nothing has been published, so the manifest request fails from the start.
  const std::string reach = "Can't reach " + server->Url() + " (" + ManifestFailure(server->Url()) + ").";
  ProcessResult result = Run({}, "\n");
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_EQ(Shown(result.Output),
            (Lines{kBanner, reach,
                   "The game isn't installed yet, and the server can't be reached. Try again later.",
                   "Press Enter to close."}));

  // An unreachable server is the same; the message is the network's own.
  const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
  // With no game installed, --no-launch does not turn this into a success. With one installed, the
  // same words end in 0, as the test before this shows.
  result = RunWords({"--server", closed, "--no-launch"}, "");
  EXPECT_EQ(result.ExitCode, 1);
  Lines shown = Shown(result.Output);
  ASSERT_EQ(shown.size(), 4u) << result.Output;
  // Only the two ends of the line are fixed here. What stands between them is the system's own
  // reason for the refused connection, which can vary.
  EXPECT_TRUE(shown[1].starts_with("Can't reach " + closed + " (GET " + closed + "client/manifest failed: "))
      << shown[1];
  EXPECT_TRUE(shown[1].ends_with(").")) << shown[1];
  EXPECT_EQ(shown[2], "The game isn't installed yet, and the server can't be reached. Try again later.");
}

TEST_F(LauncherFlowTest, ANewLauncherTakesOverWithTheSameWords) {
  // The installed launcher is a build of another version; the release brings
  // this build's launcher.
  CopyExecutable(TESSAROY_NEXT_LAUNCHER_BINARY, launcher);
  Publish("1.0", true, Testing::LauncherBinary());

  // All these words pass through two processes: the old launcher gets them and must hand them on,
  // the --wait value that names no process included. The game's arguments are then quoted twice on
  // their way, so blanks, the empty one and the closing backslash must survive both times.
  ProcessResult result = Run({"--wait", "not a number", "--", "a b", "", "C:\\My Games\\", "c"});
  EXPECT_EQ(result.ExitCode, 0);
  // The new launcher writes to the same console, after the old one has ended.
  EXPECT_EQ(Shown(result.Output), (Lines{"Tessaroy Launcher 9.9.9", "Updating the launcher to 1.1.0...",
                                         kBanner, "Checking your files...", "Updating 2 files...",
                                         "Updated to 1.0.", "Starting Tessaroy..."}));
  EXPECT_EQ(ReadText(launcher), ReadText(Testing::LauncherBinary()));
  // The new launcher's own clean-up removed the old one.
  EXPECT_FALSE(std::filesystem::exists(launcher + ".old"));
  std::vector<StandInRun> runs = GameRuns();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].Arguments, (Lines{"a b", "", "C:\\My Games\\", "c"}));
}

// A launcher its owner can't read can't hash itself: the new one it gets is
// readable, so it is replaced once and never again.
TEST_F(LauncherFlowTest, ALauncherThatCannotReadItselfIsReplacedOnce) {
  CopyExecutable(TESSAROY_NEXT_LAUNCHER_BINARY, launcher);
  // The release names this build's version and brings the installed bytes.
  Publish("1.0", true, TESSAROY_NEXT_LAUNCHER_BINARY);
  // Execute permission without read: the kernel still runs the file, but opening it to read its
  // bytes fails.
  ASSERT_EQ(::chmod(launcher.c_str(), 0111), 0);
  // The launcher's path comes first because setpriv takes the program to run as an argument.
  // Without setpriv the path is passed to RunProcess separately, so the first word is skipped
  // there.
  std::vector<std::string> words = {launcher, "--server", server->Url(), "--no-launch"};
  // Root reads every file: without the capabilities that allow it, the
  // owner's mode bits hold for it too.
  if (::geteuid() == 0) words.insert(words.begin(), {"--bounding-set=-dac_override,-dac_read_search", "--"});
  ProcessResult result =
      Testing::RunProcess(::geteuid() == 0 ? "/usr/bin/setpriv" : launcher,
                          ::geteuid() == 0 ? words : Lines(words.begin() + 1, words.end()));
  EXPECT_EQ(result.ExitCode, 0) << result.Output << result.Errors;
  // A launcher that kept finding itself out of date would fetch the file again after each restart
  // and push this count above 1.
  EXPECT_EQ(server->RequestCount("/client/launcher"), 1);
  EXPECT_EQ(Shown(result.Output),
            (Lines{"Tessaroy Launcher 9.9.9", "Updating the launcher to 1.1.0...", "Tessaroy Launcher 9.9.9",
                   "Checking your files...", "Updating 2 files...", "Updated to 1.0."}));
  struct stat info {};
  ASSERT_EQ(::stat(launcher.c_str(), &info), 0);
  // The old mode 0111 with the owner's read bit 0400 added gives 0511: the replacement keeps the
  // mode it found and adds just what it needs to hash itself.
  EXPECT_EQ(info.st_mode & 07777, 0511u);
}

// The second launcher waits while the first works on the folder, then finds
// it up to date; a lock left by a killed launcher holds nobody up.
TEST_F(LauncherFlowTest, TwoLaunchersAtOnceTakeTurns) {
  Publish("1.0");
  Install();
  Publish("2.0");
  // The running game is what keeps a launcher at its prompt with the folder still locked. It is
  // held by pointer so that the test can end it at a chosen moment.
  auto game = std::make_unique<BackgroundProcess>(install + "Tessaroy.exe",
                                                  std::vector<std::string>{"--stay", "20000"});
  {
    // Killed while it holds the folder.
    RunningProcess killed = Start({"--no-launch"});
    ASSERT_TRUE(killed.WaitForOutput(std::string(kRunningPrompt) + "\n")) << killed.OutputSoFar();
  }
  RunningProcess first = Start({"--no-launch"});
  ASSERT_TRUE(first.WaitForOutput(std::string(kRunningPrompt) + "\n")) << first.OutputSoFar();
  // Started only after the first one shows its prompt, so it is certain which of the two has the
  // folder.
  RunningProcess second = Start({"--no-launch"});
  ASSERT_TRUE(second.WaitForOutput("Another launcher is updating this folder; waiting...\n"))
      << second.OutputSoFar();
  // The game must be gone before Enter is sent, or the first launcher would find it still running
  // and ask again.
  game.reset();
  first.Write("\n");
  ProcessResult one = first.Finish();
  EXPECT_EQ(one.ExitCode, 0);
  // One file, not two: both releases hold the same game executable and differ in level.txt alone.
  EXPECT_EQ(Shown(one.Output), (Lines{kBanner, kRunningPrompt, "Checking your files...", "Updating 1 file...",
                                      "Updated to 2.0."}));
  ProcessResult two = second.Finish();
  EXPECT_EQ(two.ExitCode, 0);
  EXPECT_EQ(Shown(two.Output), (Lines{kBanner, "Another launcher is updating this folder; waiting...",
                                      "Checking your files...", "Up to date (2.0)."}));
  EXPECT_EQ(ReadText(install + "data/level.txt"), "level of release 2.0");
}

// Saved under a name that a game could have, the launcher still never waits
// for itself.
TEST_F(LauncherFlowTest, ALauncherUnderAnotherNameIsNeverTheRunningGame) {
  Publish("1.0");
  // Each copy runs from inside the install folder, where a running program could be taken for the
  // game. The first name updates and the second finds all up to date, so only the line after the
  // banner is compared: a launcher that saw itself as the game would show the running prompt
  // there.
  for (const char* name : {"Tessaroy Launcher", "Tessaroy-Setup.exe"}) {
    launcher = install + name;
    CopyExecutable(Testing::LauncherBinary(), launcher);
    ProcessResult result = Run({"--no-launch"});
    EXPECT_EQ(result.ExitCode, 0) << name;
    Lines shown = Shown(result.Output);
    ASSERT_GE(shown.size(), 2u) << result.Output;
    EXPECT_EQ(shown[1], "Checking your files...") << result.Output;
  }
}

// The updater's own folder is only ever a real folder inside the install
// folder: what a link there leads to stays untouched, and odd entries cost
// only the state.
TEST_F(LauncherFlowTest, TheUpdatersOwnFolderIsNeverUsedThroughALinkOrAsAnythingElse) {
  Publish("1.0");
  TempFolder outside;
  outside.Write("install.json", "their own install.json");
  outside.Write("download/keep.txt", "their own download");
  const std::string state = install + ".tessaroy";
  struct Case {
    std::string Name;
    std::function<void()> Plant;
  };
  // Each case plants one odd thing at the state folder or inside it. The functions hold references
  // to outside and state, so they must not outlive this test.
  const std::vector<Case> cases = {
      {"a link to a folder", [&] { std::filesystem::create_directory_symlink(outside.Path(), state); }},
      {"a file", [&] { WriteWholeFile(state, AsBytes(std::string("not a folder"))); }},
      {"a folder as the state",
       [&] {
         std::filesystem::create_directories(state + "/install.json/inner");
         std::filesystem::create_directory_symlink(outside.Path(), state + "/install.json/link");
       }},
      {"a link as the download folder",
       [&] {
         std::filesystem::create_directories(state);
         std::filesystem::create_directory_symlink(outside / "download", state + "/download");
       }},
      {"a link as the lock", [&] {
         std::filesystem::create_directories(state);
         std::filesystem::create_symlink(outside / "install.json", state + "/lock");
       }}};
  for (const Case& c : cases) {
    // Without its data file every case needs an update again, so each must end in "Updated to
    // 1.0." and write its state anew. Removing the state folder clears what the case before left;
    // remove_all deletes a link itself and never what it leads to.
    std::filesystem::remove_all(install + "data");
    std::filesystem::remove_all(state);
    c.Plant();
    ProcessResult result = Run({"--no-launch"});
    EXPECT_EQ(result.ExitCode, 0) << c.Name << "\n" << result.Output;
    EXPECT_EQ(Shown(result.Output).back(), "Updated to 1.0.") << c.Name;
    // symlink_status does not follow links, so a link that leads to a real folder would fail here,
    // where status would let it pass.
    EXPECT_EQ(std::filesystem::symlink_status(state).type(), std::filesystem::file_type::directory) << c.Name;
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(state + "/install.json")))
        << c.Name;
    EXPECT_EQ(ReadText(outside / "install.json"), "their own install.json") << c.Name;
    EXPECT_EQ(ReadText(outside / "download/keep.txt"), "their own download") << c.Name;
    // The two entries are install.json and download, and download holds keep.txt alone. The counts
    // catch files newly written through a link, which the text comparisons above would miss.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside.Path()), {}), 2) << c.Name;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside / "download"), {}), 1) << c.Name;
  }
}

TEST_F(LauncherFlowTest, TheGameStartNeverChangesTheModeOfALinksTarget) {
  Publish("1.0");
  Install();
  TempFolder outside;
  const std::string theirs = outside / "Tessaroy.exe";
  CopyExecutable(install + "Tessaroy.exe", theirs);
  // Mode 0640 has no execute bit, so the game can't be started through the link as it stands. That
  // is just the case in which the launcher would add the bit to a game of its own.
  ASSERT_EQ(::chmod(theirs.c_str(), 0640), 0);
  std::filesystem::remove(install + "Tessaroy.exe");
  std::filesystem::create_symlink(theirs, install + "Tessaroy.exe");
  // Offline, so that nothing replaces the link first.
  ProcessResult result =
      RunWords({"--server", "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/"}, "\n");
  EXPECT_EQ(result.ExitCode, 1) << result.Output;
  struct stat info {};
  ASSERT_EQ(::stat(theirs.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(LauncherFlowTest, AnOldLauncherThatCannotBeDeletedStaysForALaterRun) {
  Publish("1.0");
  Install();
  const std::string old = launcher + ".old";
  WriteWholeFile(old, AsBytes(std::string("the launcher before")));
  // An immutable file refuses deletion even to root.
  int fd = ::open(old.c_str(), O_RDONLY);
  // Setting this flag takes both privileges and a file system that knows it. Where either is
  // lacking the test is skipped, since an ordinary file would simply be deleted.
  int flags = FS_IMMUTABLE_FL;
  bool refused = fd >= 0 && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  if (fd >= 0) ::close(fd);
  if (!refused) GTEST_SKIP() << "this file system can't make a file undeletable";

  ProcessResult result = Run({"--no-launch"});
  fd = ::open(old.c_str(), O_RDONLY);
  // The flag is cleared right after the run and before any check, so that neither the next run nor
  // the removal of the temporary folder is stopped by it.
  flags = 0;
  ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  ::close(fd);
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(Shown(result.Output), (Lines{kBanner, "Checking your files...", "Up to date (1.0)."}));
  EXPECT_TRUE(std::filesystem::exists(old));

  result = Run({"--no-launch"});
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_FALSE(std::filesystem::exists(old));
}

TEST_F(LauncherFlowTest, WaitHoldsTheRunUntilTheProcessEnds) {
  Publish("1.0");
  TempFolder elsewhere;
  // Another name in another folder, so the check for a running game can't match it. If the
  // launcher waits, it is because of --wait.
  CopyExecutable(StandInGameBinary(), elsewhere / "Other.exe");
  BackgroundProcess other(elsewhere / "Other.exe", {"--stay", "20000"});

  // A blank, a plus sign and a tab around the digits are accepted: with process 123 the value is "
  // +123" and a tab, and it still names 123.
  RunningProcess run = Start({"--wait", " +" + std::to_string(other.Id()) + "\t", "--no-launch"});
  ASSERT_TRUE(run.WaitForOutput("Waiting for the game to close...\n")) << run.OutputSoFar();
  // Seeing the launcher blocked in a wait call shows that it really holds still at this point, so
  // the output checked next can't merely be early.
  ASSERT_TRUE(run.WaitUntilBlockedIn(kWaitCalls)) << run.OutputSoFar();
  EXPECT_EQ(Shown(run.OutputSoFar()), (Lines{kBanner, "Waiting for the game to close..."}));
  other.Kill();
  ProcessResult result = run.Finish();
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(Shown(result.Output),
            (Lines{kBanner, "Waiting for the game to close...", "Checking your files...",
                   "Updating 2 files...", "Updated to 1.0."}));
}

TEST_F(LauncherFlowTest, WaitPassesOverWhatNamesNoRunningProcess) {
  Publish("1.0");
  Install();
  BackgroundProcess ended(StandInGameBinary(), {"--stay", "0"});
  ended.Wait();
  // Digits followed by letters, a blank inside, hexadecimal, a thousands comma and a minus sign
  // must not be read in part: "12abc" is not 12. 99999999999 is above 2147483647, the largest
  // 32-bit int, and must not wrap round to some other process. The last value is a well-formed id
  // whose process has ended. None of them may show the waiting line or fail the run.
  for (const std::string& value : {std::string("abc"), std::string("12abc"), std::string("1 2"),
                                   std::string("0x10"), std::string("1,000"), std::string("-5"),
                                   std::string(""), std::string("99999999999"), std::to_string(ended.Id())}) {
    ProcessResult result = Run({"--wait", value, "--no-launch"});
    EXPECT_EQ(result.ExitCode, 0) << value;
    EXPECT_EQ(Shown(result.Output), (Lines{kBanner, "Checking your files...", "Up to date (1.0)."})) << value;
  }
}

TEST_F(LauncherFlowTest, TheRunningGameHoldsTheUpdateUntilItIsClosed) {
  Publish("1.0");
  Install();
  // The game from another folder does not count.
  TempFolder elsewhere;
  CopyExecutable(StandInGameBinary(), elsewhere / "Tessaroy.exe");
  // Stays alive to the end of the test. If the launcher counted it as this folder's game, the
  // prompt would come back after the second Enter and the run would not finish.
  BackgroundProcess stranger(elsewhere / "Tessaroy.exe", {"--stay", "20000"});
  auto game = std::make_unique<BackgroundProcess>(install + "Tessaroy.exe",
                                                  std::vector<std::string>{"--stay", "20000"});

  RunningProcess run = Start({"--", "x"});
  ASSERT_TRUE(run.WaitForOutput(std::string(kRunningPrompt) + "\n")) << run.OutputSoFar();
  // Enter while it still runs: asked again.
  run.Write("\n");
  // Waiting for two prompts in a row shows that the first Enter was read and answered before the
  // game is closed. Otherwise both Enters could be read after that and the second prompt would not
  // appear.
  ASSERT_TRUE(run.WaitForOutput(std::string(kRunningPrompt) + "\n" + kRunningPrompt + "\n"))
      << run.OutputSoFar();
  game.reset();
  run.Write("\n");
  ProcessResult result = run.Finish();
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(Shown(result.Output), (Lines{kBanner, kRunningPrompt, kRunningPrompt, "Checking your files...",
                                         "Up to date (1.0).", "Starting Tessaroy..."}));
  std::vector<StandInRun> runs = GameRuns();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].Arguments, Lines{"x"});
}

TEST_F(LauncherFlowTest, TheEndOfInputWhileTheGameRunsEndsTheRunAsAFailure) {
  Publish("1.0");
  Install();
  BackgroundProcess game(install + "Tessaroy.exe", {"--stay", "20000"});
  // Input ends at once here, so the prompt can't be answered. The launcher must neither ask for
  // ever nor take the end for an Enter.
  ProcessResult result = Run({}, "");
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_EQ(Shown(result.Output),
            (Lines{kBanner, kRunningPrompt, "",
                   "Update failed: standard input ended while Tessaroy is running", kFailurePrompt}));
  EXPECT_TRUE(GameRuns().empty());
}

TEST_F(LauncherFlowTest, AServerTextThatIsNoAbsoluteUrlIsAnUpdateFailure) {
  std::string message;
  try {
    // Built here only for the text of its exception, which the launcher is expected to show
    // unchanged after "Update failed: ".
    Updater("releases/tessaroy", install);
  } catch (const InvalidUrlError& error) {
    message = error.what();
  }
  // If nothing was thrown, the comparison below would have no text to look for, so the test stops
  // here.
  ASSERT_FALSE(message.empty());
  ProcessResult result = RunWords({"--server", "releases/tessaroy"}, "\n");
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_EQ(Shown(result.Output), (Lines{kBanner, "", "Update failed: " + message, kFailurePrompt}));
  EXPECT_EQ(result.Errors, "");
}

TEST_F(LauncherFlowTest, ARefusedReleaseIsReportedAndWaitsForEnter) {
  Publish("1.0");
  Install();
  Publish("2.0");
  // A signature by the right key, of other bytes.
  WriteWholeFile(
      serverRoot / "client/manifest.sig",
      AsBytes(Signing::Sign(AsBytes(std::string("another manifest")), Testing::DevPrivateKeyPath())));

  // Release 1.0 is installed and 2.0 is on offer, so the unchanged level.txt checked at the end
  // shows that no file was taken from the refused release. "Checking your files..." doesn't appear
  // either: the signature is judged before that step.
  RunningProcess run = Start({});
  ASSERT_TRUE(run.WaitForOutput(std::string(kFailurePrompt) + "\n")) << run.OutputSoFar();
  ASSERT_TRUE(run.WaitUntilReadingInput()) << run.OutputSoFar();
  run.Write("\n");
  ProcessResult result = run.Finish();
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_EQ(Shown(result.Output), (Lines{kBanner, "",
                                         "Update failed: The release on " + server->Url() +
                                             " isn't signed by Tessaroy; not installing it",
                                         kFailurePrompt}));
  EXPECT_EQ(ReadText(install + "data/level.txt"), "level of release 1.0");
  EXPECT_TRUE(GameRuns().empty());
}

// Releases carry no modes, so a game that lost its own is still started:
// when it is up to date, and when the server can't be reached.
TEST_F(LauncherFlowTest, AGameThatLostItsExecutableModeIsStillStarted) {
  Publish("1.0");
  Install();
  ASSERT_EQ(::chmod((install + "Tessaroy.exe").c_str(), 0644), 0);
  ProcessResult result = Run();
  EXPECT_EQ(result.ExitCode, 0) << result.Output;
  EXPECT_EQ(Shown(result.Output).back(), "Starting Tessaroy...");

  // The bit is taken away a second time so that the offline start meets the same state as the
  // first one and doesn't profit from what that run put right.
  ASSERT_EQ(::chmod((install + "Tessaroy.exe").c_str(), 0644), 0);
  result = RunWords({"--server", "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/"});
  EXPECT_EQ(result.ExitCode, 0) << result.Output;
  EXPECT_EQ(Shown(result.Output).back(), "Starting the game you have.");
  EXPECT_EQ(GameRuns().size(), 2u);
}

TEST_F(LauncherFlowTest, AGameThatCannotRunIsAnUpdateFailure) {
  // Plain text without a program header or a "#!" line, which the kernel refuses with ENOEXEC,
  // "Exec format error". The file still installs like any other; only the start fails.
  build.Write("Tessaroy.exe", "this is no program\n");
  Publish("1.0", false);
  ProcessResult result = Run({}, "\n");
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_EQ(
      Shown(result.Output),
      (Lines{kBanner, "Checking your files...", "Updating 2 files...", "Updated to 1.0.",
             "Starting Tessaroy...", "",
             "Update failed: can't start " + install + "Tessaroy.exe: Exec format error", kFailurePrompt}));
}

TEST_F(LauncherFlowTest, AGameExecutableOutsideTheInstallFolderIsRefused) {
  Publish("1.0");
  // A signed release whose game lies one folder up, where a program waits.
  const std::string manifestPath = serverRoot / "client/manifest";
  std::string manifest = ReadText(manifestPath);
  // The edit needs this exact spelling in the manifest. The assertion after it stops the test if
  // the manifest is written in another way, before replace is given a position that doesn't exist.
  const std::string key = "\"executable\":\"Tessaroy.exe\"";
  ASSERT_NE(manifest.find(key), std::string::npos) << manifest;
  manifest.replace(manifest.find(key), key.size(), "\"executable\":\"../Tessaroy.exe\"");
  WriteWholeFile(manifestPath, AsBytes(manifest));
  // Signed again with the right key, since the edit broke the old signature. The release would
  // otherwise be refused for that, and the rule about the path would never be reached.
  WriteWholeFile(serverRoot / "client/manifest.sig",
                 AsBytes(Signing::Sign(AsBytes(manifest), Testing::DevPrivateKeyPath())));
  // A real program at the place the path leads to: if the launcher followed it, the game would run
  // and leave a record in the outer folder, which is where the check below looks.
  CopyExecutable(StandInGameBinary(), installRoot / "Tessaroy.exe");

  ProcessResult result = Run({}, "\n");
  EXPECT_TRUE(Testing::StandInRuns(installRoot.Path()).empty());
  EXPECT_EQ(result.ExitCode, 1);
  // The two release files are installed as usual and the refusal comes when the game is to be
  // started, in place of the "Starting Tessaroy..." line.
  EXPECT_EQ(
      Shown(result.Output),
      (Lines{kBanner, "Checking your files...", "Updating 2 files...", "Updated to 1.0.", "",
             "Update failed: release file outside the install folder: ../Tessaroy.exe", kFailurePrompt}));
}

}  // namespace
}  // namespace Tessaroy::Launcher
