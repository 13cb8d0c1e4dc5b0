// What the Windows platform layer does differently: paths with drive letters,
// extended-length and 8.3 short forms and case-blind prefixes, process names,
// ids and argument lines, share modes, files that other programs hold,
// read-only attributes, and 100 ns file times; and the updater over them.
// Built on Windows only.

#include <windows.h>
// Our functions of these names are not the system's ANSI/wide pairs.
#undef MoveFile
#undef DeleteFile
#undef SetConsoleTitle

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "format/chunker.h"
#include "launcher/launch.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/extended_path.h"
#include "platform/file.h"
#include "platform/final_path.h"
#include "platform/path_prefix.h"
#include "platform/process.h"
#include "platform/running_executable.h"
#include "platform/sha256.h"
#include "platform/utf16.h"
#include "tests/support/argument_words.h"
#include "tests/support/captured.h"
#include "tests/support/release_fixture.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_server.h"
#include "updater/updater.h"

namespace Tessaroy::Launcher {
namespace {

using namespace std::chrono_literals;
using Testing::TempFolder;
using Lines = std::vector<std::string>;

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

// The 8.3 short form of an existing path; the path itself where the file
// system keeps no short names.
std::string ShortForm(const std::string& path) {
  std::wstring wide = Widen(path);
  std::wstring shortPath(32768, L'\0');
  DWORD length = ::GetShortPathNameW(wide.c_str(), shortPath.data(), static_cast<DWORD>(shortPath.size()));
  if (length == 0 || length >= shortPath.size()) return path;
  shortPath.resize(length);
  return Narrow(shortPath);
}

// Waits until a file exists, or no longer does, at most 15 seconds.
bool SoonExists(const std::string& path, bool exists = true) {
  for (int waited = 0; waited < 300 && FileExists(path) != exists; ++waited)
    std::this_thread::sleep_for(50ms);
  return FileExists(path) == exists;
}

// Another program (as a virus scanner or an indexer would) holding a file
// open in one of hold_file's modes ("share-delete", "no-delete-sharing",
// "share-read", "writer") until destroyed, or for a moment when given one.
class Holder {
 public:
  Holder(const std::string& file, const std::string& mode, std::optional<int> milliseconds = std::nullopt) {
    WriteWholeFile(signals_ / "hold", {});
    std::vector<std::string> words = {file, mode, signals_.Path()};
    if (milliseconds) words.push_back(std::to_string(*milliseconds));
    StartProcess(TESSAROY_HOLD_FILE_BINARY, ArgumentLine(words), std::nullopt);
    holding_ = SoonExists(signals_ / "held");
  }
  ~Holder() {
    DeleteFile(signals_ / "hold");
    SoonExists(signals_ / "held", false);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  bool Holding() const { return holding_; }

 private:
  TempFolder signals_;
  bool holding_ = false;
};

using Files = std::map<std::string, Bytes>;

// Every file below `folder`, by its path relative to it.
Files FilesIn(const std::string& folder) {
  Files files;
  for (const std::string& path : ListFilesRecursively(folder))
    files[path.substr(folder.size() + (folder.ends_with('\\') ? 0 : 1))] = ReadWholeFile(path);
  return files;
}

std::vector<std::string> Names(const Files& files) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files) names.push_back(name);
  return names;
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

TEST(WindowsPaths, TheSystemGetsTheExtendedFormOfTheFullPath) {
  struct Case {
    std::string path;
    std::wstring extended;
  };
  const std::wstring current = Widen(CurrentFolder());
  const std::vector<Case> cases = {
      {"C:\\Games\\T\\a.pak", L"\\\\?\\C:\\Games\\T\\a.pak"},
      {"d:/Games/T/", L"\\\\?\\d:\\Games\\T\\"},
      {"C:\\", L"\\\\?\\C:\\"},
      // "." and ".." and doubled separators are gone before the prefix: the
      // system takes an extended path literally.
      {"C:\\Games\\.\\T\\..\\U\\\\a.pak", L"\\\\?\\C:\\Games\\U\\a.pak"},
      {"C:/Games/T/../../..", L"\\\\?\\C:\\"},
      {"\\\\server\\share\\T\\a.pak", L"\\\\?\\UNC\\server\\share\\T\\a.pak"},
      {"//server/share/T/./x/../a.pak", L"\\\\?\\UNC\\server\\share\\T\\a.pak"},
      // Already extended, or a device: as given, ".." included.
      {"\\\\?\\C:\\Games\\..\\a.pak", L"\\\\?\\C:\\Games\\..\\a.pak"},
      {"\\\\?\\UNC\\server\\share\\a.pak", L"\\\\?\\UNC\\server\\share\\a.pak"},
      {"\\\\.\\pipe\\tessaroy", L"\\\\.\\pipe\\tessaroy"},
      // Relative ones are made full first.
      {"data\\..\\a.pak", L"\\\\?\\" + current + L"\\a.pak"},
      {"", L""},
  };
  for (const Case& item : cases) {
    EXPECT_EQ(ExtendedPath(item.path), item.extended) << item.path;
    if (!item.path.empty() && !item.path.starts_with("\\\\?") && !item.path.starts_with("\\\\.")) {
      EXPECT_EQ(Narrow(UserForm(item.extended)), FullPath(item.path)) << item.path;
    }
  }
  EXPECT_EQ(UserForm(L"\\\\?\\Volume{0}\\a.pak"), L"\\\\?\\Volume{0}\\a.pak");
  EXPECT_TRUE(FileErrorOf([] { ExtendedPath(std::string("C:\\a\0b", 6)); }).has_value());
}

TEST(WindowsProgram, TheLauncherMayUseLongPathsAndRunsAsInvoker) {
  for (const std::string& program : {Testing::LauncherBinary(), std::string(TESSAROY_NEXT_LAUNCHER_BINARY)}) {
    HMODULE module = ::LoadLibraryExW(Widen(program).c_str(), nullptr,
                                      LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << program;
    // The loader reads a program's manifest from resource 1 of type 24.
    HRSRC resource = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(resource, nullptr) << program;
    const char* data = static_cast<const char*>(::LockResource(::LoadResource(module, resource)));
    std::string manifest(data, ::SizeofResource(module, resource));
    ::FreeLibrary(module);
    EXPECT_NE(manifest.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
                            "true</longPathAware>"),
              std::string::npos)
        << manifest;
    EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"),
              std::string::npos)
        << manifest;
  }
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

// The updater's own files, left read-only, hidden and system (by a read-only
// launcher, or by a player who hid the folder with everything in it), are
// replaced and deleted all the same.
TEST_F(WindowsFiles, TheUpdatersOwnFilesAreReplacedWhateverTheirAttributes) {
  constexpr DWORD kBlocking = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  auto block = [&](const std::string& file) {
    std::wstring wide(file.begin(), file.end());
    ASSERT_TRUE(::SetFileAttributesW(wide.c_str(), kBlocking | FILE_ATTRIBUTE_ARCHIVE));
  };
  auto attributes = [](const std::string& file) {
    std::wstring wide(file.begin(), file.end());
    return ::GetFileAttributesW(wide.c_str());
  };

  block(path);
  ClearBlockingAttributes(path);
  EXPECT_EQ(attributes(path) & kBlocking, 0u);
  EXPECT_EQ(attributes(path) & FILE_ATTRIBUTE_ARCHIVE, DWORD{FILE_ATTRIBUTE_ARCHIVE});
  EXPECT_EQ(Text(path), "contents");
  ClearBlockingAttributes(folder / "missing.bin");  // nothing there: nothing to do

  block(path);
  FileWriter fresh(path, 1 << 16, Creation::Fresh);
  fresh.Write(AsBytes("fresh"));
  fresh.Close();
  EXPECT_EQ(Text(path), "fresh");

  Updater updater("http://127.0.0.1:1/", folder.Path() + "\\");
  folder.Write(".tessaroy\\install.json", "{}");
  block(updater.StatePath());
  Manifest release;
  release.Version = "2.0";
  updater.SaveState(release);
  EXPECT_EQ(updater.LoadState().Version, "2.0");
  EXPECT_FALSE(FileExists(updater.StatePath() + ".tmp"));

  const std::string own = folder.Write("TessaroyLauncher.exe", "running");
  block(folder.Write("TessaroyLauncher.exe.old", "left by a read-only launcher"));
  folder.Write("TessaroyLauncher.exe.new", "published");
  ReplaceRunningExecutable(own, own + ".new", own + ".old");
  EXPECT_EQ(Text(own), "published");
  EXPECT_EQ(Text(own + ".old"), "running");
}

TEST_F(WindowsFiles, FilesThatAnotherProgramHoldsAreDeletedAtOnce) {
  {
    Holder holder(path, "share-delete");
    ASSERT_TRUE(holder.Holding());
    DeleteFile(path);
    EXPECT_FALSE(FileExists(path));
    // The name is free for a new file at once.
    WriteWholeFile(path, AsBytes("new"));
    EXPECT_EQ(Text(path), "new");
    DeleteFile(path);
  }
  const std::string download = folder / "download";
  {
    Holder holder(folder.Write("download\\sub\\chunk", "chunk"), "share-delete");
    folder.Write("download\\other", "other");
    ASSERT_TRUE(holder.Holding());
    DeleteFolderTree(download);
    EXPECT_FALSE(FolderExists(download));
  }
  {
    // Without delete sharing a file can't go: it keeps its folder, and only it stays.
    const std::string kept = folder.Write("download\\kept", "kept");
    folder.Write("download\\gone", "gone");
    Holder holder(kept, "no-delete-sharing");
    ASSERT_TRUE(holder.Holding());
    auto refused = FileErrorOf([&] { DeleteFolderTree(download); });
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->Code(), std::errc::directory_not_empty);
    EXPECT_TRUE(std::string(refused->what()).starts_with("can't delete the folder " + download + ": "))
        << refused->what();
    EXPECT_EQ(ListFilesRecursively(download), std::vector<std::string>{kept});
  }
  DeleteFolderTree(download);
  // What had to wait for the holders has gone with them.
  EXPECT_EQ(ListFilesRecursively(folder.Path()), std::vector<std::string>{});
}

TEST_F(WindowsFiles, ReadOnlyFilesAreReplacedAndDeletedAsOnLinux) {
  auto readOnly = [](const std::string& file) {
    ASSERT_TRUE(::SetFileAttributesW(Widen(file).c_str(), FILE_ATTRIBUTE_READONLY));
  };
  readOnly(path);
  const std::string other = folder.Write("other.bin", "other");
  readOnly(other);
  MoveFile(other, path, true);
  EXPECT_EQ(Text(path), "other");
  DeleteFile(path);
  EXPECT_FALSE(FileExists(path));
  readOnly(folder.Write("tree\\sub\\file.bin", "x"));
  DeleteFolderTree(folder / "tree");
  EXPECT_EQ(ListFilesRecursively(folder.Path()), std::vector<std::string>{});
}

// A virus scanner that opens each new file for a moment, sharing it only
// for reading, delays a move or a deletion, never fails it.
TEST_F(WindowsFiles, MovesAndDeletionsWaitForAScannerThatLooksAtTheFileForAMoment) {
  const std::string other = folder.Write("other.bin", "other");
  {
    Holder scanner(other, "share-read", 700);
    ASSERT_TRUE(scanner.Holding());
    MoveFile(other, path, true);
  }
  EXPECT_EQ(Text(path), "other");
  {
    Holder scanner(path, "share-read", 700);
    ASSERT_TRUE(scanner.Holding());
    DeleteFile(path);
  }
  EXPECT_FALSE(FileExists(path));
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
  for (const std::vector<std::string>& words : Testing::kRoundTripWords) {
    const std::string line = ArgumentLine(words);
    std::vector<std::string> lines = Start(folder, "Tessaroy.exe", line);
    Release(folder);
    ASSERT_FALSE(lines.empty()) << "no report from the started program for: " << line;
    // The program's own path comes first, quoted, and nothing follows an empty line.
    EXPECT_EQ(lines[0], "\"" + executable + "\"" + (line.empty() ? "" : " " + line));
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), words) << line;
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

TEST_F(WindowsProcesses, AShortInstallFolderStillFindsTheGame) {
  const std::string install = root / "Tessaroy Game Folder\\";
  Start(install, "Tessaroy.exe", "");
  std::string shortInstall = ShortForm(install);
  if (!shortInstall.ends_with('\\')) shortInstall += '\\';
  if (shortInstall == install) GTEST_SKIP() << "this file system keeps no 8.3 short names";
  EXPECT_EQ(FinalPath(shortInstall), FinalPath(install));
  EXPECT_TRUE(FinalPath(shortInstall).ends_with('\\'));
  int found = 0;
  for (const ProcessEntry& process : ListProcesses()) {
    if (process.Name != "Tessaroy" || !PathStartsWith(MainExecutablePath(process).value_or(""), install))
      continue;
    ++found;
    EXPECT_TRUE(IsGame(process, shortInstall)) << shortInstall;
    EXPECT_TRUE(IsGame(process, Upper(shortInstall))) << shortInstall;
  }
  EXPECT_EQ(found, 1);
}

TEST(WindowsProcessStart, AProgramThatTakesOverGetsNoHandleOfOursButTheStandardOnes) {
  // One end of a pipe that a started program could inherit.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(::CreatePipe(&readEnd, &writeEnd, &inheritable, 0));
  ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  TempFolder folder;
  WriteWholeFile(folder / "hold", {});
  StartProcessSharingStreams(TESSAROY_HOLD_FILE_BINARY,
                             ArgumentLine({TESSAROY_HOLD_FILE_BINARY, "share-delete", folder.Path()}));
  ASSERT_TRUE(SoonExists(folder / "held"));
  ::CloseHandle(writeEnd);
  // With no writer left anywhere, the pipe has ended.
  DWORD available = 0;
  EXPECT_FALSE(::PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  ::CloseHandle(readEnd);
  DeleteFile(folder / "hold");
  EXPECT_TRUE(SoonExists(folder / "held", false));
}

TEST(WindowsProcessIds, AnIdThatTheSystemWouldRoundDownNamesNoProcess) {
  // The system ignores an id's two low bits: 33 would open process 32.
  const int own = static_cast<int>(::GetCurrentProcessId());
  ASSERT_EQ(own % 4, 0);
  EXPECT_TRUE(ProcessHandle::Open(own).has_value());
  for (int alias : {own + 1, own + 2, own + 3}) EXPECT_FALSE(ProcessHandle::Open(alias).has_value()) << alias;
}

// The lines as a console shows them, each as its last carriage return leaves
// it, without the download progress, whose figures vary.
Lines Shown(const std::string& output) {
  Lines lines;
  std::istringstream text(output);
  for (std::string line; std::getline(text, line);) {
    if (line.ends_with('\r')) line.pop_back();
    if (std::size_t ret = line.rfind('\r'); ret != std::string::npos) line = line.substr(ret + 1);
    if (!line.starts_with("Downloading ")) lines.push_back(line);
  }
  return lines;
}

struct ProgramRun {
  int ExitCode = -1;
  std::string Output;
};

// Runs a program to its end with standard input at its end and standard
// output and error into one pipe, read until every program holding it has
// let go: a launcher that it starts after a self-update too.
ProgramRun RunProgram(const std::string& executable, const std::vector<std::string>& words) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ProgramRun run;
  if (!::CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) return run;
  ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  HANDLE input = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                               OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  std::wstring application = Widen(executable);
  std::wstring line = L"\"" + application + L"\" " + Widen(ArgumentLine(words));
  PROCESS_INFORMATION started{};
  BOOL ok = ::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                             &startup, &started);
  ::CloseHandle(writeEnd);
  ::CloseHandle(input);
  if (ok) {
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0)
      run.Output.append(buffer, got);
    DWORD code = 0;
    if (::WaitForSingleObject(started.hProcess, 60'000) == WAIT_OBJECT_0 &&
        ::GetExitCodeProcess(started.hProcess, &code))
      run.ExitCode = static_cast<int>(code);
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
  } else {
    ADD_FAILURE() << "can't start " << executable << ": " << ::GetLastError();
  }
  ::CloseHandle(readEnd);
  return run;
}

constexpr const char* kBanner = "Tessaroy Launcher 1.1.0";
// A launcher of another version that brings the install folder to a release
// of one file and this build's launcher: the last four lines come from the
// new launcher, which it starts.
const Lines kSelfUpdate = {"Tessaroy Launcher 9.9.9",
                           "Updating the launcher to 1.1.0...",
                           kBanner,
                           "Checking your files...",
                           "Updating 1 file...",
                           "Updated to 1.0."};

// The built launcher in an install folder, a release server on 127.0.0.1.
class WindowsLauncher : public testing::Test {
 protected:
  // Puts a launcher into the install folder below the root; its path.
  std::string Install(const std::string& folder, const std::string& program) {
    install = folder;
    CreateFolders(install);
    std::string launcher = install + "TessaroyLauncher.exe";
    WriteWholeFile(launcher, ReadWholeFile(program));
    return launcher;
  }
  void Publish(const std::string& version, const std::string& launcherFile = "") {
    Testing::PublishRelease(build.Path(), store.Path(), serverRoot.Path(), work.Path(), version,
                            launcherFile);
  }
  // Runs the launcher to its end, which has to come with exit code 0 after
  // these lines.
  void ExpectRun(const std::string& launcher, const Lines& lines) {
    ProgramRun run = RunProgram(launcher, {"--server", server.Url(), "--no-launch"});
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(Shown(run.Output), lines);
  }

  // The install folder holds the build's files, byte for byte, and what is
  // named here; nothing else.
  void ExpectInstalled(const std::vector<std::string>& others) {
    Files installed = FilesIn(install);
    for (const std::string& name : others) EXPECT_EQ(installed.erase(name), 1u) << name;
    Files built = FilesIn(build.Path());
    ASSERT_EQ(Names(installed), Names(built));
    for (const auto& [name, bytes] : built) EXPECT_TRUE(installed[name] == bytes) << name;
  }

  TempFolder build, store, serverRoot, work, installRoot;
  Testing::TestServer server{serverRoot.Path()};
  std::string install;
};

TEST_F(WindowsLauncher, InstallsAndUpdatesIntoFoldersPastTheOldPathLimit) {
  // Only real Windows stops plain paths at 260 characters (where only their
  // extended forms get through); Wine doesn't. Here every path passes 300.
  std::string folder = installRoot.Path();
  for (char c : {'a', 'b', 'c', 'd'}) folder = JoinPath(folder, std::string(70, c) + " folder");
  const std::string launcher = Install(folder + "\\", Testing::LauncherBinary());
  ASSERT_GT(install.size(), 300u);
  // No program starts from a path that long, so the launcher is started by
  // its short name (which Wine takes only in extended form), and goes on
  // under its long one.
  const std::string shortLauncher = ShortForm(launcher);
  if (shortLauncher == launcher) GTEST_SKIP() << "this file system keeps no 8.3 short names";
  ASSERT_LT(shortLauncher.size(), 260u);
  const std::string started = "\\\\?\\" + shortLauncher;
  // The launcher's own path, as it takes it:
  EXPECT_EQ(LongForm(started), "\\\\?\\" + launcher);
  EXPECT_EQ(LongForm(shortLauncher), launcher);
  // Past 300 characters also below the install folder's short form.
  const std::string deep = "assets\\" + std::string(120, 'x') + "\\" + std::string(120, 'y') + ".pak";
  Bytes big = Testing::RandomBytes(600'000, 1);
  build.Write("Tessaroy.exe", Testing::RandomBytes(20'000, 2));
  build.Write(deep, big);
  build.Write("data\\level.txt", "level one");
  Publish("1.0");

  ExpectRun(started, {kBanner, "Checking your files...", "Updating 3 files...", "Updated to 1.0."});
  ExpectInstalled({"TessaroyLauncher.exe", ".tessaroy\\install.json", ".tessaroy\\lock"});

  // 2.0 changes the deep file in the middle, drops the level and adds a file.
  for (std::size_t i = 300'000; i < 300'100; ++i) big[i] ^= 0x5A;
  build.Write(deep, big);
  DeleteFile(build / "data\\level.txt");
  build.Write("assets\\" + std::string(120, 'z') + "\\added.bin", Testing::RandomBytes(50'000, 3));
  Publish("2.0");
  ExpectRun(started, {kBanner, "Checking your files...", "Updating 2 files...", "Updated to 2.0."});
  ExpectInstalled({"TessaroyLauncher.exe", ".tessaroy\\install.json", ".tessaroy\\lock"});

  // Messages show the path as given.
  auto missing = FileErrorOf([&] { FileReader reader(install + deep + ".missing"); });
  ASSERT_TRUE(missing.has_value());
  EXPECT_TRUE(std::string(missing->what()).starts_with("can't open " + install + deep + ".missing: "))
      << missing->what();
}

TEST_F(WindowsLauncher, ARestartedLauncherWritesToTheRedirectedOutput) {
  const std::string launcher = Install(installRoot / "Tessaroy\\", TESSAROY_NEXT_LAUNCHER_BINARY);
  build.Write("Tessaroy.exe", "game");
  Publish("1.0", Testing::LauncherBinary());
  ExpectRun(launcher, kSelfUpdate);
}

// Started by its 8.3 short name or in another letter case, a launcher
// replaces itself under the name the file system holds.
TEST_F(WindowsLauncher, StartedByAnotherSpellingALauncherReplacesItselfUnderItsOwnName) {
  build.Write("Tessaroy.exe", "game");
  Publish("1.0", Testing::LauncherBinary());
  for (const std::string folder : {"Tessaroy Game\\", "Tessaroy\\"}) {
    const std::string launcher = Install(installRoot / folder, TESSAROY_NEXT_LAUNCHER_BINARY);
    const std::string started = folder == "Tessaroy\\" ? Upper(launcher) : ShortForm(launcher);
    if (started == launcher) continue;  // a file system without 8.3 short names
    EXPECT_EQ(LongForm(started), launcher);
    ExpectRun(started, kSelfUpdate);
    // The old launcher may still have been ending when the new one tried to delete it.
    DeleteFile(launcher + ".old");
    ExpectInstalled({"TessaroyLauncher.exe", ".tessaroy\\install.json", ".tessaroy\\lock"});
    ASSERT_TRUE(FileExists(launcher));
    EXPECT_TRUE(ReadWholeFile(launcher) == ReadWholeFile(Testing::LauncherBinary()));
  }
}

TEST(WindowsUpdate, TheDownloadFolderGoesOrStaysWhileAnotherProgramHoldsAChunkFile) {
  TempFolder build, store, serverRoot, work, installRoot;
  Testing::TestServer server(serverRoot.Path());
  build.Write("Tessaroy.exe", "game");
  Testing::PublishRelease(build.Path(), store.Path(), serverRoot.Path(), work.Path(), "1.0");
  for (bool shareDelete : {true, false}) {
    const std::string install = installRoot / (shareDelete ? "shared\\" : "unshared\\");
    const std::string download = install + ".tessaroy\\download";
    // Left by an earlier run, under the name of the chunk this run needs,
    // and opened by an indexer since.
    Holder holder(installRoot.Write((shareDelete ? "shared" : "unshared") +
                                        std::string("\\.tessaroy\\download\\") + ContentHash(AsBytes("game")),
                                    "left"),
                  shareDelete ? "share-delete" : "no-delete-sharing");
    ASSERT_TRUE(holder.Holding());
    Updater updater(server.Url(), install);
    Testing::Outcome run = Testing::Capture([&] { updater.Update(updater.FetchManifest(), std::nullopt); });
    EXPECT_FALSE(run.Error) << Testing::MessageOf<Error>(run.Error);
    EXPECT_NE(run.Output.find("Updated to 1.0."), std::string::npos) << run.Output;
    EXPECT_EQ(Text(install + "Tessaroy.exe"), "game");
    EXPECT_TRUE(FileExists(install + ".tessaroy\\install.json"));
    // A folder that still holds the file goes on a later run; the run
    // downloaded into a fresh one, gone with its success.
    EXPECT_EQ(FolderExists(download), !shareDelete) << download;
    EXPECT_FALSE(FolderExists(download + "-2"));
  }
}

// A release on the server and an install folder, updated in this process.
class WindowsGameFiles : public testing::Test {
 protected:
  Manifest Publish(const std::string& version) {
    Testing::PublishRelease(build.Path(), store.Path(), serverRoot.Path(), work.Path(), version);
    return updater.FetchManifest();
  }
  // The update's error message, or "" when it succeeded.
  std::string Update(const Manifest& manifest) {
    Testing::Outcome run = Testing::Capture([&] { updater.Update(manifest, std::nullopt); });
    return run.Error ? Testing::MessageOf<Error>(run.Error) : "";
  }
  std::string Installed(const std::string& path) const { return install.Path() + "\\" + path; }
  DWORD AttributesOf(const std::string& path) const {
    return ::GetFileAttributesW(Widen(Installed(path)).c_str());
  }
  void SetAttributes(const std::string& path, DWORD attributes) {
    ASSERT_TRUE(::SetFileAttributesW(Widen(Installed(path)).c_str(), attributes)) << path;
  }

  TempFolder build, store, serverRoot, work, install;
  Testing::TestServer server{serverRoot.Path()};
  Updater updater{server.Url(), install.Path() + "\\"};
};

// As on Linux, where a read-only mode keeps no file from being replaced or
// deleted: a stale file, one that left the release, one where a folder must
// go and one in a folder that leaves, each read-only.
TEST_F(WindowsGameFiles, ReadOnlyFilesAreReplacedAndDeletedAndRebuiltOnesKeepTheAttributes) {
  const std::vector<std::string> files = {"stale.pak", "leaves.pak", "blocker", "gone\\deep.pak"};
  for (const std::string& file : files) build.Write(file, "one " + file);
  ASSERT_EQ(Update(Publish("1.0")), "");
  for (const std::string& file : files) SetAttributes(file, FILE_ATTRIBUTE_READONLY);
  SetAttributes("stale.pak", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);

  for (const std::string file : {"leaves.pak", "blocker"}) DeleteFile(build / file);
  DeleteFolderTree(build / "gone");
  build.Write("stale.pak", "two");
  build.Write("blocker\\inside.pak", "inside");
  build.Write("gone", "a file now");
  EXPECT_EQ(Update(Publish("2.0")), "");
  EXPECT_EQ(Text(Installed("stale.pak")), "two");
  EXPECT_EQ(AttributesOf("stale.pak") & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
            DWORD{FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN});
  EXPECT_FALSE(FileExists(Installed("leaves.pak")));
  EXPECT_EQ(Text(Installed("blocker\\inside.pak")), "inside");
  EXPECT_EQ(Text(Installed("gone")), "a file now");
  // And once more over the read-only file the last run made.
  build.Write("stale.pak", "three");
  EXPECT_EQ(Update(Publish("3.0")), "");
  EXPECT_EQ(Text(Installed("stale.pak")), "three");
}

// Stale files that other programs hold while the update reads and replaces
// them: an indexer with delete sharing, a writer sharing everything, and a
// virus scanner that looks at one for a moment, sharing only reading.
TEST_F(WindowsGameFiles, FilesThatOtherProgramsHoldAreReadAndReplaced) {
  const std::vector<std::pair<std::string, std::string>> holds = {
      {"indexed.pak", "share-delete"}, {"written.pak", "writer"}, {"scanned.pak", "share-read"}};
  // Big enough that the new files reuse chunks of the held ones.
  Bytes big = Testing::RandomBytes(700'000, 4);
  for (const auto& [file, mode] : holds) build.Write(file, big);
  ASSERT_EQ(Update(Publish("1.0")), "");
  big[650'000] ^= 1;
  for (const auto& [file, mode] : holds) build.Write(file, big);
  const Manifest next = Publish("2.0");
  {
    std::vector<std::unique_ptr<Holder>> holders;
    for (const auto& [file, mode] : holds) {
      holders.push_back(std::make_unique<Holder>(
          Installed(file), mode, mode == "share-read" ? std::optional<int>(1500) : std::nullopt));
      ASSERT_TRUE(holders.back()->Holding()) << file;
    }
    EXPECT_EQ(Update(next), "");
    for (const auto& [file, mode] : holds) EXPECT_TRUE(ReadWholeFile(Installed(file)) == big) << file;
  }
  // What was moved aside went with its holder.
  std::vector<std::string> left = Names(FilesIn(install.Path()));
  EXPECT_EQ(left, (std::vector<std::string>{".tessaroy\\install.json", "indexed.pak", "scanned.pak",
                                            "written.pak"}));
}

// A file that left the release and that another program holds without
// delete sharing stays, told in one line, and the run goes on; so does one
// that such a program held for a moment.
TEST_F(WindowsGameFiles, ALeavingFileHeldWithoutDeleteSharingStaysAndTheRunGoesOn) {
  for (const std::string file : {"kept.pak", "held.pak", "scanned.pak"}) build.Write(file, file);
  ASSERT_EQ(Update(Publish("1.0")), "");
  DeleteFile(build / "held.pak");
  DeleteFile(build / "scanned.pak");
  const Manifest next = Publish("2.0");
  Holder holder(Installed("held.pak"), "no-delete-sharing");
  Holder scanner(Installed("scanned.pak"), "share-read", 700);
  ASSERT_TRUE(holder.Holding() && scanner.Holding());
  Testing::Outcome run = Testing::Capture([&] { updater.Update(next, std::nullopt); });
  EXPECT_FALSE(run.Error) << Testing::MessageOf<Error>(run.Error);
  const std::string line = "  can't delete " + Installed("held.pak") + ": ";
  EXPECT_NE(run.Output.find(line), std::string::npos) << run.Output;
  EXPECT_NE(run.Output.find("; it left the release, and the next run tries again\nUp to date (2.0).\n"),
            std::string::npos)
      << run.Output;
  EXPECT_TRUE(FileExists(Installed("held.pak")));
  EXPECT_FALSE(FileExists(Installed("scanned.pak")));
}

// Release paths that would lead to other files than their own are refused
// before anything is written: one through the 8.3 short name that the file
// system gave another file or folder, and one with a drive letter.
TEST_F(WindowsGameFiles, ReleasePathsThatLeadElsewhereAreRefusedBeforeAnythingIsWritten) {
  build.Write("data\\longfilename.pak", "long");
  build.Write("longer folder name\\x.pak", "x");
  ASSERT_EQ(Update(Publish("1.0")), "");
  auto lastName = [](const std::string& path) { return path.substr(path.find_last_of('\\') + 1); };
  const std::string shortFile = lastName(ShortForm(Installed("data\\longfilename.pak")));
  const std::string shortFolder = lastName(ShortForm(Installed("longer folder name")));
  if (shortFile == "longfilename.pak") GTEST_SKIP() << "this file system keeps no 8.3 short names";
  struct Case {
    std::string Path, Message;
  };
  const std::vector<Case> cases = {
      {"data/" + shortFile, "the release file data/" + shortFile + " names another file (longfilename.pak)"},
      {shortFolder + "/y.pak",
       "the release file " + shortFolder + "/y.pak names another file (longer folder name)"},
      {"C:/evil.txt", "release file outside the install folder: C:/evil.txt"},
  };
  for (const Case& item : cases) {
    Manifest release = updater.FetchManifest();
    ManifestFile added = *release.Files->front();
    added.Path = item.Path;
    added.Hash = std::string(64, 'a');
    release.Files->push_back(added);
    EXPECT_EQ(Update(release), item.Message);
    EXPECT_EQ(Text(Installed("data\\longfilename.pak")), "long");
    EXPECT_EQ(Names(FilesIn(install.Path())),
              (std::vector<std::string>{".tessaroy\\install.json", "data\\longfilename.pak",
                                        "longer folder name\\x.pak"}));
  }
}

// An install folder given in the extended-length form: the drive root itself
// is never made (Windows refuses to make it; Wine says it did).
TEST_F(WindowsGameFiles, AnInstallFolderInTheExtendedFormIsUpdated) {
  build.Write("Tessaroy.exe", "game");
  Publish("1.0");
  Updater extended(server.Url(), "\\\\?\\" + install.Path() + "\\");
  Testing::Outcome run = Testing::Capture([&] { extended.Update(extended.FetchManifest(), std::nullopt); });
  EXPECT_FALSE(run.Error) << Testing::MessageOf<Error>(run.Error);
  EXPECT_EQ(Text(Installed("Tessaroy.exe")), "game");
  EXPECT_TRUE(FileExists(Installed(".tessaroy\\install.json")));
  EXPECT_NO_THROW(CreateFolders("\\\\?\\" + install.Path().substr(0, 3)));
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
