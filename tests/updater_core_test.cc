/*
 * Checks how the updater forms its requests, maps release paths into the install folder and keeps
 * the install state, using a local HTTP server and temporary folders instead of real ones. The
 * path tests compare returned strings and thrown errors. The state tests write install.json by
 * hand or through SaveState, then look at it both through LoadState and as raw bytes, so that a
 * silent rewrite of the file shows up. The test framework builds a new fixture object for each
 * test, so folders and updaters in the fixtures carry nothing from one test to the next.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "format/launcher_json.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_server.h"
#include "updater/updater.h"

namespace Tessaroy::Launcher {
namespace {

using Testing::TempFolder;
using Testing::TestServer;

// Copies byte for byte with no decoding, so encoding marks and zero bytes survive and can be
// compared.
std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(UpdaterServer, TrailingSlashesAndABasePathGiveTheSameRequests) {
  TempFolder root, install;
  TestServer server(root.Path());
  // The two files differ in content, so a lost base path would answer "top" where "releases" is
  // expected instead of passing unnoticed.
  root.Write("client/manifest", "top");
  root.Write("releases/client/manifest", "releases");
  const std::string host = "http://127.0.0.1:" + std::to_string(server.Port());

  struct Case {
    std::string Server;
    std::string Expected;
  };
  for (const Case& c : {Case{host, "top"}, Case{host + "/", "top"}, Case{host + "///", "top"},
                        Case{host + "/releases", "releases"}, Case{host + "/releases/", "releases"},
                        Case{host + "/releases///", "releases"}}) {
    Updater updater(c.Server, install.Path());
    // The field keeps the text exactly as given; differences in trailing slashes are evened out
    // only in the request.
    EXPECT_EQ(updater.Server, c.Server);
    EXPECT_EQ(updater.Http->GetText("client/manifest", 1024), c.Expected) << c.Server;
  }
  // Six cases, three for each base: a count of 3 means that all three spellings asked for the
  // identical path, with no doubled slash in it.
  EXPECT_EQ(server.RequestCount("/client/manifest"), 3);
  EXPECT_EQ(server.RequestCount("/releases/client/manifest"), 3);
}

TEST(UpdaterServer, ATextThatIsNoAbsoluteUrlIsRefusedButAnyAbsoluteOnePasses) {
  for (const std::string text : {"", "/", "releases", "127.0.0.1:8080/releases", "http://"})
    EXPECT_THROW(Updater(text, "/tmp/"), InvalidUrlError) << text;
  // The constructor checks only that the URL is absolute. An unsupported scheme surfaces at the
  // first request, as a different error type.
  Updater ftp("ftp://127.0.0.1/releases", "/tmp/");
  EXPECT_THROW(ftp.Http->GetBytes("client/manifest", 1024), NotSupportedError);
}

TEST(UpdaterState, StatePathLiesInTheTessaroyFolder) {
#ifdef _WIN32
  GTEST_SKIP() << "Linux path rules; platform_win32_test checks the Windows ones";
#endif
  EXPECT_EQ(Updater("http://h/", "/games/t/").StatePath(), "/games/t/.tessaroy/install.json");
  EXPECT_EQ(Updater("http://h/", "/games/t").StatePath(), "/games/t/.tessaroy/install.json");
}

class LocalPathTest : public testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    // A skip inside SetUp keeps the test body from running at all, so the tests of this fixture
    // need no guard of their own.
    GTEST_SKIP() << "Linux path rules; platform_win32_test checks the Windows ones";
#endif
  }
  // Must stay declared before folder, whose initializer calls temp.Path(); members are initialized
  // in order of declaration.
  TempFolder temp;
  std::string folder = temp.Path() + "/Games/T/";
};

TEST_F(LocalPathTest, ResolvesReleasePathsInsideTheInstallFolder) {
  struct Case {
    std::string Path;
    std::string Expected;
  };
  // The second round drops the trailing slash, yet the expected results still start with the full
  // folder.
  for (const std::string& install : {folder, folder.substr(0, folder.size() - 1)}) {
    Updater updater("http://h/", install);
    // What counts is where the path ends up, not whether it contains "..": "../T/a.pak" leaves T
    // and comes back, giving Games/T/a.pak, which is inside. Backslashes separate folders here
    // too, and runs of separators collapse to one.
    for (const Case& c :
         {Case{"data/a.pak", "data/a.pak"}, Case{"data/../a.pak", "a.pak"}, Case{"data\\a.pak", "data/a.pak"},
          Case{"data//sub\\\\b.pak", "data/sub/b.pak"}, Case{"./a.pak", "a.pak"}, Case{"../T/a.pak", "a.pak"},
          Case{"..\\T\\a.pak", "a.pak"}, Case{"Data/A.PAK", "Data/A.PAK"}})
      EXPECT_EQ(updater.LocalPath(c.Path), folder + c.Expected) << install << " + " << c.Path;
  }
}

// "../T2/a.pak" resolves to Games/T2/a.pak, which starts with Games/T but not with Games/T/, so
// the prefix comparison has to include the slash. Paths such as "data/.." name the install folder
// itself, not a file in it. The last entry is an absolute path that does lie inside, and is
// refused for being rooted.
TEST_F(LocalPathTest, RefusesRootedPathsAndPathsLeadingOutside) {
  Updater updater("http://h/", folder);
  // "../t" is another folder here: this file system tells letter case apart.
  for (const std::string& path :
       std::vector<std::string>{"../a.pak", "../T2/a.pak", "../t/a.pak", "..\\a.pak", "data/../../a.pak",
                                "/a.pak", "\\a.pak", "D:a.pak", "D:/a.pak", "c:\\a.pak", "", ".", "data/..",
                                "data/../", "/" + folder.substr(1) + "a.pak"}) {
    try {
      updater.LocalPath(path);
      ADD_FAILURE() << "accepted " << path;
    } catch (const InvalidDataError& error) {
      // The message quotes the path as the release gave it, before any resolving.
      EXPECT_EQ(std::string(error.what()), "release file outside the install folder: " + path);
    }
  }
}

TEST_F(LocalPathTest, TheRootFolderIsItsOwnPrefixAndOddPathsAreRefused) {
  // "/" already ends in its separator; a second one would make the prefix "//", which "/a.pak"
  // doesn't start with.
  EXPECT_EQ(Updater("http://h/", "/").LocalPath("a.pak"), "/a.pak");
  Updater updater("http://h/", folder);
  // The explicit length keeps the zero byte; without it the string would end after "a" and be a
  // valid path.
  EXPECT_THROW(updater.LocalPath(std::string("a\0b", 3)), FileError);
  try {
    // An absent path has its own message, while an empty one is reported as outside the install
    // folder.
    updater.LocalPath(std::nullopt);
    ADD_FAILURE() << "accepted an absent path";
  } catch (const InvalidDataError& error) {
    EXPECT_STREQ(error.what(), "a release file has no path");
  }
}

class StateTest : public testing::Test {
 protected:
  TempFolder install;
  // These tests request nothing from this address; it just has to be an absolute URL for the
  // constructor to accept it.
  Updater updater{"http://127.0.0.1:1/", install.Path() + "/"};

  void WriteState(const std::string& text) { install.Write(".tessaroy/install.json", text); }
  std::string StateText() const { return Text(ReadWholeFile(updater.StatePath())); }
};

// The empty state has both members present, with an empty version and an empty list. A failed
// ASSERT leaves only this helper, before the dereference that follows it.
void ExpectEmpty(const InstallState& state) {
  ASSERT_TRUE(state.Version.has_value());
  EXPECT_EQ(*state.Version, "");
  ASSERT_TRUE(state.Files.has_value());
  EXPECT_TRUE(state.Files->empty());
}

TEST_F(StateTest, AMissingEmptyOrMalformedStateGivesTheEmptyStateAndStaysOnDisk) {
  ExpectEmpty(updater.LoadState());
  CreateFolders(updater.StatePath());  // a folder of that name is no file
  ExpectEmpty(updater.LoadState());
  // The folder has to go, or the writes below couldn't create a file under the same name.
  DeleteFolderTree(updater.StatePath());

  for (const std::string text :
       {"", "null", "{\"version\":\"1.0\",\"files\":[{\"path\":\"a\"", "{}", "[]", "\xEF\xBB\xBF",
        "\xEF\xBB\xBFnull", "{\"version\":\"1.0\",\"files\":[{\"size\":null}]}"}) {
    WriteState(text);
    ExpectEmpty(updater.LoadState());
    // Loading neither repairs nor deletes a bad file: its bytes, mark included, are the same
    // afterwards.
    EXPECT_EQ(StateText(), text);
  }
}

TEST_F(StateTest, ReadsTheStateInTheEncodingItsMarkSelects) {
  const std::string json =
      "{\"version\":\"2.0\xC3\xA9\xF0\x9F\x8E\xAE\",\"files\":[{\"path\":\"a.pak\",\"size\":5,"
      "\"modified\":\"2024-05-01T10:00:00.1234567Z\",\"hash\":\"ab\"}]}";
  auto utf16 = [&](bool bigEndian) {
    // The same text as UTF-16: é is one unit, the game controller a surrogate pair.
    std::u16string units =
        u"{\"version\":\"2.0\u00e9\U0001F3AE\",\"files\":[{\"path\":\"a.pak\",\"size\":5,"
        u"\"modified\":\"2024-05-01T10:00:00.1234567Z\",\"hash\":\"ab\"}]}";
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t unit : units) {
      char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
      // For é, unit 00E9, this appends 00 E9 in big-endian and E9 00 in little-endian order.
      bytes += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
  };
  auto utf32 = [&](bool bigEndian) {
    std::u32string points =
        U"{\"version\":\"2.0\u00e9\U0001F3AE\",\"files\":[{\"path\":\"a.pak\",\"size\":5,"
        U"\"modified\":\"2024-05-01T10:00:00.1234567Z\",\"hash\":\"ab\"}]}";
    // The length is needed because both marks contain zero bytes. The little-endian one starts
    // with FF FE, the whole UTF-16 mark, so a reader has to look for the longer mark first.
    std::string bytes = bigEndian ? std::string("\0\0\xFE\xFF", 4) : std::string("\xFF\xFE\0\0", 4);
    for (char32_t point : points)
      for (int i = 0; i < 4; ++i) bytes += static_cast<char>(point >> (bigEndian ? 8 * (3 - i) : 8 * i));
    return bytes;
  };
  for (const std::string& text :
       {json, "\xEF\xBB\xBF" + json, utf16(false), utf16(true), utf32(false), utf32(true)}) {
    WriteState(text);
    InstallState state = updater.LoadState();
    EXPECT_EQ(state.Version, "2.0\xC3\xA9\xF0\x9F\x8E\xAE");
    ASSERT_TRUE(state.Files && state.Files->size() == 1);
    const InstalledFile& file = *state.Files->at(0);
    EXPECT_EQ(file.Path, "a.pak");
    EXPECT_EQ(file.Size, 5);
    EXPECT_EQ(file.Hash, "ab");
    EXPECT_EQ(file.Modified.Kind, DateTimeKind::Utc);
  }
}

TEST_F(StateTest, AnUnreadableStateFileIsAnError) {
  WriteState("{}");
  ::chmod(updater.StatePath().c_str(), 0);
  // A privileged user can read the file despite mode 0, and then there would be no error to
  // observe.
  if (::access(updater.StatePath().c_str(), R_OK) == 0) GTEST_SKIP() << "this user reads any file";
  // Unlike a missing or malformed file, one that can't be read doesn't pass for the empty state.
  EXPECT_THROW(updater.LoadState(), FileError);
}

// The hashes are free text, and Files is used without being set, so a default Manifest must
// already hold a list.
Manifest ManifestOf(const std::string& version,
                    const std::vector<std::pair<std::string, std::string>>& files) {
  Manifest manifest;
  manifest.Version = version;
  for (const auto& [path, hash] : files) {
    ManifestFile file;
    file.Path = path;
    file.Hash = hash;
    manifest.Files->push_back(file);
  }
  return manifest;
}

TEST_F(StateTest, SavesTheManifestsFilesWithTheirSizeAndTimeOnDisk) {
  updater.SaveState(ManifestOf("3.0", {}));
  EXPECT_EQ(StateText(), "{\"version\":\"3.0\",\"files\":[]}");

  install.Write("Data/B.pak", "bytes that don't match the hash");
  install.Write("a.exe", "12345");
  updater.SaveState(ManifestOf("3.1", {{"Data/B.pak", "hash-b"}, {"a.exe", "hash-a"}}));

  InstallState state = updater.LoadState();
  EXPECT_EQ(state.Version, "3.1");
  ASSERT_TRUE(state.Files && state.Files->size() == 2);
  const InstalledFile& b = *state.Files->at(0);
  EXPECT_EQ(b.Path, "Data/B.pak");
  EXPECT_EQ(b.Size, 31);
  EXPECT_EQ(b.Hash, "hash-b");  // copied, never computed
  // Equal ticks show that the time survives being written as text and read back without losing
  // precision.
  EXPECT_EQ(b.Modified.Ticks, QueryFile(install / "Data/B.pak").ModifiedTicks);
  EXPECT_EQ(b.Modified.Kind, DateTimeKind::Utc);
  EXPECT_EQ(state.Files->at(1)->Path, "a.exe");
  EXPECT_EQ(state.Files->at(1)->Size, 5);
}

TEST_F(StateTest, AFailedSaveLeavesTheEarlierStateUntouched) {
  const std::string earlier = "{\"version\":\"1.0\",\"files\":[]}";
  WriteState(earlier);
  install.Write("a.pak", "a");

  try {
    // The good file comes first, so a save that wrote entries as it went would leave a partial
    // state behind.
    updater.SaveState(ManifestOf("2.0", {{"a.pak", "h"}, {"missing.pak", "h"}}));
    ADD_FAILURE() << "saved a state for a missing file";
  } catch (const FileError& error) {
    EXPECT_EQ(error.Code(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(std::string(error.what()), "can't find the file " + (install / "missing.pak"));
  }
  EXPECT_THROW(updater.SaveState(ManifestOf("2.0", {{"a.pak", "h"}, {"../outside.pak", "h"}})),
               InvalidDataError);
  EXPECT_EQ(StateText(), earlier);
}

TEST_F(StateTest, SaveCreatesTheTessaroyFolder) {
  // Makes sure that constructing the updater hasn't already created the folder, so that the save
  // must have done it.
  ASSERT_FALSE(FolderExists(install / ".tessaroy"));
  updater.SaveState(ManifestOf("1.0", {}));
  EXPECT_TRUE(FileExists(updater.StatePath()));
}

}  // namespace
}  // namespace Tessaroy::Launcher
