/*
 * Runs the real launcher binary against local test servers and stops or traces it, to check what
 * an update leaves on the disk. A typical test publishes a release, installs it, publishes a
 * changed one and runs the launcher again, this time killed midway or watched by strace. The
 * ordering tests turn the strace log into a list of calls and compare positions in that list, so
 * an index stands for a moment in the run. Folder, server and install belong to the fixture and
 * are shared by its helpers; a release has to be published before the launcher can install it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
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
using Testing::RandomBytes;
using Testing::TempFolder;

// Splits on newlines so that a whole run can be compared at once. "a\nb" gives "a" and "<unended>
// b", so a missing last newline shows as a difference. A final newline adds no empty entry, and
// empty output gives an empty list.
std::vector<std::string> Lines(const std::string& output) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    std::string line = output.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Redraws after a carriage return have no newline between them, so a whole series of them is
    // one piece here and becomes one fixed word, whatever it showed.
    if (line.starts_with('\r')) line = "<progress>";
    lines.push_back(end == std::string::npos ? "<unended> " + line : line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// One system call of an strace log, with the path of the file it flushed, or
// the two paths it moved, or the start of the text it wrote.
struct TracedCall {
  std::string Name;
  // Second is filled when a call has two quoted arguments, as the target of a rename; otherwise it
  // stays empty.
  std::string First, Second;
};

// The calls of a log written with -y (descriptors shown with their paths).
std::vector<TracedCall> TracedCalls(const Bytes& log) {
  std::vector<TracedCall> calls;
  const std::string all(log.begin(), log.end());
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = all.find('\n', start);
    // Without a newline left, end is npos and the length a huge number, which substr cuts to the
    // rest of the text; start then moves to the end of the log and the loop stops.
    const std::string line = all.substr(start, end - start);
    start = end == std::string::npos ? all.size() : end + 1;
    // "<thread id> <name>(<arguments>"
    std::size_t name = line.find_first_not_of(' ', line.find(' ')), open = line.find('(');
    // Exit notes and lines such as "7 <... fsync resumed>) = 0" have no opening parenthesis and
    // are dropped. A call that strace splits in two is therefore listed once, at the place where
    // it was entered.
    if (name == std::string::npos || open == std::string::npos || name > open) continue;
    TracedCall call{line.substr(name, open - name), "", ""};
    // With -y a descriptor is printed as 5</tmp/a>, so "7 fsync(5</tmp/a>) = 0" gives the name
    // fsync and the path /tmp/a. The suffix test covers fsync and fdatasync; syncfs ends
    // differently and is named by itself.
    if (call.Name.ends_with("sync") || call.Name == "syncfs") {
      std::size_t from = line.find('<', open), to = line.find('>', from);
      if (to == std::string::npos) continue;
      call.First = line.substr(from + 1, to - from - 1);
    } else {
      std::vector<std::string> quoted;
      for (std::size_t q = line.find('"', open); q != std::string::npos && quoted.size() < 2;) {
        // strace escapes a quote inside a text with a backslash, so such a quote doesn't close the
        // argument and the search goes on. Text between the quotes keeps its escapes: a newline
        // stays a backslash and an n.
        std::size_t close = line.find('"', q + 1);
        while (close != std::string::npos && line[close - 1] == '\\') close = line.find('"', close + 1);
        if (close == std::string::npos) break;
        quoted.push_back(line.substr(q + 1, close - q - 1));
        q = line.find('"', close + 1);
      }
      if (quoted.empty()) continue;
      call.First = quoted[0];
      if (quoted.size() > 1) call.Second = quoted[1];
    }
    calls.push_back(call);
  }
  return calls;
}

// The order of the members matters: the paths and the server are built from root_, so it comes
// first and is destroyed last, after the server has gone. The constructor's body runs once they
// all exist, and puts the launcher into the install folder, where it updates the files around it.
class InterruptedUpdate : public testing::Test {
 protected:
  InterruptedUpdate() {
    CreateFolders(root_ / "server");
    CreateFolders(install_);
    Testing::CopyExecutable(Testing::LauncherBinary(), launcher_);
  }

  // Releases share the store and the server folder, while the build and work folders carry the
  // version, so publishing 2.0 after 1.0 leaves the sources of 1.0 alone. A later run of the
  // launcher then finds the newer release at the same address.
  Manifest Publish(const std::map<std::string, Bytes>& files, const std::string& version) {
    std::string build = "build-" + version;
    for (const auto& [path, bytes] : files) root_.Write(build + "/" + path, bytes);
    auto release = Testing::PublishRelease(root_ / build, root_ / "store", root_ / "server",
                                           root_ / ("work-" + version), version);
    Bytes text = ReadWholeFile(release.ManifestPath);
    auto manifest = LauncherJson::Read(
        std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), LauncherJson::Manifest());
    // A check that returns early can't be used in a function with a result, so a manifest that
    // can't be read marks the test as failed and an empty one is returned.
    EXPECT_TRUE(manifest.has_value());
    return manifest.value_or(Manifest{});
  }

  Testing::ProcessResult RunLauncher() { return Testing::RunProcess(launcher_, Arguments()); }
  std::vector<std::string> Arguments() const { return {"--server", server_.Url(), "--no-launch"}; }

  void ExpectInstalled(const std::map<std::string, Bytes>& files) const {
    // Looks just at the files it is given, so extra files in the install go unnoticed and need a
    // check of their own. A missing file leaves this helper early, not the test that called it.
    for (const auto& [path, bytes] : files) {
      ASSERT_TRUE(FileExists(JoinPath(install_, path))) << path;
      EXPECT_TRUE(ReadWholeFile(JoinPath(install_, path)) == bytes) << path;
    }
  }

  std::string InstalledVersion() const {
    Bytes text = ReadWholeFile(JoinPath(install_, ".tessaroy/install.json"));
    auto state = LauncherJson::Read(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()),
                                    LauncherJson::InstallState());
    // A state that can't be parsed and one without a version both give an empty string, which
    // equals no version used here.
    return state && state->Version ? *state->Version : "";
  }

  TempFolder root_;
  // The slash at the end lets tests append a file name directly.
  std::string install_ = root_ / "install/";
  std::string launcher_ = install_ + "TessaroyLauncher";
  Testing::TestServer server_{root_ / "server"};
};

// The launcher is killed while chunks arrive; the next run, on the same
// server, picks up by itself and ends with a correct install.
TEST_F(InterruptedUpdate, KilledDuringTheDownloadThenRunAgain) {
  Bytes big1 = RandomBytes(3 << 20, 1);
  Bytes big2 = big1;
  // Two stretches of 100 bytes change, over two million bytes apart in a file of 3,145,728, so
  // that the update touches separate places of one big file. XOR with a value other than zero
  // changes each byte it meets.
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
  // A chunk whose hash occurs in release 1 can be taken from the installed files; what remains is
  // what the launcher has to fetch. Comparing the manifests finds these chunks without assuming
  // where the chunk borders fall.
  std::set<std::string> old;
  for (const auto& file : *release1.Files)
    for (const auto& chunk : *file->Chunks) old.insert(*chunk->Hash);
  std::vector<std::string> missing;
  for (const auto& file : *release2.Files)
    for (const auto& chunk : *file->Chunks)
      if (!old.contains(*chunk->Hash)) missing.push_back(*chunk->Hash);
  // One chunk has to arrive and at least one has to hang, or the kill wouldn't fall into the
  // middle of the download.
  ASSERT_GE(missing.size(), 2u);
  // One chunk arrives; the others hang until the run is killed.
  for (std::size_t i = 1; i < missing.size(); ++i)
    server_.Delay("/client/" + ChunkObjectPath(missing[i]), 60s);

  {
    Testing::RunningProcess run(launcher_, Arguments());
    ASSERT_TRUE(run.WaitForOutput("\rDownloading ")) << run.OutputSoFar();
    std::string arrived = JoinPath(install_, ".tessaroy/download/" + missing[0]);
    // Waits up to 600 times 50 ms, 30 s in all, which is half of the 60 s delay on the other
    // chunks. The kill is thus aimed at a moment when one chunk is stored and the rest are still
    // awaited.
    for (int i = 0; i < 600 && !FileExists(arrived); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(FileExists(arrived));
    // If the run had ended by itself, the kill would do nothing and the checks below would prove
    // nothing about an interruption.
    ASSERT_FALSE(run.HasEnded());
  }  // killed here

  // The download alone must not touch the install: old contents, no new file, and a state that
  // still names 1.0.
  ExpectInstalled(build1);
  EXPECT_FALSE(FileExists(JoinPath(install_, "data/new.bin")));
  EXPECT_EQ(InstalledVersion(), "1.0");

  server_.Reset();
  Testing::ProcessResult again = RunLauncher();
  ASSERT_EQ(again.ExitCode, 0) << again.Output << again.Errors;
  // Two files, not three, because Tessaroy.exe is the same in both builds. Comparing the whole
  // output also shows that the earlier kill causes no extra message.
  EXPECT_EQ(Lines(again.Output),
            (std::vector<std::string>{"Tessaroy Launcher 1.1.0", "Checking your files...", "<progress>",
                                      "Updating 2 files...", "Updated to 2.0."}));
  ExpectInstalled(build2);
  EXPECT_EQ(InstalledVersion(), "2.0");
  EXPECT_FALSE(FolderExists(JoinPath(install_, ".tessaroy/download")));
  for (const std::string& file : ListFilesRecursively(install_))
    EXPECT_FALSE(file.ends_with(".tessaroy-new")) << file;
}

// What a power cut can't undo, as the system sees the real program do it:
// every rebuilt file reaches the disk before the first installed file is
// replaced, the folders that received them after the last, and the final
// install state is flushed and moved in only then, before the run says it
// is done.
TEST_F(InterruptedUpdate, RebuiltFilesAndTheStateReachTheDiskBeforeTheRunIsDone) {
  // Tracing may be forbidden, as it often is in containers, so strace is first tried on a program
  // that does nothing.
  if (Testing::RunProcess("/usr/bin/strace", {"-o", "/dev/null", "/bin/true"}).ExitCode != 0)
    GTEST_SKIP() << "strace can't trace here";
  std::map<std::string, Bytes> build1 = {{"Tessaroy.exe", RandomBytes(1'000, 2)},
                                         {"a.bin", RandomBytes(300'000, 3)},
                                         {"data/b.bin", RandomBytes(200'000, 4)},
                                         {"data/deep/c.bin", RandomBytes(100'000, 5)}};
  // Two files change and one is new. Tessaroy.exe and data/b.bin stay as they are, so a swap of
  // either would show up in the set compared below.
  std::map<std::string, Bytes> build2 = build1;
  build2["a.bin"] = RandomBytes(300'000, 6);
  build2["data/deep/c.bin"] = RandomBytes(100'000, 7);
  build2["data/new.bin"] = RandomBytes(1'000, 8);
  Publish(build1, "1.0");
  // This install runs untraced, so that the log holds the calls of the update alone.
  ASSERT_EQ(RunLauncher().ExitCode, 0);
  Publish(build2, "2.0");

  const std::string log = root_ / "strace.log";
  // LeakSanitizer can't work under a tracer; the other tests check for leaks.
  std::vector<std::string> words = {"-f", "-y", "-qq", "-s", "64", "-E", "ASAN_OPTIONS=detect_leaks=0"};
  // The write calls are traced for the final message, which fits into the 64 characters that -s
  // keeps of a text.
  for (const char* option : {"signal=none", "trace=fsync,fdatasync,rename,renameat,renameat2,write"})
    words.insert(words.end(), {"-e", option});
  // strace takes the first word that isn't an option as the program to run, so the launcher
  // follows the last option and its own arguments come after it.
  words.insert(words.end(), {"-o", log, launcher_});
  for (const std::string& word : Arguments()) words.push_back(word);
  Testing::ProcessResult run = Testing::RunProcess("/usr/bin/strace", words);
  ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
  ExpectInstalled(build2);

  const std::vector<TracedCall> calls = TracedCalls(ReadWholeFile(log));
  // Finds the first matching call at or after a position, or -1. The name is a prefix, so "rename"
  // also finds renameat and renameat2, while "fsync" doesn't find fdatasync. The result is signed
  // so that -1 sorts before every real position.
  auto index = [&](const std::string& name, const std::string& first, std::size_t from = 0) {
    for (std::size_t i = from; i < calls.size(); ++i)
      if (calls[i].Name.starts_with(name) && calls[i].First == first) return static_cast<std::ptrdiff_t>(i);
    return std::ptrdiff_t{-1};
  };

  std::ptrdiff_t firstSwap = -1, lastSwap = -1;
  std::set<std::string> swapped, receivers;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // A swap is recognised by its source name; moves of the install state end in .tmp and aren't
    // counted.
    if (!calls[i].Name.starts_with("rename") || !calls[i].First.ends_with(".tessaroy-new")) continue;
    if (firstSwap < 0) firstSwap = static_cast<std::ptrdiff_t>(i);
    lastSwap = static_cast<std::ptrdiff_t>(i);
    swapped.insert(calls[i].Second);
    receivers.insert(ParentFolder(calls[i].Second));
  }
  EXPECT_EQ(swapped, (std::set<std::string>{install_ + "a.bin", install_ + "data/deep/c.bin",
                                            install_ + "data/new.bin"}));
  for (const std::string& path : swapped) {
    std::ptrdiff_t flushed = index("fsync", path + ".tessaroy-new");
    // A flush that never happened has the position -1, which would pass the comparison with
    // firstSwap, so its presence is checked first.
    EXPECT_GE(flushed, 0) << path;
    EXPECT_LT(flushed, firstSwap) << path;
  }
  // A rename is lasting once the folder that holds the new name is flushed. The search starts
  // after the last swap, because an earlier flush of the same folder wouldn't cover the later
  // renames.
  for (const std::string& receiver : receivers)
    EXPECT_GT(index("fsync", receiver, lastSwap + 1), lastSwap) << receiver;
  const std::string state = install_ + ".tessaroy/install.json";
  // An interim state, which lists every file the swap may leave, is in place
  // before the first rebuilt file is written.
  std::ptrdiff_t interimMoved = index("rename", state + ".tmp");
  // With no move in the log, interimMoved is -1, which is greater than no position, so this check
  // fails too.
  EXPECT_GT(interimMoved, index("fsync", state + ".tmp"));
  for (const std::string& path : swapped)
    EXPECT_LT(interimMoved, index("fsync", path + ".tessaroy-new")) << path;
  // The interim and the final state use the same temporary name. Searching from the last swap
  // onwards skips the interim one and finds the final one.
  std::ptrdiff_t stateFlushed = index("fsync", state + ".tmp", lastSwap + 1);
  std::ptrdiff_t stateMoved = index("rename", state + ".tmp", lastSwap + 1);
  std::ptrdiff_t stateFolder = index("fsync", install_ + ".tessaroy", stateMoved + 1);
  // strace writes the newline as a backslash and an n, hence the doubled backslash. The text is
  // compared as a whole, so the message has to be written by one call of its own.
  std::ptrdiff_t done = index("write", "Updated to 2.0.\\n");
  EXPECT_GT(stateFlushed, lastSwap);
  // If the state became lasting before the folders, a power cut could leave an install that calls
  // itself 2.0 but has lost some of its renames.
  for (const std::string& receiver : receivers)
    EXPECT_LT(index("fsync", receiver, lastSwap + 1), stateMoved) << receiver;
  EXPECT_GT(stateMoved, stateFlushed);
  // Stops the test before -1 is used as an index into the calls.
  ASSERT_GE(stateMoved, 0);
  EXPECT_EQ(calls[stateMoved].Second, state);
  EXPECT_GT(stateFolder, stateMoved);
  EXPECT_GT(done, stateFolder);
}

// The system calls that change the install folder, each a stop point.
constexpr const char* kChangingCalls[] = {"mkdir",  "mkdirat",  "rename", "renameat", "renameat2",
                                          "unlink", "unlinkat", "rmdir",  "fsync",    "fdatasync"};

// A result of false makes the tests below skip instead of fail, since they can tell nothing
// without strace.
bool CanTrace() {
  return Testing::RunProcess("/usr/bin/strace", {"-o", "/dev/null", "/bin/true"}).ExitCode == 0;
}

// The launcher run under strace with `options` before its own words.
Testing::ProcessResult RunTraced(const std::string& launcher, std::vector<std::string> options,
                                 const std::vector<std::string>& arguments) {
  // LeakSanitizer can't work under a tracer; the other tests check for leaks.
  options.insert(options.begin(), {"-f", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0"});
  options.push_back(launcher);
  options.insert(options.end(), arguments.begin(), arguments.end());
  return Testing::RunProcess("/usr/bin/strace", options);
}

// A run stopped at any instant of an update that changes file and folder
// shapes, killed as it enters each system call that changes the install
// folder, leaves nothing that the next run can't place: the next release,
// which turns every new file of the stopped one into a folder, installs
// exactly, byte for byte.
TEST_F(InterruptedUpdate, ARunStoppedAtAnyStepLeavesNothingTheNextRunCantPlace) {
  if (!CanTrace()) GTEST_SKIP() << "strace can't trace here";
  using Files = std::map<std::string, Bytes>;
  const Bytes game = RandomBytes(1'000, 2), pak = RandomBytes(300'000, 3);
  Bytes pak2 = pak;
  pak2[150'000] ^= 0x55;
  // From release 1 to 2 the folder "a" becomes a file, the file "c.txt" becomes a folder, one byte
  // of the pak changes, gone.txt leaves and two files are new. The stop points thus cover creating
  // and deleting as well as replacing.
  const Files build1 = {{"Tessaroy.exe", game},
                        {"a/b.txt", Bytes(5, 'b')},
                        {"c.txt", Bytes(5, 'c')},
                        {"k/m.pak", pak},
                        {"gone.txt", Bytes(5, 'g')}};
  const Files build2 = {{"Tessaroy.exe", game},           {"a", Bytes(7, 'a')},
                        {"c.txt/d.txt", Bytes(5, 'd')},   {"k/m.pak", pak2},
                        {"d.bin", RandomBytes(2'000, 4)}, {"old/e.txt", Bytes(6, 'e')}};
  Files build3 = {{"Tessaroy.exe", game}};
  // "a" becomes "a/y", "d.bin" becomes "d.bin/y" and so on. A file that the stopped run left at
  // one of these paths stands where the next run needs a folder, so it can't go unnoticed.
  for (const auto& [path, bytes] : build2)
    if (path != "Tessaroy.exe") build3[path + "/y"] = Bytes(3, 'y');
  // With a server for each release, release 1 can be installed afresh for each stop point after
  // all three are published. Index 0 holds version "1", so arguments(2) asks for release 3.
  std::vector<std::unique_ptr<Testing::TestServer>> servers;
  std::vector<std::string> urls;
  for (const Files* build : std::vector<const Files*>{&build1, &build2, &build3}) {
    const std::string version = std::to_string(servers.size() + 1);
    const std::string serverRoot = root_ / ("server-" + version);
    for (const auto& [path, bytes] : *build) root_.Write("build-" + version + "/" + path, bytes);
    Testing::PublishRelease(root_ / ("build-" + version), root_ / "store", serverRoot,
                            root_ / ("work-" + version), version);
    servers.push_back(std::make_unique<Testing::TestServer>(serverRoot));
    urls.push_back(servers.back()->Url());
  }
  auto arguments = [&](std::size_t release) {
    return std::vector<std::string>{"--server", urls[release], "--no-launch"};
  };
  // A fresh install of release 1.
  auto installFirst = [&](const std::string& name) {
    // Each name gets an install folder of its own, so what one stopped run leaves behind can't
    // influence the next stop point.
    const std::string install = root_ / (name + "/");
    Testing::CopyExecutable(Testing::LauncherBinary(), install + "TessaroyLauncher");
    Testing::ProcessResult first = Testing::RunProcess(install + "TessaroyLauncher", arguments(0));
    EXPECT_EQ(first.ExitCode, 0) << first.Output << first.Errors;
    return install;
  };

  // How often the main thread makes each call in a whole update to release 2.
  std::map<std::string, int> counts;
  {
    const std::string install = installFirst("counted");
    const std::string log = root_ / "counted.log";
    std::string calls = "trace=";
    for (const char* call : kChangingCalls) calls += std::string(call) + ",";
    // Removes the comma after the last name, leaving a list such as "trace=mkdir,mkdirat".
    calls.pop_back();
    Testing::ProcessResult run =
        RunTraced(install + "TessaroyLauncher", {"-e", calls, "-o", log}, arguments(1));
    ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
    const Bytes text = ReadWholeFile(log);
    std::string main;
    for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
      end = std::find(text.begin() + static_cast<std::ptrdiff_t>(start), text.end(), '\n') - text.begin();
      const std::string line(text.begin() + static_cast<std::ptrdiff_t>(start),
                             text.begin() + static_cast<std::ptrdiff_t>(end));
      const std::size_t blank = line.find(' '), open = line.find('(');
      // "812 rename(..." counts one rename for thread 812. The second half of a split call has no
      // opening parenthesis and is passed over, so such a call isn't counted twice.
      if (blank == std::string::npos || open == std::string::npos || open < blank) continue;
      // The thread of the first logged call is taken as the main one, and calls by other threads
      // don't enter the counts.
      if (main.empty()) main = line.substr(0, blank);
      if (line.substr(0, blank) == main) ++counts[line.substr(blank + 1, open - blank - 1)];
    }
  }
  int points = 0;
  for (const auto& [call, count] : counts) points += count;
  // Guards against a sweep that passes because the log was misread and there was almost nothing to
  // stop at.
  ASSERT_GE(points, 20) << "the update should take many steps";

  for (const auto& [call, count] : counts) {
    // Each stop point takes four runs of the launcher: install release 1, stop on the way to 2,
    // update to 3, and run once more. Twenty points already mean 80 runs.
    for (int n = 1; n <= count; ++n) {
      const std::string name = call + "-" + std::to_string(n);
      SCOPED_TRACE("stopped as it enters " + call + " number " + std::to_string(n));
      const std::string install = installFirst(name);
      // For rename and 3 the option reads "inject=rename:signal=KILL:when=3", which kills the
      // launcher as it enters its third rename. SIGKILL can't be caught, so no cleanup code gets
      // to run.
      Testing::ProcessResult stopped =
          RunTraced(install + "TessaroyLauncher",
                    {"-o", "/dev/null", "-e", "inject=" + call + ":signal=KILL:when=" + std::to_string(n)},
                    arguments(1));
      // A run that got as far as this message was not stopped in time.
      EXPECT_EQ(stopped.Output.find("Updated to 2."), std::string::npos) << stopped.Output;

      Testing::ProcessResult next = Testing::RunProcess(install + "TessaroyLauncher", arguments(2));
      ASSERT_EQ(next.ExitCode, 0) << next.Output << next.Errors;
      Files installed = Testing::FilesIn(install);
      installed.erase("TessaroyLauncher");
      // Both sides are whole maps, so a file left over from release 1 or 2 fails the test just as
      // a missing or damaged one does.
      EXPECT_EQ(installed, build3);
      std::vector<std::string> own = ListFilesRecursively(install + ".tessaroy");
      std::sort(own.begin(), own.end());
      // The launcher's own folder may keep its state and its lock; a leftover download or
      // temporary file would appear here.
      EXPECT_EQ(own,
                (std::vector<std::string>{install + ".tessaroy/install.json", install + ".tessaroy/lock"}));
      // One more run has nothing left to do, so the recovery is finished after a single run.
      EXPECT_EQ(Lines(Testing::RunProcess(install + "TessaroyLauncher", arguments(2)).Output).back(),
                "Up to date (3).");
    }
  }
}

// A file that left the release but can't be deleted costs one line: the
// game starts, and a later run deletes it.
TEST_F(InterruptedUpdate, ALeavingFileThatCantBeDeletedIsTriedAgainLater) {
  if (!CanTrace()) GTEST_SKIP() << "strace can't trace here";
  std::map<std::string, Bytes> build1 = {{"Tessaroy.exe", RandomBytes(1'000, 2)},
                                         {"stuck/old.txt", Bytes(5, 'o')}};
  std::map<std::string, Bytes> build2 = {{"Tessaroy.exe", RandomBytes(1'000, 3)}};
  Publish(build1, "1.0");
  ASSERT_EQ(RunLauncher().ExitCode, 0);
  Publish(build2, "2.0");
  const std::string stuck = install_ + "stuck/old.txt";

  // -P narrows the tracing to calls on this one path, and the injected error makes its deletion
  // fail without being carried out. Taking away permissions wouldn't do, because root can delete
  // the file regardless.
  Testing::ProcessResult run = RunTraced(
      launcher_, {"-o", "/dev/null", "-P", stuck, "-e", "inject=unlink,unlinkat:error=EACCES"}, Arguments());

  ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
  // The count of one is the changed Tessaroy.exe; the deletion isn't part of it. The failed
  // deletion is reported before the closing line and leaves the exit code at 0.
  EXPECT_EQ(Lines(run.Output),
            (std::vector<std::string>{
                "Tessaroy Launcher 1.1.0", "Checking your files...", "<progress>", "Updating 1 file...",
                "  can't delete " + stuck +
                    ": Permission denied; it left the release, and the next run tries again",
                "Updated to 2.0."}));
  ExpectInstalled(build2);
  EXPECT_TRUE(FileExists(stuck));

  // Runs without strace, so the deletion can succeed. The release is already installed, yet the
  // leftover has to be remembered and removed, together with the folder it leaves empty.
  Testing::ProcessResult again = RunLauncher();
  ASSERT_EQ(again.ExitCode, 0) << again.Output << again.Errors;
  EXPECT_EQ(Lines(again.Output), (std::vector<std::string>{"Tessaroy Launcher 1.1.0",
                                                           "Checking your files...", "Up to date (2.0)."}));
  EXPECT_FALSE(FolderExists(install_ + "stuck"));
}

// Many rebuilt files are flushed together, by one flush of their file system,
// and that too comes before the first installed file is replaced.
TEST_F(InterruptedUpdate, ManyRebuiltFilesReachTheDiskTogetherBeforeTheSwap) {
  if (!CanTrace()) GTEST_SKIP() << "strace can't trace here";
  std::map<std::string, Bytes> build = {{"Tessaroy.exe", RandomBytes(1'000, 2)}};
  // The files have 200 to 499 bytes and different seeds, so they don't share their contents.
  for (int i = 0; i < 300; ++i)
    build["data/many/" + std::to_string(i) + ".txt"] = RandomBytes(200 + i, 10 + i);
  Publish(build, "1.0");

  const std::string log = root_ / "strace.log";
  // TracedCalls reads the path of a flushed file from what -y prints, and RunTraced doesn't add
  // that option itself.
  Testing::ProcessResult run = RunTraced(
      launcher_, {"-y", "-e", "signal=none", "-e", "trace=fsync,syncfs,rename,renameat,renameat2", "-o", log},
      Arguments());
  ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Errors;
  ExpectInstalled(build);

  const std::vector<TracedCall> calls = TracedCalls(ReadWholeFile(log));
  auto isSwap = [](const TracedCall& call) {
    return call.Name.starts_with("rename") && call.First.ends_with(".tessaroy-new");
  };
  auto firstSwap = std::find_if(calls.begin(), calls.end(), isSwap);
  ASSERT_NE(firstSwap, calls.end());
  // A first install moves everything into place: the 300 small files and Tessaroy.exe make 301
  // swaps.
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), isSwap), 301);
  // syncfs flushes the whole file system that its descriptor lies on, so one call on one rebuilt
  // file covers the others. The search ends at the first swap; a result equal to firstSwap means
  // that no such call came before it.
  auto flushed = std::find_if(calls.begin(), firstSwap, [](const TracedCall& call) {
    return call.Name == "syncfs" && call.First.ends_with(".tessaroy-new");
  });
  EXPECT_NE(flushed, firstSwap);
}

}  // namespace
}  // namespace Tessaroy::Launcher
