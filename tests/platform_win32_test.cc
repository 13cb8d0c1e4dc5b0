// What the Windows platform layer does differently: paths with drive letters
// and case-blind prefixes, process names and argument lines, share modes and
// 100 ns file times. Built on Windows only.

#include <windows.h>
// Our functions of these names are not the system's ANSI/wide pairs.
#undef MoveFile
#undef DeleteFile
#undef SetConsoleTitle

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher/launch.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/path_prefix.h"
#include "platform/process.h"
#include "platform/sha256.h"
#include "platform/utf16.h"
#include "tests/support/temp_folder.h"
#include "updater/updater.h"

namespace Tessaroy::Launcher {
namespace {

using namespace std::chrono_literals;
using Testing::TempFolder;

std::string Text(const std::string& path) {
  Bytes bytes = ReadWholeFile(path);
  return std::string(bytes.begin(), bytes.end());
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

template <class Call>
std::optional<FileError> FileErrorOf(Call call) {
  try {
    call();
  } catch (const FileError& error) {
    return error;
  }
  return std::nullopt;
}

TEST(WindowsPaths, ReleasePathsResolveInsideTheInstallFolderIgnoringCase) {
  Updater updater("http://127.0.0.1/", "D:\\Games\\T\\");
  struct Case {
    std::string path;
    std::optional<std::string> local;  // none: refused
  };
  const std::vector<Case> cases = {
      {"data/a.pak", "D:\\Games\\T\\data\\a.pak"},
      {"data/../a.pak", "D:\\Games\\T\\a.pak"},
      {"data//sub/./b.pak", "D:\\Games\\T\\data\\sub\\b.pak"},
      {"../T/a.pak", "D:\\Games\\T\\a.pak"},
      {"../t/a.pak", "D:\\Games\\t\\a.pak"},
      {"DATA\\A.PAK", "D:\\Games\\T\\DATA\\A.PAK"},
      {"../a.pak", std::nullopt},
      {"../T2/a.pak", std::nullopt},
      {"..\\T2\\a.pak", std::nullopt},
      {"data/../../a.pak", std::nullopt},
      // Rooted, even where they would name a file inside the folder.
      {"/a.pak", std::nullopt},
      {"\\a.pak", std::nullopt},
      {"D:a.pak", std::nullopt},
      {"D:/a.pak", std::nullopt},
      {"d:\\Games\\T\\a.pak", std::nullopt},
      {"\\\\server\\share\\a.pak", std::nullopt},
  };
  for (const Case& item : cases) {
    if (item.local) {
      EXPECT_EQ(updater.LocalPath(item.path), *item.local) << item.path;
      continue;
    }
    try {
      updater.LocalPath(item.path);
      ADD_FAILURE() << item.path << " was accepted";
    } catch (const InvalidDataError& error) {
      EXPECT_STREQ(error.what(), ("release file outside the install folder: " + item.path).c_str());
    }
  }
  // A drive's root already ends in the separator.
  EXPECT_EQ(Updater("http://127.0.0.1/", "X:\\").LocalPath("a.pak"), "X:\\a.pak");
}

TEST(WindowsPaths, PrefixesCompareIgnoringCaseBeyondAscii) {
  struct Case {
    std::string path, prefix;
    bool starts;
  };
  for (const Case& item : {Case{"C:\\Games\\Tessaroy\\Tessaroy.exe", "c:\\GAMES\\tessaroy\\", true},
                           Case{"C:\\Spiele\\\xC3\x9C"
                                "ber\\x.exe",
                                "c:\\spiele\\\xC3\xBC"
                                "ber\\",
                                true},
                           Case{"C:\\Games\\T2\\Tessaroy.exe", "C:\\Games\\T\\", false},
                           Case{"C:\\Games\\T", "C:\\Games\\T\\", false}, Case{"C:\\Games\\T\\", "", true}})
    EXPECT_EQ(PathStartsWith(item.path, item.prefix), item.starts) << item.path << " / " << item.prefix;
}

TEST(WindowsPaths, FullPathsUseBackslashesAndDriveLetters) {
  struct Case {
    std::string path, full;
  };
  for (const Case& item : {Case{"C:\\a\\\\b\\..\\c", "C:\\a\\c"}, Case{"C:/a/b/", "C:\\a\\b\\"},
                           Case{"C:\\a\\.\\b", "C:\\a\\b"}, Case{"C:\\", "C:\\"}, Case{"c:/x/../..", "c:\\"}})
    EXPECT_EQ(FullPath(item.path), item.full) << item.path;
  EXPECT_EQ(FullPath("x\\y"), JoinPath(CurrentFolder(), "x\\y"));
  EXPECT_EQ(JoinPath("C:\\a\\", "b"), "C:\\a\\b");
  EXPECT_EQ(JoinPath("C:\\a/", "b"), "C:\\a/b");
  EXPECT_EQ(JoinPath("C:\\a", "b"), "C:\\a\\b");
  EXPECT_EQ(ParentFolder("C:\\a\\b.txt"), "C:\\a");
  EXPECT_TRUE(FileErrorOf([] { FullPath(std::string("C:\\a\0b", 6)); }).has_value());
}

class WindowsFiles : public testing::Test {
 protected:
  TempFolder folder;
  std::string path = folder.Write("data.bin", "contents");
};

TEST_F(WindowsFiles, ReadersShareWithReadersButNotWithWriters) {
  {
    FileReader reader(path);
    FileReader second(path);
    std::uint8_t byte = 0;
    EXPECT_EQ(second.Read(&byte, 1), 1u);
    auto refused = FileErrorOf([&] { FileWriter writer(path); });
    ASSERT_TRUE(refused.has_value());
    // Another program's lock is an input/output error, not a missing file.
    EXPECT_EQ(refused->Code(), std::errc::io_error);
    EXPECT_NE(std::string(refused->what()).find(path), std::string::npos) << refused->what();
    EXPECT_TRUE(FileErrorOf([&] { WriteWholeFile(path, AsBytes("changed")); }).has_value());
  }
  EXPECT_EQ(Text(path), "contents");
  WriteWholeFile(path, AsBytes("changed"));
  EXPECT_EQ(Text(path), "changed");
}

TEST_F(WindowsFiles, AWriterSharesWithNobody) {
  FileWriter writer(path);
  writer.Write(AsBytes("new"));
  EXPECT_TRUE(FileErrorOf([&] { FileReader reader(path); }).has_value());
  EXPECT_TRUE(FileErrorOf([&] { FileWriter other(path); }).has_value());
  writer.Close();
  EXPECT_EQ(Text(path), "new");
}

TEST_F(WindowsFiles, MovesWithAndWithoutReplacing) {
  std::string other = folder.Write("other.bin", "other");
  auto refused = FileErrorOf([&] { MoveFile(other, path, false); });
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->Code(), std::errc::file_exists);
  EXPECT_EQ(Text(path), "contents");
  MoveFile(other, path, true);
  EXPECT_EQ(Text(path), "other");
  EXPECT_FALSE(FileExists(other));
  MoveFile(path, other, false);
  EXPECT_EQ(Text(other), "other");
  auto missing = FileErrorOf([&] { MoveFile(path, other, true); });
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->Code(), std::errc::no_such_file_or_directory);
}

TEST_F(WindowsFiles, LastWriteTimesKeep100NanosecondTicks) {
  // 2024-01-02 and a few ticks: every digit down to the 100 ns unit counts.
  const std::uint64_t fileTime = 133'485'408'001'234'567ull;
  std::wstring wide(path.begin(), path.end());
  HANDLE handle = ::CreateFileW(wide.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  FILETIME written{static_cast<DWORD>(fileTime), static_cast<DWORD>(fileTime >> 32)};
  EXPECT_TRUE(::SetFileTime(handle, nullptr, nullptr, &written));
  ::CloseHandle(handle);

  FileAttributes attributes = QueryFile(path);
  EXPECT_TRUE(attributes.Exists);
  EXPECT_EQ(attributes.Size, 8);
  EXPECT_EQ(attributes.ModifiedTicks, 504'911'232'000'000'000 + static_cast<std::int64_t>(fileTime));
  EXPECT_FALSE(QueryFile(folder.Path()).Exists);
  EXPECT_FALSE(QueryFile(folder / "missing\\x.bin").Exists);
  EXPECT_FALSE(QueryFile("Q:\\no\\such\\drive.bin").Exists);
}

TEST_F(WindowsFiles, NamesBeyondAsciiAndHiddenOrReadOnlyFiles) {
  const std::string name =
      "Gr\xC3\xBC\xC3\x9F"
      "e \xE6\x97\xA5\xE6\x9C\xAC.txt";
  std::string unicode = folder.Write("sub\\" + name, "hello");
  EXPECT_TRUE(FileExists(unicode));
  EXPECT_EQ(Text(unicode), "hello");
  std::string hidden = folder.Write("sub\\deeper\\hidden.txt", "h");
  std::wstring wideHidden(hidden.begin(), hidden.end());
  ASSERT_TRUE(::SetFileAttributesW(wideHidden.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));

  std::vector<std::string> files = ListFilesRecursively(folder / "sub");
  std::sort(files.begin(), files.end());
  std::vector<std::string> expected{folder / "sub\\deeper\\hidden.txt", unicode};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files, expected);

  DeleteFolderTree(folder / "sub");
  EXPECT_FALSE(FolderExists(folder / "sub"));
  DeleteFolderTree(folder / "sub");  // already gone: nothing to do
  CreateFolders(folder / "a\\b/c");
  EXPECT_TRUE(FolderExists(folder / "a\\b\\c"));
  EXPECT_TRUE(FileErrorOf([&] { CreateFolders(path + "\\below"); }).has_value());
}

// Links to folders are followed, and one that leads nowhere or back to a
// folder above it is listed as such. Needs a system that makes symbolic links
// for an unprivileged user (developer mode; Wine may make none).
TEST_F(WindowsFiles, ListingFollowsLinksAndNamesTheOnesThatCantBeFollowed) {
  folder.Write("outside\\x.txt", "x");
  CreateFolders(folder / "tree");
  auto link = [&](const std::string& name, const std::string& target) {
    std::wstring from(Widen(folder / name)), to(Widen(target));
    ::CreateSymbolicLinkW(from.c_str(), to.c_str(),
                          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    return (::GetFileAttributesW(from.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           ::GetFileAttributesW(from.c_str()) != INVALID_FILE_ATTRIBUTES;
  };
  if (!link("tree\\content", folder / "outside")) GTEST_SKIP() << "no symbolic links here";
  ASSERT_TRUE(link("tree\\up", folder.Path()));
  ASSERT_TRUE(link("tree\\gone", folder / "missing"));
  std::vector<std::pair<std::string, ListedKind>> listed;
  for (const ListedEntry& entry : ListFolderTree(folder / "tree"))
    listed.emplace_back(entry.Path, entry.Kind);
  std::sort(listed.begin(), listed.end());
  std::vector<std::pair<std::string, ListedKind>> expected = {
      {folder / "tree\\content\\x.txt", ListedKind::File},
      {folder / "tree\\gone", ListedKind::DanglingLink},
      {folder / "tree\\up", ListedKind::LinkLoop}};
  EXPECT_EQ(listed, expected);
}

// Copies of a small program that reports its command line and then stays
// running while its "hold" file exists.
class WindowsProcesses : public testing::Test {
 protected:
  void TearDown() override {
    for (const std::string& hold : holds_) DeleteFile(hold);
    for (int id : started_)
      if (auto process = ProcessHandle::Open(id)) process->WaitForExit(20s);
  }

  // Starts a copy named `name` in `folder` and waits for its report; the
  // copy keeps running until Release(folder).
  std::vector<std::string> Start(const std::string& folder, const std::string& name,
                                 const std::string& line) {
    CreateFolders(folder);
    std::string executable = JoinPath(folder, name);
    if (!FileExists(executable)) WriteWholeFile(executable, ReadWholeFile(TESSAROY_ECHO_ARGUMENTS_BINARY));
    DeleteFile(JoinPath(folder, "arguments.txt"));
    holds_.push_back(JoinPath(folder, "hold"));
    WriteWholeFile(holds_.back(), {});
    StartProcess(executable, line, folder);
    std::string report = JoinPath(folder, "arguments.txt");
    for (int waited = 0; waited < 300 && !FileExists(report); ++waited) std::this_thread::sleep_for(50ms);
    std::vector<std::string> lines;
    std::istringstream text(Text(report));
    for (std::string each; std::getline(text, each);) lines.push_back(each);
    for (const ProcessEntry& process : ListProcesses()) {
      try {
        if (auto path = MainExecutablePath(process); path && PathStartsWith(*path, executable))
          started_.push_back(process.Id);
      } catch (const PlatformError&) {
      }
    }
    return lines;
  }

  void Release(const std::string& folder) { DeleteFile(JoinPath(folder, "hold")); }

  TempFolder root;
  std::vector<std::string> holds_;
  std::vector<int> started_;
};

TEST_F(WindowsProcesses, TheStartedProgramReceivesTheArgumentLineInItsWorkingFolder) {
  const std::string folder = root / "game";
  const std::string executable = JoinPath(folder, "Tessaroy.exe");
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> received;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{"plain", "with blank", "say \"hi\"", "end"}, {"plain", "with blank", "say \"hi\"", "end"}},
      // A tab splits; an empty word leaves only its blank.
      {{"tab\there", "", "last"}, {"tab", "here", "last"}},
      // The closing quote after a trailing backslash is read as a literal one.
      {{"C:\\Program Files\\", "next"}, {"C:\\Program Files\" next"}},
      {{"Gr\xC3\xBC\xC3\x9F"
        "e",
        "\xE6\x97\xA5\xE6\x9C\xAC"},
       {"Gr\xC3\xBC\xC3\x9F"
        "e",
        "\xE6\x97\xA5\xE6\x9C\xAC"}},
  };
  for (const Case& item : cases) {
    const std::string line = ArgumentLine(item.words);
    std::vector<std::string> lines = Start(folder, "Tessaroy.exe", line);
    Release(folder);
    ASSERT_FALSE(lines.empty()) << "no report from the started program for: " << line;
    // The program's own path comes first, quoted, and nothing follows an empty line.
    EXPECT_EQ(lines[0], "\"" + executable + "\"" + (line.empty() ? "" : " " + line));
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), item.received) << line;
  }
}

TEST_F(WindowsProcesses, NamesLeaveOutExeAndTheGameIsFoundByItsFolder) {
  const std::string install = root / "T\\";
  const std::string sibling = root / "T2\\";
  Start(install, "Tessaroy.exe", "");
  Start(install, "tessaroyLAUNCHER.exe", "");
  Start(sibling, "Tessaroy.exe", "");

  std::vector<std::string> found;
  for (const ProcessEntry& process : ListProcesses()) {
    if (process.Id == static_cast<int>(::GetCurrentProcessId())) {
      EXPECT_EQ(process.Name, "platform_win32_test");
      EXPECT_TRUE(
          PathStartsWith(MainExecutablePath(process).value_or(""), OwnExecutablePath().value_or("?")));
    }
    if (process.Name == "Tessaroy" || process.Name == "tessaroyLAUNCHER") {
      std::string path = MainExecutablePath(process).value_or("");
      bool inInstall = PathStartsWith(path, install);
      // Other tests running at once may have copies of their own elsewhere.
      if (!inInstall && !PathStartsWith(path, sibling)) continue;
      found.push_back(process.Name + (inInstall ? " in T" : " in T2"));
      // The install folder in another letter case is the same folder.
      EXPECT_EQ(IsGame(process, Upper(install)), inInstall && process.Name == "Tessaroy") << path;
      EXPECT_EQ(IsGame(process, install), inInstall && process.Name == "Tessaroy") << path;
    }
  }
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"Tessaroy in T", "Tessaroy in T2", "tessaroyLAUNCHER in T"}));
}

TEST_F(WindowsProcesses, WaitingEndsAtTheLimitOrWhenTheProcessEnds) {
  const std::string folder = root / "game";
  Start(folder, "Tessaroy.exe", "");
  ASSERT_EQ(started_.size(), 1u);
  std::optional<ProcessHandle> process = ProcessHandle::Open(started_[0]);
  ASSERT_TRUE(process.has_value());
  auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(process->WaitForExit(300ms));
  EXPECT_GE(std::chrono::steady_clock::now() - began, 250ms);
  Release(folder);
  EXPECT_TRUE(process->WaitForExit(20s));
  // Ended, though still held open here: no longer a running process.
  EXPECT_FALSE(ProcessHandle::Open(started_[0]).has_value());
  EXPECT_FALSE(ProcessHandle::Open(0x3ffffffc).has_value());
}

TEST_F(WindowsProcesses, AProgramThatCannotStartIsAPlatformError) {
  const std::string missing = root / "Tessaroy.exe";
  try {
    StartProcess(missing, "", root.Path());
    ADD_FAILURE() << "started a missing program";
  } catch (const PlatformError& error) {
    EXPECT_TRUE(std::string(error.what()).starts_with("can't start " + missing + ": ")) << error.what();
  }
}

TEST(WindowsConsoleAndClock, TitleWithoutAConsoleAndTheTimeInTicks) {
  // Under a test runner there may be no console: that is no failure.
  EXPECT_NO_THROW(SetConsoleTitle("Tessaroy Launcher"));
  auto now = std::chrono::system_clock::now().time_since_epoch();
  std::int64_t expected =
      kUnixEpochTicks + std::chrono::duration_cast<std::chrono::microseconds>(now).count() * 10;
  EXPECT_LT(std::abs(UtcNowTicks() - expected), 5 * kTicksPerSecond);
  EXPECT_EQ(ToHex(Sha256Of(AsBytes("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace Tessaroy::Launcher
