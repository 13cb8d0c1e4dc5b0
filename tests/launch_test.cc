#include "launcher/launch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/file.h"
#include "platform/process.h"
#include "tests/support/argument_words.h"
#include "tests/support/run_process.h"
#include "tests/support/stand_in_game.h"
#include "tests/support/temp_folder.h"

namespace Tessaroy::Launcher {
namespace {

using Testing::BackgroundProcess;
using Testing::CopyExecutable;
using Testing::StandInGameBinary;
using Testing::TempFolder;

// The temporary folder as the system names it, ending with the separator,
// as the launcher's install folder does.
std::string FolderOf(const TempFolder& folder) {
  // canonical resolves symbolic links, as the system does when it reports a program's path.
  // Without it a linked temporary folder wouldn't match the paths of the programs started in it.
  return std::filesystem::canonical(folder.Path()).string() + "/";
}

// Takes a new list at each call, so the process has to exist at that moment; otherwise the result
// is empty.
std::optional<ProcessEntry> Listed(int id) {
  for (const ProcessEntry& process : ListProcesses())
    if (process.Id == id) return process;
  return std::nullopt;
}

// Words that arrived intact before are written as they always were.
TEST(Quote, QuotesOnlyWhatTheReceiverWouldSplitOrDrop) {
  struct Case {
    std::string Word, Quoted;
  };
  for (const Case& c : {
           Case{"plain", "plain"},
           Case{"C:\\Games\\", "C:\\Games\\"},
           Case{"two words", "\"two words\""},
           Case{"say \"hi\"", "\"say \\\"hi\\\"\""},
           Case{"\"", "\"\\\"\""},
           Case{"", "\"\""},
           Case{"tab\there", "\"tab\there\""},
           Case{"C:\\My Games\\", "\"C:\\My Games\\\\\""},
           Case{"back\\\"slash", "\"back\\\\\\\"slash\""},
           Case{"in\\side \\\\x", "\"in\\side \\\\x\""},
       })
    EXPECT_EQ(Quote(c.Word), c.Quoted) << c.Word;
}

TEST(ArgumentLine, JoinsQuotedWordsWithOneBlank) {
  EXPECT_EQ(ArgumentLine({}), "");
  EXPECT_EQ(ArgumentLine({"a", "b c", "d"}), "a \"b c\" d");
  // Without the pair of quotes the line would hold two blanks in a row, which read as a single
  // gap, and the empty word would be lost.
  EXPECT_EQ(ArgumentLine({"a", "", "b"}), "a \"\" b");
}

class StartProcessTest : public testing::Test {
 protected:
  void SetUp() override { CopyExecutable(StandInGameBinary(), game); }

  // Declared before game, whose path is built from it.
  TempFolder folder;
  std::string game = folder / "Tessaroy.exe";
};

// What a started program receives is what the Windows command-line rules make
// of the argument line.
TEST_F(StartProcessTest, TheProgramReceivesTheLineSplitByTheWindowsRules) {
  struct Case {
    std::string Line;
    std::vector<std::string> Received;
  };
  // Two backslashes before a quote give one backslash and the quote opens a stretch, so a\\"b c"
  // arrives as a\b c. With three, the last one makes the quote literal: a\\\"b arrives as a\"b. A
  // doubled quote is one literal quote inside a quoted stretch, but adds nothing outside it.
  const std::vector<Case> cases = {
      {"", {}},
      {"a b\tc", {"a", "b", "c"}},
      {"  lead  and trail \t", {"lead", "and", "trail"}},
      {"\"two words\" next", {"two words", "next"}},
      {"\"say \\\"hi\\\"\"", {"say \"hi\""}},
      {"\"\"", {""}},
      {"a \"\" b", {"a", "", "b"}},
      {"a\"\"b", {"ab"}},
      {"x\"y z\"w", {"xy zw"}},
      {"\"a\"\"b\" c", {"a\"b", "c"}},
      {"\"unterminated quote", {"unterminated quote"}},
      {"back\\slash C:\\Games\\", {"back\\slash", "C:\\Games\\"}},
      {"a\\\\\"b c\"", {"a\\b c"}},
      {"a\\\\\\\"b", {"a\\\"b"}},
      // A quoted word that ends with a backslash: the pair is a literal quote,
      // and the quoted stretch goes on.
      {"\"C:\\My Games\\\" next", {"C:\\My Games\" next"}},
      {"caf\xc3\xa9 \"\xe2\x82\xac 5\"", {"caf\xc3\xa9", "\xe2\x82\xac 5"}},
  };
  for (const Case& c : cases) {
    // Removes the record of the case before, so that the single run found below is the one just
    // started.
    std::filesystem::remove_all(folder / "started");
    StartProcess(game, c.Line, folder.Path());
    std::vector<Testing::StandInRun> runs = Testing::WaitForStandInRuns(folder.Path(), 1);
    ASSERT_EQ(runs.size(), 1u) << c.Line;
    EXPECT_EQ(runs[0].Arguments, c.Received) << c.Line;
  }
}

TEST_F(StartProcessTest, TheProgramReceivesTheWordsOfAnArgumentLine) {
  for (const std::vector<std::string>& words : Testing::kRoundTripWords) {
    // Checks the two halves against each other: whatever ArgumentLine writes, the receiver has to
    // split back into the same words, empty ones included.
    const std::string line = ArgumentLine(words);
    std::filesystem::remove_all(folder / "started");
    StartProcess(game, line, folder.Path());
    std::vector<Testing::StandInRun> runs = Testing::WaitForStandInRuns(folder.Path(), 1);
    ASSERT_EQ(runs.size(), 1u) << line;
    EXPECT_EQ(runs[0].Arguments, words) << line;
  }
}

TEST_F(StartProcessTest, RunsInTheWorkingFolderGivenElseInTheCurrentOne) {
  TempFolder elsewhere;
  // The program's folder and the working folder differ here, so using one in place of the other
  // would be noticed.
  StartProcess(game, "", elsewhere.Path());
  std::vector<Testing::StandInRun> runs = Testing::WaitForStandInRuns(folder.Path(), 1);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].WorkingFolder, std::filesystem::canonical(elsewhere.Path()).string());

  std::filesystem::remove_all(folder / "started");
  StartProcess(game, "", std::nullopt);
  runs = Testing::WaitForStandInRuns(folder.Path(), 1);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].WorkingFolder, std::filesystem::current_path().string());
}

TEST_F(StartProcessTest, AFileThatCannotRunFailsWithTheSystemsReason) {
  const std::string script = folder.Write("not-a-program.exe", "just some text\n");
  // The execute permission matters: without it the start would fail for lack of permission and not
  // reach the check of the file's format.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  const std::string missing = folder / "missing.exe";
  struct Case {
    std::string Executable;
    std::optional<std::string> WorkingFolder;
    std::string Message;
  };
  for (const Case& c : {
           Case{script, std::nullopt, "can't start " + script + ": Exec format error"},
           Case{missing, std::nullopt, "can't start " + missing + ": No such file or directory"},
           Case{game, folder / "no-such-folder", "can't start " + game + ": No such file or directory"},
       }) {
    try {
      StartProcess(c.Executable, "", c.WorkingFolder);
      // Reached when no exception was thrown, so a start that wrongly succeeds can't pass
      // silently.
      ADD_FAILURE() << c.Executable << " started";
    } catch (const PlatformError& error) {
      EXPECT_EQ(std::string(error.what()), c.Message);
    }
  }
  EXPECT_TRUE(Testing::StandInRuns(folder.Path()).empty());
}

TEST(ListProcesses, NamesEachByItsWholeExecutableFileNameWithoutExe) {
  TempFolder folder;
  struct Case {
    std::string File, Name;
  };
  // Linux keeps a short process name of at most 15 characters, and the first name here has 25, so
  // it has to come from somewhere else to be whole. The ending is dropped in either case, but just
  // at the very end: "Tessaroy.exe.old" stays as it is.
  for (const Case& c :
       {Case{"TessaroyWithAVeryLongName.exe", "TessaroyWithAVeryLongName"}, Case{"Tessaroy.EXE", "Tessaroy"},
        Case{"Tessaroy", "Tessaroy"}, Case{"Tessaroy.exe.old", "Tessaroy.exe.old"}}) {
    CopyExecutable(StandInGameBinary(), folder / c.File);
    BackgroundProcess process(folder / c.File, {"--stay", "20000"});
    std::optional<ProcessEntry> listed = Listed(process.Id());
    ASSERT_TRUE(listed) << c.File;
    EXPECT_EQ(listed->Name, c.Name);
    EXPECT_EQ(MainExecutablePath(*listed), std::filesystem::canonical(folder / c.File).string());
  }
  std::optional<ProcessEntry> self = Listed(::getpid());
  ASSERT_TRUE(self);
  EXPECT_EQ(self->Name, "launch_test");
  EXPECT_EQ(MainExecutablePath(*self), OwnExecutablePath());
}

TEST(IsGame, CountsAGameRunningFromTheInstallFolderOrBelowIt) {
  TempFolder root;
  const std::string install = FolderOf(root) + "Games/Tessaroy/";
  // Starts with the same letters as the install folder. The slash at the end of install is what
  // keeps a plain prefix comparison from counting games in here.
  const std::string sibling = FolderOf(root) + "Games/Tessaroy2/";
  struct Case {
    std::string Executable;
    bool IsGame;
  };
  // A game has to lie in the install folder or below it and have a name that starts with Tessaroy
  // in any case, without being the launcher itself.
  for (const Case& c : {
           Case{install + "Tessaroy.exe", true},
           Case{install + "tessaroy", true},
           Case{install + "bin/TESSAROY-Game.exe", true},
           Case{install + "TessaroyLauncher.exe", false},
           Case{install + "tessaroylauncher", false},
           Case{install + "Game.exe", false},
           Case{sibling + "Tessaroy.exe", false},
           Case{FolderOf(root) + "Tessaroy.exe", false},
       }) {
    CopyExecutable(StandInGameBinary(), c.Executable);
    BackgroundProcess process(c.Executable, {"--stay", "20000"});
    std::optional<ProcessEntry> listed = Listed(process.Id());
    ASSERT_TRUE(listed) << c.Executable;
    EXPECT_EQ(IsGame(*listed, install), c.IsGame) << c.Executable;
  }

  // The install folder compares ignoring case.
  CopyExecutable(StandInGameBinary(), install + "Tessaroy.exe");
  BackgroundProcess game(install + "Tessaroy.exe", {"--stay", "20000"});
  std::string upper = install;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  EXPECT_TRUE(IsGame(*Listed(game.Id()), upper));
}

TEST(IsGame, ThisProcessNeverCountsWhateverItsName) {
  const std::string own = OwnExecutablePath().value();
  // The test's own folder serves as the install folder, so place and name both fit and the process
  // id alone can rule the entry out. "/x/launch_test" gives "/x/".
  const std::string folder = own.substr(0, own.rfind('/') + 1);
  for (const char* name : {"Tessaroy Launcher", "Tessaroy-Setup", "Tessaroy"})
    EXPECT_FALSE(IsGame(ProcessEntry{::getpid(), name}, folder)) << name;
}

TEST(IsGame, AProcessThatCannotBeInspectedDoesNotCount) {
  TempFolder root;
  const std::string install = FolderOf(root);
  CopyExecutable(StandInGameBinary(), install + "Tessaroy.exe");
  BackgroundProcess ended(install + "Tessaroy.exe", {"--stay", "0"});
  const int id = ended.Id();
  // Ended but not reaped: the system keeps its entry and no executable.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The program ends by itself soon after its start. The loop waits until the system no longer
  // names an executable for it, and gives up after 20 s.
  while (MainExecutablePath(ProcessEntry{id, "Tessaroy"}).has_value())
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
  EXPECT_FALSE(IsGame(ProcessEntry{id, "Tessaroy"}, install));
  ended.Wait();
  // Gone altogether.
  EXPECT_FALSE(IsGame(ProcessEntry{id, "Tessaroy"}, install));
  // An ended process that still has its entry gives an empty path, while one that is gone makes
  // the lookup throw. IsGame has to answer false in both cases and let no exception out.
  EXPECT_THROW(MainExecutablePath(ProcessEntry{id, "Tessaroy"}), PlatformError);
}

TEST(ProcessHandle, OpensOnlyARunningProcessAndWaitsForItsEnd) {
  TempFolder folder;
  CopyExecutable(StandInGameBinary(), folder / "Tessaroy.exe");

  BackgroundProcess running(folder / "Tessaroy.exe", {"--stay", "300"});
  std::optional<ProcessHandle> handle = ProcessHandle::Open(running.Id());
  ASSERT_TRUE(handle);
  // A wait of zero just asks for the present state. It returns false while the process runs, as a
  // wait that times out does.
  EXPECT_FALSE(handle->WaitForExit(std::chrono::milliseconds(0)));
  EXPECT_TRUE(handle->WaitForExit(std::chrono::seconds(20)));
  // Ended, not yet reaped: no longer a running process.
  EXPECT_FALSE(ProcessHandle::Open(running.Id()));
  running.Wait();
  EXPECT_FALSE(ProcessHandle::Open(running.Id()));

  BackgroundProcess stays(folder / "Tessaroy.exe", {"--stay", "20000"});
  handle = ProcessHandle::Open(stays.Id());
  ASSERT_TRUE(handle);
  EXPECT_FALSE(handle->WaitForExit(std::chrono::milliseconds(50)));

  // In calls such as kill, zero and negative ids stand for groups of processes, so they must not
  // open as one. The last value is the smallest int, written as a difference because 2147483648
  // doesn't fit into an int.
  for (int id : {0, -1, -2147483647 - 1}) EXPECT_FALSE(ProcessHandle::Open(id)) << id;

  // A thread of this process that leads no process of its own; it ends when
  // the test does, however the test ends.
  std::atomic<pid_t> thread{0};
  std::jthread other([&](std::stop_token stop) {
    thread = ::gettid();
    while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (thread == 0) std::this_thread::yield();
  // Linux takes thread and process ids from the same numbers, so this id is in use but names no
  // process. The loop above makes sure that the thread has stored it before it is tried.
  EXPECT_FALSE(ProcessHandle::Open(thread));
}

}  // namespace
}  // namespace Tessaroy::Launcher
