#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "format/chunker.h"
#include "format/signing.h"
#include "platform/file.h"
#include "tests/support/release_fixture.h"
#include "tests/support/temp_folder.h"

namespace Tessaroy::Launcher {
namespace {

using Testing::TempFolder;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string ShellQuote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string Text(const std::string& path) {
  Bytes bytes = ReadWholeFile(path);
  return std::string(bytes.begin(), bytes.end());
}

Outcome RunLauncher(const TempFolder& folder, const std::vector<std::string>& words) {
  std::string command = ShellQuote(Testing::LauncherBinary());
  for (const auto& word : words) command += " " + ShellQuote(word);
  command += " >" + ShellQuote(folder / "stdout") + " 2>" + ShellQuote(folder / "stderr") + " </dev/null";
  int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Text(folder / "stdout"), Text(folder / "stderr")};
}

// An independent reader: Python's json module prints what we check.
std::string Python(const std::string& script, const std::string& argument) {
  TempFolder folder;
  std::string path = folder.Write("check.py", script);
  std::string command = "python3 " + ShellQuote(path) + " " + ShellQuote(argument) + " >" +
                        ShellQuote(folder / "out") + " 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << Text(folder / "out");
  return Text(folder / "out");
}

Bytes Random(std::size_t size, std::uint64_t seed) {
  Bytes data(size);
  std::mt19937_64 random(seed);
  for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
  return data;
}

class Publish : public testing::Test {
 protected:
  std::vector<std::string> Words(const std::string& version = "1.0.0") const {
    return {"make-release",
            "--input",
            work / "build",
            "--store",
            work / "store",
            "--version",
            version,
            "--launcher",
            work / "build/TessaroyLauncher.exe",
            "--out",
            work / "out/manifest",
            "--new-chunks",
            work / "out/new.txt"};
  }
  Outcome Make(std::vector<std::string> extra = {}, const std::string& version = "1.0.0") const {
    CreateFolders(work / "build");
    CreateFolders(work / "out");
    auto words = Words(version);
    words.insert(words.end(), extra.begin(), extra.end());
    return RunLauncher(work, words);
  }
  TempFolder work;
};

TEST_F(Publish, EmptyBuildFolder) {
  Outcome run = Make();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Release 1.0.0: 0 files, 0 MB (0 MB stored); 0 new chunks, 0.0 MB to upload\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(Text(work / "out/new.txt"), "");
  std::regex shape(
      R"(\{"format":1,"version":"1\.0\.0","publishedAt":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,7})?Z","executable":"Tessaroy\.exe","launcherVersion":"1\.1\.0","launcherHash":"","files":\[\]\})");
  EXPECT_TRUE(std::regex_match(Text(work / "out/manifest"), shape)) << Text(work / "out/manifest");
  EXPECT_FALSE(FileExists(work / "out/manifest.sig"));
}

TEST_F(Publish, ListsFilesInOrdinalOrderAndSkipsOnlyTheTopLauncher) {
  for (const char* name :
       {"B.txt", "a.txt", "aB.txt", "a/b.txt", "tessaroylauncher.EXE", "TESSAROYLAUNCHER",
        "sub/TessaroyLauncher.exe", "sub/TessaroyLauncher", ".hidden", "Tessaroy.exe", "a/.x/y"})
    work.Write(std::string("build/") + name, std::string(name));
  work.Write("build/TessaroyLauncher.exe", "the launcher");
  Outcome run = Make();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(
      Python(
          "import json,sys\nm=json.load(open(sys.argv[1]))\nprint(' '.join(f['path'] for f in m['files']))\n"
          "print(m['launcherHash'])",
          work / "out/manifest"),
      ".hidden B.txt Tessaroy.exe a.txt aB.txt a/.x/y a/b.txt sub/TessaroyLauncher "
      "sub/TessaroyLauncher.exe\n" +
          ContentHash(AsBytes("the launcher")) + "\n");
  EXPECT_EQ(run.out, "Release 1.0.0: 9 files, 0 MB (0 MB stored); 9 new chunks, 0.0 MB to upload\n");
}

TEST_F(Publish, StoresEachChunkOnceAndCountsEveryOccurrence) {
  Bytes block = Random(3'000'000, 1);
  Bytes twice = block;
  twice.insert(twice.end(), block.begin(), block.end());
  work.Write("build/one.pak", block);
  work.Write("build/copy.pak", block);
  work.Write("build/twice.pak", twice);
  work.Write("build/empty.pak", "");
  Outcome run = Make({"--sign-key", Testing::DevPrivateKeyPath()});
  ASSERT_EQ(run.status, 0) << run.err;

  // Each object inflates (by Python's zlib) to bytes with its own name as hash,
  // every object of the list is named once, and stored counts every occurrence.
  std::string check = Python(R"(import json,sys,zlib,hashlib,os
out=sys.argv[1]
m=json.load(open(out+'/out/manifest'))
lines=open(out+'/out/new.txt','rb').read().decode().split('\r\n')
assert lines[-1]=='', lines
lines=lines[:-1]
assert len(lines)==len(set(lines))
for l in lines:
    body=open(out+'/store/'+l,'rb').read()
    assert body[:2]==b'\x78\xda'
    h=hashlib.sha256(zlib.decompress(body)).hexdigest()
    assert l=='chunks/'+h[:2]+'/'+h, l
stored=0; hashes=set()
for f in m['files']:
    assert sum(c['size'] for c in f['chunks'])==f['size']
    for c in f['chunks']:
        assert c['stored']==os.path.getsize(out+'/store/chunks/'+c['hash'][:2]+'/'+c['hash'])
        stored+=c['stored']; hashes.add(c['hash'])
assert len(hashes)==len(lines)
# Listed in the order of first use, whichever file's reading wrote them.
order=[]
for f in m['files']:
    for c in f['chunks']:
        p='chunks/'+c['hash'][:2]+'/'+c['hash']
        if p not in order: order.append(p)
assert lines==order, (lines, order)
e=[f for f in m['files'] if f['path']=='empty.pak'][0]
assert e['chunks']==[] and e['hash']==hashlib.sha256(b'').hexdigest()
print(len(lines), stored)
)",
                             work.Path());
  std::istringstream numbers(check);
  std::size_t objects = 0;
  std::int64_t stored = 0;
  numbers >> objects >> stored;
  EXPECT_GT(objects, 2u);
  EXPECT_GT(stored, 12'000'000 * 99 / 100);  // random bytes hardly compress; 4 copies of the block
  EXPECT_TRUE(Signing::Verify(ReadWholeFile(work / "out/manifest"), Text(work / "out/manifest.sig")));
  EXPECT_EQ(Text(work / "out/manifest.sig").size(), 88u);
  EXPECT_TRUE(std::regex_match(
      run.out,
      std::regex(
          R"(Release 1\.0\.0: 4 files, 11 MB \(11 MB stored\); \d+ new chunks, \d\.\d MB to upload\n)")))
      << run.out;
}

TEST_F(Publish, SecondRunOverTheSameBuildAddsNothing) {
  work.Write("build/data.pak", Random(2'000'000, 2));
  ASSERT_EQ(Make().status, 0);
  std::string first = Text(work / "out/manifest");
  work.Write("out/manifest.sig", "an old signature");
  Outcome again = Make();
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "Release 1.0.0: 1 files, 2 MB (2 MB stored); 0 new chunks, 0.0 MB to upload\n");
  EXPECT_EQ(Text(work / "out/new.txt"), "");
  EXPECT_EQ(Text(work / "out/manifest.sig"), "an old signature");  // unsigned runs leave it alone
  std::regex stamp("\"publishedAt\":\"[^\"]*\"");
  EXPECT_EQ(std::regex_replace(Text(work / "out/manifest"), stamp, ""), std::regex_replace(first, stamp, ""));
}

TEST_F(Publish, ReportsTheFirstMissingOption) {
  std::vector<std::string> names = {"--input", "--store", "--version", "--launcher", "--out", "--new-chunks"};
  for (std::size_t missing = 0; missing < names.size(); ++missing) {
    std::vector<std::string> words = {"make-release"};
    for (std::size_t i = 0; i < names.size(); ++i)
      if (i != missing) words.insert(words.end(), {names[i], work / "x"});
    words.push_back(names[missing]);  // as the last word it has no value
    Outcome run = RunLauncher(work, words);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, names[missing] + " is required\n");
    EXPECT_EQ(run.out, "");
  }
  Outcome bare = RunLauncher(work, {"make-release"});
  EXPECT_EQ(bare.err, "--input is required\n");
}

TEST_F(Publish, AValueIsTheNextWordEvenWhenItIsAnOptionName) {
  // "--sign-key --input": the key file is "--input", which does not exist.
  CreateFolders(work / "build");
  CreateFolders(work / "out");
  auto words = Words();
  words.insert(words.begin() + 1, {"--sign-key"});
  Outcome run = RunLauncher(work, words);
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("--input"), std::string::npos) << run.err;
  EXPECT_TRUE(FileExists(work / "out/manifest"));
  EXPECT_FALSE(FileExists(work / "out/new.txt"));
}

TEST_F(Publish, FailuresEndWithOneLineAndStatusTwo) {
  work.Write("build/data.pak", Random(600'000, 3));
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string mentions;
  } cases[] = {
      {"missing build folder",
       {"make-release", "--input", work / "nope", "--store", work / "store", "--version", "1", "--launcher",
        "", "--out", work / "m", "--new-chunks", work / "n"},
       work / "nope"},
      {"manifest folder that can't be created",
       {"make-release", "--input", work / "build", "--store", work / "unused-store", "--version", "1",
        "--launcher", "", "--out", work / "build/data.pak/m", "--new-chunks", work / "n"},
       "can't create the folder " + work / "build/data.pak"},
      {"key file that holds no key",
       {"make-release", "--input", work / "build", "--store", work / "store", "--version", "1", "--launcher",
        "", "--out", work / "m", "--new-chunks", work / "n", "--sign-key", work / "build/data.pak"},
       "No supported key formats were found."},
      {"empty build folder path",
       {"make-release", "--input", "", "--store", work / "store-empty", "--version", "1", "--launcher", "",
        "--out", work / "m", "--new-chunks", work / "n"},
       "the path is empty"},
      {"a name with a backslash, which would become a folder separator",
       {"make-release", "--input", work / "odd", "--store", work / "store", "--version", "1", "--launcher",
        "", "--out", work / "m", "--new-chunks", work / "n"},
       "its name holds a backslash"},
  };
  work.Write("odd/a\\b", "one");
  work.Write("odd/a/b", "two");
  for (const auto& c : cases) {
    Outcome run = RunLauncher(work, c.words);
    EXPECT_EQ(run.status, 2) << c.name;
    EXPECT_NE(run.err.find(c.mentions), std::string::npos) << c.name << ": " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.name << ": " << run.err;
    EXPECT_FALSE(FileExists(work / "n")) << c.name;
  }
  for (const auto& file : ListFilesRecursively(work / "store"))
    EXPECT_EQ(file.find(".tmp"), std::string::npos);
  EXPECT_TRUE(ListFilesRecursively(work / "unused-store").empty());
}

// Every file of the store with its bytes, and the outputs of the last run.
std::map<std::string, Bytes> Snapshot(const TempFolder& work) {
  std::map<std::string, Bytes> files;
  for (const std::string& file : ListFilesRecursively(work / "store")) files[file] = ReadWholeFile(file);
  for (const std::string& file : ListFilesRecursively(work / "out")) files[file] = ReadWholeFile(file);
  return files;
}

// A build that no release can carry faithfully is refused with one line
// naming the file, before anything is stored or written. Each build also
// holds a file that sorts first, which would be stored if the refusal came late.
TEST_F(Publish, UnfaithfulBuildsAreRefusedBeforeAnythingIsWritten) {
  work.Write("build/old.pak", Random(400'000, 4));
  ASSERT_EQ(Make({"--sign-key", Testing::DevPrivateKeyPath()}).status, 0);
  const auto before = Snapshot(work);
  struct Case {
    const char* name;
    std::function<void(const std::string& build)> make;
    std::string message;  // after "<build>/"
  };
  const Case cases[] = {
      {"name that isn't UTF-8", [&](const std::string& b) { work.Write(b + "/z\xff.txt", "x"); },
       "z\\xFF.txt: its name isn't valid UTF-8"},
      {"names equal ignoring case",
       [&](const std::string& b) {
         work.Write(b + "/Readme.txt", "1");
         work.Write(b + "/readme.txt", "2");
       },
       "Readme.txt and BUILD/readme.txt: their release paths are equal ignoring case"},
      {"file and folder equal ignoring case",
       [&](const std::string& b) {
         work.Write(b + "/z", "1");
         work.Write(b + "/Z/x", "2");
       },
       "z and BUILD/Z/x: a file and a folder equal ignoring case"},
      {"dangling link",
       [&](const std::string& b) { std::filesystem::create_symlink("nowhere", work / (b + "/z")); },
       "z: it is a link that leads nowhere"},
      {"link to a folder that holds it",
       [&](const std::string& b) { std::filesystem::create_directory_symlink("..", work / (b + "/sub/up")); },
       "sub/up: it is a link that leads round in a loop"},
      {"circle of links",
       [&](const std::string& b) {
         std::filesystem::create_symlink("y", work / (b + "/x"));
         std::filesystem::create_symlink("x", work / (b + "/y"));
       },
       "x: it is a link that leads round in a loop"},
      {"FIFO", [&](const std::string& b) { ASSERT_EQ(::mkfifo((work / (b + "/z")).c_str(), 0644), 0); },
       "z: it is neither a file nor a folder"},
      {"device name", [&](const std::string& b) { work.Write(b + "/sub/CON.txt", "x"); },
       "sub/CON.txt: \"CON.txt\" is a device name on Windows"},
      {"trailing dot", [&](const std::string& b) { work.Write(b + "/notes.", "x"); },
       "notes.: \"notes.\" ends in a dot or a blank, which Windows drops"},
      {"character Windows refuses", [&](const std::string& b) { work.Write(b + "/a:b/c", "x"); },
       "a:b/c: \"a:b\" holds a character that Windows refuses in names"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string build = "bad" + std::to_string(n++);
    work.Write(build + "/a.pak", Random(300'000, 5));
    CreateFolders(work / (build + "/sub"));
    c.make(build);
    auto words = Words();
    words[2] = work / build;
    Outcome run = RunLauncher(work, words);
    EXPECT_EQ(run.status, 2);
    std::string message = "can't publish " + work / build + "/" + c.message + "\n";
    EXPECT_EQ(run.err, std::regex_replace(message, std::regex("BUILD"), work / build));
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(Snapshot(work) == before);
  }
}

// The release holds what the build folder shows: a folder and a file behind
// links, even from outside the build, appear under the links' names.
TEST_F(Publish, LinksAreFollowedAndPublishedUnderTheirNames) {
  work.Write("elsewhere/x.pak", "x");
  work.Write("elsewhere/deep/y.txt", "yy");
  work.Write("readme.txt", "zzz");
  CreateFolders(work / "build");
  std::filesystem::create_directory_symlink(work / "elsewhere", work / "build/content");
  std::filesystem::create_symlink(work / "readme.txt", work / "build/readme.lnk");
  Outcome run = Make();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Python("import json,sys\nm=json.load(open(sys.argv[1]))\n"
                   "print(' '.join(f\"{f['path']}={f['size']}\" for f in m['files']))",
                   work / "out/manifest"),
            "content/deep/y.txt=2 content/x.pak=1 readme.lnk=3\n");
}

TEST_F(Publish, MissingOutputFoldersAreCreated) {
  work.Write("build/data.pak", "data");
  auto words = Words();
  words[10] = work / "o/p/manifest";
  words[12] = work / "q/r/new.txt";
  words.insert(words.end(), {"--sign-key", Testing::DevPrivateKeyPath()});
  Outcome run = RunLauncher(work, words);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Signing::Verify(ReadWholeFile(work / "o/p/manifest"), Text(work / "o/p/manifest.sig")));
  EXPECT_EQ(Text(work / "q/r/new.txt").size(), 76u);
}

// A file written to while it is read would give a size, a hash and chunks
// that disagree; the run fails instead, and writes no manifest or list.
TEST_F(Publish, AFileThatGrowsWhileItIsReadIsRefused) {
  std::string big = work.Write("build/big.pak", Bytes(32 << 20, 0));
  std::atomic<bool> done = false;
  std::thread writer([&] {
    std::ofstream out(big, std::ios::binary | std::ios::app);
    const std::string block(4096, '\0');
    for (int i = 0; i < 4096 && !done; ++i) {
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
      out.flush();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  Outcome run = Make();
  done = true;
  writer.join();
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, big + " changed while the release was being made\n");
  EXPECT_FALSE(FileExists(work / "out/manifest"));
  EXPECT_FALSE(FileExists(work / "out/new.txt"));
}

}  // namespace
}  // namespace Tessaroy::Launcher
