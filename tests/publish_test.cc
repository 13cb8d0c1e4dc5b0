/*
 * Runs the launcher's make-release command as a separate process on builds laid out in a temporary
 * folder, then checks its exit status, its two output streams and the files it leaves. The fixture
 * gives each test a fresh work folder with the game in it, and a base command line that the tests
 * extend or edit. Results are read back as raw text, through the project's own signature check, or
 * through Python as a second opinion on the JSON and the compressed chunks. The refusal tests take
 * a byte-for-byte snapshot after a good run and compare it after each refused one. The last two
 * tests alter a build file while the command is reading it, first from a thread and then with the
 * process stopped by a signal.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "tests/support/run_process.h"
#include "tests/support/temp_folder.h"

namespace Tessaroy::Launcher {
namespace {

using Testing::TempFolder;

// What one finished run left behind. A status of -1 means there was no normal exit, so it can't be
// mistaken for one of the command's own codes, 0 or 2.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Makes one shell word of any text without a NUL. Inside single quotes the shell leaves everything
// but the quote itself alone, so a quote closes the word, adds an escaped quote and opens it
// again: it's becomes 'it'\''s'. An empty word becomes '', which still reaches the launcher as an
// argument; several tests pass one.
std::string ShellQuote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Goes through bytes and their length rather than a C string, so line ends such as \r\n and any
// NUL arrive unchanged.
std::string Text(const std::string& path) {
  Bytes bytes = ReadWholeFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// Runs the command through the shell and waits for it. Both streams go to files at the top of the
// folder, which the next run overwrites; a test that compares the folder between runs has to leave
// these two out.
Outcome RunLauncher(const TempFolder& folder, const std::vector<std::string>& words) {
  // Appended piece by piece: GCC 12 at -O3 takes "literal" + a temporary
  // string for an overlapping copy.
  std::string command = ShellQuote(Testing::LauncherBinary());
  // Each word is quoted by itself, so blanks, tildes, dollar signs and backslashes in paths reach
  // the launcher as they are.
  for (const auto& word : words) command.append(" ").append(ShellQuote(word));
  command.append(" >").append(ShellQuote(folder / "stdout"));
  command.append(" 2>").append(ShellQuote(folder / "stderr")).append(" </dev/null");
  int raw = std::system(command.c_str());
  // The raw value from std::system is a wait status, not an exit code: an exit with 2 usually
  // reads as 512 until WEXITSTATUS unpacks it. The files are read here, after the shell has ended,
  // so they are complete.
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Text(folder / "stdout"), Text(folder / "stderr")};
}

// An independent reader: Python's json module prints what we check.
std::string Python(const std::string& script, const std::string& argument) {
  // The script and its output get a folder of their own, so a check adds nothing to the folder
  // under test.
  TempFolder folder;
  std::string path = folder.Write("check.py", script);
  std::string command = "python3 " + ShellQuote(path) + " " + ShellQuote(argument) + " >" +
                        ShellQuote(folder / "out") + " 2>&1";
  // EXPECT rather than ASSERT, since ASSERT returns without a value and this function must return
  // a string. A failed assert in the script gives a nonzero status, and its traceback, sent to the
  // same file by 2>&1, becomes the failure message.
  EXPECT_EQ(std::system(command.c_str()), 0) << Text(folder / "out");
  return Text(folder / "out");
}

// Repeatable noise: the standard fixes the output of mt19937_64, so a seed gives the same bytes on
// every run. Each byte is the low 8 bits of one 64-bit draw. Different seeds are used where two
// contents must differ, and the bytes hardly compress, so stored sizes stay close to real ones.
Bytes Random(std::size_t size, std::uint64_t seed) {
  Bytes data(size);
  std::mt19937_64 random(seed);
  for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
  return data;
}

// Googletest builds a new fixture object for each test, so no store, manifest or key is carried
// from one test to another. The cases inside one test do share the folder.
class Publish : public testing::Test {
 protected:
  // Every build holds the game, which every release names.
  void SetUp() override { work.Write("build/Tessaroy.exe", "the game"); }
  // The order matters to callers that edit by index: 2 is the value of --input, 10 that of --out
  // and 12 that of --new-chunks. The launcher path points into the build, but nothing is there
  // unless a test writes it, and a run accepts that.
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
  // The folders are made first, so a test that is about something else doesn't depend on the
  // command creating them. Extra words go at the end, after complete pairs, so they can't come
  // between an option and its value.
  Outcome Make(std::vector<std::string> extra = {}, const std::string& version = "1.0.0") const {
    CreateFolders(work / "build");
    CreateFolders(work / "out");
    auto words = Words(version);
    words.insert(words.end(), extra.begin(), extra.end());
    return RunLauncher(work, words);
  }
  // Holds build, store and out side by side. The operator / gives a full path below it, while
  // Write takes a path relative to it.
  TempFolder work;
};

// The smallest release: one file of 8 bytes, which is a single chunk. The chunk therefore has the
// same hash as the whole file, and one value serves for both in the checks below.
TEST_F(Publish, ABuildOfTheGameAlone) {
  Outcome run = Make();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Release 1.0.0: 1 files, 0 MB (0 MB stored); 1 new chunks, 0.0 MB to upload\n");
  EXPECT_EQ(run.err, "");
  const std::string game = ContentHash(AsBytes("the game"));
  EXPECT_EQ(Text(work / "out/new.txt"), "chunks/" + game.substr(0, 2) + "/" + game + "\r\n");
  // Only the time and the compressed size are left open; the order of the fields and the lack of
  // blanks are fixed. The hash can go into the pattern unescaped because it is made of hex digits.
  // The launcher hash is empty since no file lies at the launcher path.
  std::regex shape(
      R"(\{"format":1,"version":"1\.0\.0","publishedAt":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,7})?Z","executable":"Tessaroy\.exe","launcherVersion":"1\.1\.0","launcherHash":"","files":\[\{"path":"Tessaroy\.exe","size":8,"hash":")" +
      game + R"(","chunks":\[\{"hash":")" + game + R"(","size":8,"stored":\d+\}\]\}\]\})");
  EXPECT_TRUE(std::regex_match(Text(work / "out/manifest"), shape)) << Text(work / "out/manifest");
  // No key was given, so there must be no signature. The .tmp names must be gone too once the real
  // files are in place.
  EXPECT_FALSE(FileExists(work / "out/manifest.sig"));
  EXPECT_FALSE(FileExists(work / "out/manifest.tmp"));
  EXPECT_FALSE(FileExists(work / "out/new.txt.tmp"));
}

// Names close to the refused ones still publish.
TEST_F(Publish, ListsFilesInOrdinalOrderAndSkipsOnlyTheTopLauncher) {
  // Each file holds its own name, so no two share a chunk. LONGFIL~1 has nine characters before
  // the dot, one more than a short name allows, and COM10 has one digit too many for a device. The
  // sharp s must not count as equal to SS, and the last two names are a capital and small letter
  // pair beyond U+FFFF that must not clash either. The list needs a file system that tells case
  // apart.
  for (const char* name : {"B.txt",
                           "a.txt",
                           "aB.txt",
                           "a/b.txt",
                           "tessaroylauncher.EXE",
                           "TESSAROYLAUNCHER",
                           "sub/TessaroyLauncher.exe",
                           "sub/TessaroyLauncher",
                           ".hidden",
                           "Tessaroy.exe",
                           "a/.x/y",
                           "~notes.txt",
                           "readme~.txt",
                           "a~b-long-name.txt",
                           "LONGFIL~1.PAK",
                           "COM10",
                           "CONSOLE.txt",
                           "xCON .txt",
                           "sub/.tessaroy/x",
                           "sub/TessaroyLauncher.old",
                           "TessaroyLauncher.bak",
                           "x.tessaroy-newer",
                           "\xC3\x9F.txt",
                           "SS.txt",
                           "\xF0\x90\x90\x80",
                           "\xF0\x90\x90\xA8"})
    work.Write(std::string("build/") + name, std::string(name));
  // This file is found twice: by the walk over the build, which must leave it out of the file
  // list, and through --launcher, whose hash goes into the manifest.
  work.Write("build/TessaroyLauncher.exe", "the launcher");
  Outcome run = Make();
  ASSERT_EQ(run.status, 0) << run.err;
  // The order is by byte value except for the slash: aB.txt comes before a/.x/y although '/'
  // (0x2F) is less than 'B' (0x42), and a~b-long-name.txt comes after both. That is the place a
  // backslash (0x5C) would take. Below a folder the names follow the same rule.
  EXPECT_EQ(
      Python(
          "import json,sys\nm=json.load(open(sys.argv[1]))\nprint(' '.join(f['path'] for f in m['files']))\n"
          "print(m['launcherHash'])",
          work / "out/manifest"),
      ".hidden B.txt COM10 CONSOLE.txt LONGFIL~1.PAK SS.txt Tessaroy.exe TessaroyLauncher.bak a.txt aB.txt "
      "a/.x/y a/b.txt a~b-long-name.txt readme~.txt sub/.tessaroy/x sub/TessaroyLauncher "
      "sub/TessaroyLauncher.exe sub/TessaroyLauncher.old x.tessaroy-newer xCON .txt ~notes.txt \xC3\x9F.txt "
      "\xF0\x90\x90\x80 \xF0\x90\x90\xA8\n" +
          ContentHash(AsBytes("the launcher")) + "\n");
  // The loop names 26 files, one of them the game that was already there, and the launcher makes
  // 27. The three launcher names at the top, in whatever case, are left out, which leaves 24.
  EXPECT_EQ(run.out, "Release 1.0.0: 24 files, 0 MB (0 MB stored); 24 new chunks, 0.0 MB to upload\n");
}

// The same 3,000,000 bytes occur four times: once each in one.pak and copy.pak and twice in
// twice.pak. Only the first occurrence may add objects to the store, while the sizes in the
// manifest and the summary count all four.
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
  // If the script failed, its text is a traceback and not two numbers. The first extraction then
  // fails, both values stay 0 and the two checks below fail as well.
  std::istringstream numbers(check);
  std::size_t objects = 0;
  std::int64_t stored = 0;
  numbers >> objects >> stored;
  EXPECT_GT(objects, 2u);
  // The limit is 11,880,000 bytes. Counting each object once would give about 3,000,000 and fall
  // far below it. The product before the division is 1,188,000,000, which still fits a 32-bit int.
  EXPECT_GT(stored, 12'000'000 * 99 / 100);  // random bytes hardly compress; 4 copies of the block
  EXPECT_TRUE(Signing::Verify(ReadWholeFile(work / "out/manifest"), Text(work / "out/manifest.sig")));
  EXPECT_EQ(Text(work / "out/manifest.sig").size(), 88u);
  // The five files hold 12,000,008 bytes, or 11.44 times 1,048,576, printed as 11. The number of
  // chunks and the upload size depend on where the data is cut, so the pattern leaves them open.
  EXPECT_TRUE(std::regex_match(
      run.out,
      std::regex(
          R"(Release 1\.0\.0: 5 files, 11 MB \(11 MB stored\); \d+ new chunks, \d\.\d MB to upload\n)")))
      << run.out;
}

// The chunks already in the store are recognised, so the second list is empty although the
// manifest still names them. The 2,000,008 bytes are 1.91 times 1,048,576 and print as 2, which
// shows that the summary rounds to the nearest number and doesn't cut off.
TEST_F(Publish, SecondRunOverTheSameBuildAddsNothing) {
  work.Write("build/data.pak", Random(2'000'000, 2));
  ASSERT_EQ(Make().status, 0);
  std::string first = Text(work / "out/manifest");
  work.Write("out/manifest.sig", "an old signature");
  Outcome again = Make();
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "Release 1.0.0: 2 files, 2 MB (2 MB stored); 0 new chunks, 0.0 MB to upload\n");
  EXPECT_EQ(Text(work / "out/new.txt"), "");
  EXPECT_EQ(Text(work / "out/manifest.sig"), "an old signature");  // unsigned runs leave it alone
  // The time of publishing is the one field that may differ between the runs, so it is cut out of
  // both manifests before they are compared.
  std::regex stamp("\"publishedAt\":\"[^\"]*\"");
  EXPECT_EQ(std::regex_replace(Text(work / "out/manifest"), stamp, ""), std::regex_replace(first, stamp, ""));
}

// Each round gives five options a value and leaves one without. The error must name that one, and
// it must come before the paths are used, since they all point to the same file that doesn't
// exist.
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
  // With all six missing, the first in the order of the list above is the one reported.
  Outcome bare = RunLauncher(work, {"make-release"});
  EXPECT_EQ(bare.err, "--input is required\n");
}

TEST_F(Publish, AValueIsTheNextWordEvenWhenItIsAnOptionName) {
  // "--sign-key --input": the key file is "--input", which does not exist.
  CreateFolders(work / "build");
  CreateFolders(work / "out");
  auto words = Words();
  // The words now begin make-release --sign-key --input, followed by the build folder. A parser
  // that skipped option names when looking for a value would not take --input as the key file.
  words.insert(words.begin() + 1, {"--sign-key"});
  Outcome run = RunLauncher(work, words);
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("--input"), std::string::npos) << run.err;
  EXPECT_FALSE(FileExists(work / "out/manifest"));
  EXPECT_FALSE(FileExists(work / "out/new.txt"));
  EXPECT_FALSE(FolderExists(work / "store"));
}

// These checks look for a part of the message, not the whole, because some of it comes from a
// library or the system. They do require exactly one line end, so neither a second report nor a
// stack trace may follow.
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
        "--launcher", "", "--out", work / "blocker/m", "--new-chunks", work / "n"},
       "can't create the folder " + work / "blocker"},
      {"key file that holds no key",
       {"make-release", "--input", work / "build", "--store", work / "store", "--version", "1", "--launcher",
        "", "--out", work / "m", "--new-chunks", work / "n", "--sign-key", work / "blocker"},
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
  // A plain file where the second case needs a folder, so nothing can be created below it. The
  // third case uses the same file as a key. The table above holds only paths, so it is enough that
  // the files exist before the loop starts.
  work.Write("blocker", "a file");
  // On Linux the backslash is an ordinary character, so this is one file called a\b. Read as a
  // separator it would land on the next file, a/b. The folder holds no game either, so the case
  // also shows that names are checked before the game is looked for.
  work.Write("odd/a\\b", "one");
  work.Write("odd/a/b", "two");
  for (const auto& c : cases) {
    Outcome run = RunLauncher(work, c.words);
    EXPECT_EQ(run.status, 2) << c.name;
    EXPECT_NE(run.err.find(c.mentions), std::string::npos) << c.name << ": " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.name << ": " << run.err;
    EXPECT_FALSE(FileExists(work / "n")) << c.name;
  }
  // Each failed before the store was made, or before anything went into it.
  EXPECT_FALSE(FolderExists(work / "store"));
  // This store may have been created by the time the manifest's folder failed, so the check is
  // that it holds no files.
  EXPECT_TRUE(ListFilesRecursively(work / "unused-store").empty());
}

// Every file of the store with its bytes, and the outputs of the last run.
std::map<std::string, Bytes> Snapshot(const TempFolder& work) {
  // The build folders are left out because each refusal case adds one. Keys are full paths, so a
  // new, lost or renamed file shows up as a difference just as changed bytes do.
  std::map<std::string, Bytes> files;
  for (const std::string& file : ListFilesRecursively(work / "store")) files[file] = ReadWholeFile(file);
  for (const std::string& file : ListFilesRecursively(work / "out")) files[file] = ReadWholeFile(file);
  return files;
}

// A build that no release can carry faithfully is refused with one line
// naming the file, before anything is stored or written. Each build also
// holds the game, which would be stored if the refusal came late.
TEST_F(Publish, UnfaithfulBuildsAreRefusedBeforeAnythingIsWritten) {
  work.Write("build/old.pak", Random(400'000, 4));
  // A signed run first, so the snapshot has a manifest, a list, a signature and stored chunks that
  // a bad run could damage.
  ASSERT_EQ(Make({"--sign-key", Testing::DevPrivateKeyPath()}).status, 0);
  const auto before = Snapshot(work);
  struct Case {
    const char* name;
    // Takes the folder's name relative to work, such as bad0, not a full path. Write wants it that
    // way; calls into std::filesystem need work / in front.
    std::function<void(const std::string& build)> make;
    std::string message;  // BUILD stands for the build folder
    // Set to false by the cases about a missing game, which would otherwise be given one by the
    // loop.
    bool withGame = true;
  };
  // Makes a builder that writes each listed file with its own name as content. The names are
  // copied into strings because the array behind an initializer_list is gone once this call
  // returns, while the builder runs later from the table.
  auto files = [&](std::initializer_list<const char*> list) {
    return [&work = work, names = std::vector<std::string>(list.begin(), list.end())](const std::string& b) {
      for (const std::string& name : names) work.Write(b + "/" + name, name);
    };
  };
  // Expected messages are complete, so they also fix which file is blamed. Several cases are the
  // near neighbours of names published above: LONGFI~1.PAK has eight characters before the dot and
  // is refused, LONGFIL~1.PAK has nine and passes. TessaroyLauncher is refused as a folder at the
  // top but was skipped there as a file.
  const Case cases[] = {
      {"name that isn't UTF-8", [&](const std::string& b) { work.Write(b + "/z\xff.txt", "x"); },
       "can't publish BUILD/z\\xFF.txt: its name isn't valid UTF-8"},
      {"names equal ignoring case",
       [&](const std::string& b) {
         // Both names must exist side by side, so this case needs a file system that tells case
         // apart. On Windows the second would replace the first.
         work.Write(b + "/Readme.txt", "1");
         work.Write(b + "/readme.txt", "2");
       },
       "can't publish BUILD/Readme.txt and BUILD/readme.txt: their release paths are equal ignoring case"},
      {"file and folder equal ignoring case",
       [&](const std::string& b) {
         // The message names the plain file first and then a file inside the clashing folder,
         // although Z sorts before z.
         work.Write(b + "/z", "1");
         work.Write(b + "/Z/x", "2");
       },
       "can't publish BUILD/z and BUILD/Z/x: a file and a folder equal ignoring case"},
      {"dangling link",
       [&](const std::string& b) { std::filesystem::create_symlink("nowhere", work / (b + "/z")); },
       "can't publish BUILD/z: it is a link that leads nowhere"},
      {"link to a folder that holds it",
       [&](const std::string& b) { std::filesystem::create_directory_symlink("..", work / (b + "/sub/up")); },
       "can't publish BUILD/sub/up: it is a link that leads round in a loop"},
      {"circle of links",
       [&](const std::string& b) {
         // Each link leads to the other, so following either never ends. The report names x, the
         // first of the two in order.
         std::filesystem::create_symlink("y", work / (b + "/x"));
         std::filesystem::create_symlink("x", work / (b + "/y"));
       },
       "can't publish BUILD/x: it is a link that leads round in a loop"},
      {"FIFO", [&](const std::string& b) { ASSERT_EQ(::mkfifo((work / (b + "/z")).c_str(), 0644), 0); },
       "can't publish BUILD/z: it is neither a file nor a folder"},
      {"device name", [&](const std::string& b) { work.Write(b + "/sub/CON.txt", "x"); },
       "can't publish BUILD/sub/CON.txt: \"CON.txt\" is a device name on Windows"},
      {"trailing dot", [&](const std::string& b) { work.Write(b + "/notes.", "x"); },
       "can't publish BUILD/notes.: \"notes.\" ends in a dot or a blank, which Windows drops"},
      {"character Windows refuses", [&](const std::string& b) { work.Write(b + "/a:b/c", "x"); },
       "can't publish BUILD/a:b/c: \"a:b\" holds a character that Windows refuses in names"},
      {"letters equal ignoring case beyond ASCII", files({"\xC3\x89.txt", "\xC3\xA9.txt"}),
       "can't publish BUILD/\xC3\x89.txt and BUILD/\xC3\xA9.txt: their release paths are equal ignoring "
       "case"},
      {"Greek", files({"\xCE\xA3.txt", "\xCF\x83.txt"}),
       "can't publish BUILD/\xCE\xA3.txt and BUILD/\xCF\x83.txt: their release paths are equal ignoring "
       "case"},
      {"Cyrillic in a folder", files({"sub/\xD0\xAF", "sub/\xD1\x8F"}),
       "can't publish BUILD/sub/\xD0\xAF and BUILD/sub/\xD1\x8F: their release paths are equal ignoring "
       "case"},
      {"full-width letters", files({"\xEF\xBC\xA1", "\xEF\xBD\x81"}),
       "can't publish BUILD/\xEF\xBC\xA1 and BUILD/\xEF\xBD\x81: their release paths are equal ignoring "
       "case"},
      {"file beside a folder equal ignoring case beyond ASCII", files({"\xC3\x84", "\xC3\xA4/x"}),
       "can't publish BUILD/\xC3\x84 and BUILD/\xC3\xA4/x: a file and a folder equal ignoring case"},
      {"the updater's folder", files({".tessaroy/notes.txt"}),
       "can't publish BUILD/.tessaroy/notes.txt: the launcher keeps the name \".tessaroy\" for itself"},
      {"the updater's folder in another case", files({".Tessaroy/install.json"}),
       "can't publish BUILD/.Tessaroy/install.json: the launcher keeps the name \".Tessaroy\" for itself"},
      {"a self-update's old launcher", files({"TessaroyLauncher.old"}),
       "can't publish BUILD/TessaroyLauncher.old: the launcher keeps the name \"TessaroyLauncher.old\" for "
       "itself"},
      {"a self-update's new launcher", files({"TessaroyLauncher.new"}),
       "can't publish BUILD/TessaroyLauncher.new: the launcher keeps the name \"TessaroyLauncher.new\" for "
       "itself"},
      {"the old Windows launcher", files({"TessaroyLauncher.exe.old"}),
       "can't publish BUILD/TessaroyLauncher.exe.old: the launcher keeps the name "
       "\"TessaroyLauncher.exe.old\" for itself"},
      {"a folder of the launcher's name", files({"TessaroyLauncher/x"}),
       "can't publish BUILD/TessaroyLauncher/x: the launcher keeps the name \"TessaroyLauncher\" for itself"},
      {"a rebuilt file's name", files({"x", "x.tessaroy-new"}),
       "can't publish BUILD/x.tessaroy-new: the launcher keeps the name \"x.tessaroy-new\" for itself"},
      {"device name with a blank before the dot", files({"data/CON .txt"}),
       "can't publish BUILD/data/CON .txt: \"CON .txt\" is a device name on Windows"},
      {"NUL with a blank", files({"NUL .dat"}),
       "can't publish BUILD/NUL .dat: \"NUL .dat\" is a device name on Windows"},
      {"superscript COM", files({"COM\xC2\xB9"}),
       "can't publish BUILD/COM\xC2\xB9: \"COM\xC2\xB9\" is a device name on Windows"},
      {"superscript LPT", files({"lpt\xC2\xB3.log"}),
       "can't publish BUILD/lpt\xC2\xB3.log: \"lpt\xC2\xB3.log\" is a device name on Windows"},
      {"COM0", files({"COM0.txt"}), "can't publish BUILD/COM0.txt: \"COM0.txt\" is a device name on Windows"},
      {"LPT0", files({"LPT0"}), "can't publish BUILD/LPT0: \"LPT0\" is a device name on Windows"},
      {"console input", files({"conin$"}),
       "can't publish BUILD/conin$: \"conin$\" is a device name on Windows"},
      {"console output", files({"sub/CONOUT$.txt"}),
       "can't publish BUILD/sub/CONOUT$.txt: \"CONOUT$.txt\" is a device name on Windows"},
      {"short name", files({"LONGFI~1.PAK", "longfilename.pak"}),
       "can't publish BUILD/LONGFI~1.PAK: \"LONGFI~1.PAK\" has the form of a short name, which Windows may "
       "give to another file"},
      {"short folder name", files({"PROGRA~1/x"}),
       "can't publish BUILD/PROGRA~1/x: \"PROGRA~1\" has the form of a short name, which Windows may give to "
       "another file"},
      {"no game", files({"data.pak"}), "can't publish BUILD: it holds no Tessaroy.exe at the top", false},
      {"the game in a folder", files({"bin/Tessaroy.exe"}),
       "can't publish BUILD: it holds no Tessaroy.exe at the top", false},
      {"empty build", [](const std::string&) {}, "can't publish BUILD: it holds no Tessaroy.exe at the top",
       false},
  };
  // Numbers the folders bad0, bad1 and so on, so what one case wrote can't cause the refusal of
  // the next.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string build = "bad" + std::to_string(n++);
    // These bytes differ from the game that was published first, so their chunks are not in the
    // store yet. Storing them too early would therefore change the snapshot.
    if (c.withGame) work.Write(build + "/Tessaroy.exe", Random(300'000, 5));
    // The loop case puts its link in this folder. For the others it is an empty folder, which
    // causes no message of its own.
    CreateFolders(work / (build + "/sub"));
    c.make(build);
    auto words = Words();
    // Only the value of --input changes. Store and outputs stay those of the good run, which is
    // what makes the snapshot comparison meaningful.
    words[2] = work / build;
    Outcome run = RunLauncher(work, words);
    EXPECT_EQ(run.status, 2);
    // Every BUILD in the message is replaced, as some messages name two files. The dollar signs in
    // names such as conin$ are harmless here: regex_replace gives them a meaning in the
    // replacement, not in the text being searched.
    EXPECT_EQ(run.err, std::regex_replace(c.message, std::regex("BUILD"), work / build) + "\n");
    EXPECT_EQ(run.out, "");
    // Compared with == inside EXPECT_TRUE, so a failure doesn't print the contents of whole files.
    EXPECT_TRUE(Snapshot(work) == before);
  }
}

// Every file below the work folder with its bytes, but for the runs' streams.
std::map<std::string, Bytes> EverythingIn(const TempFolder& work) {
  // Wider than the snapshot of store and outputs: keys, launcher and build count too, since the
  // command lines below aim at them. The two stream files are left out because each run rewrites
  // them.
  std::map<std::string, Bytes> files;
  for (const std::string& file : ListFilesRecursively(work.Path()))
    if (file != work / "stdout" && file != work / "stderr") files[file] = ReadWholeFile(file);
  return files;
}

// The words with the value of `option` replaced, or the option added.
std::vector<std::string> With(std::vector<std::string> words, const std::vector<std::string>& changes) {
  // Takes the changes in pairs of option and value. With the base words, --launcher is found and
  // the word after it is replaced, while --sign-key is absent and goes to the end with its value.
  // An option that is found must have a word after it, because that word is written without a
  // check.
  for (std::size_t i = 0; i + 1 < changes.size(); i += 2) {
    auto at = std::find(words.begin(), words.end(), changes[i]);
    if (at == words.end())
      words.insert(words.end(), {changes[i], changes[i + 1]});
    else
      *(at + 1) = changes[i + 1];
  }
  return words;
}

// A command line whose run would write over its own inputs or outputs, or
// publish them with the next run, is refused before anything is stored: the
// key, the launcher, the build and the previous outputs stay byte for byte.
TEST_F(Publish, CommandLinesThatWouldDestroyFilesAreRefused) {
  // A copy of the key, so a run that did write over it would harm nothing outside the temporary
  // folder.
  const std::string key = work.Write("keys/key.pem", ReadWholeFile(Testing::DevPrivateKeyPath()));
  // A hard link is a second name for the same file with no target to resolve, so comparing paths
  // can't reveal it. The symbolic links below can be resolved.
  std::filesystem::create_hard_link(key, work / "keys/key-link.pem");
  std::filesystem::create_symlink(key, work / "keys/key-symlink.pem");
  std::filesystem::create_directory_symlink(work / "out", work / "out-link");
  // ".." after a link leads to the parent of its target, whatever the path reads.
  CreateFolders(work / "keys/inner");
  CreateFolders(work / "build/inner");
  // to-keys/.. leads to keys, so to-keys/../key.pem is the key itself. Shortened as text it would
  // be key.pem in the work folder, a harmless path.
  std::filesystem::create_directory_symlink(work / "keys/inner", work / "to-keys");
  std::filesystem::create_directory_symlink(work / "build/inner", work / "to-build");
  work.Write("keys/public.pem", ReadWholeFile(Testing::DevPublicKeyPath()));
  const std::string launcher = work.Write("launcher.exe", "the launcher");
  work.Write("build/data.pak", Random(200'000, 6));
  // Gives the build inside the store a game of its own, so its location is the reason left for
  // refusing it.
  work.Write("store/build/Tessaroy.exe", "a game in the store");
  // The launcher lies outside the build here. Inside it, a manifest written over the launcher
  // would already be refused for lying in the build.
  const std::vector<std::string> words = With(Words(), {"--sign-key", key, "--launcher", launcher});
  ASSERT_EQ(RunLauncher(work, words).status, 0);
  // Written after the good run, so its chunks are not stored yet. A refusal that came too late
  // would leave them in the store and change the snapshot.
  work.Write("build/new.pak", Random(300'000, 7));
  // A separate file with the same bytes as the key. It is in the build during every case, so equal
  // contents alone must not count as the same file.
  const std::string keyInBuild = work.Write("build/keys/key.pem", ReadWholeFile(key));
  const auto before = EverythingIn(work);

  const std::string m = work / "out/manifest", b = work / "build", st = work / "store";
  struct Case {
    const char* name;
    // Pairs for With, applied to a fresh copy of the good command line in each case. An empty
    // value for --sign-key makes the run unsigned, and even then the signature's name stays
    // reserved.
    std::vector<std::string> changes;
    std::string message;
  } cases[] = {
      {"list over the key",
       {"--new-chunks", key},
       "--sign-key " + key + " is the same file as --new-chunks " + key},
      {"manifest over the key", {"--out", key}, "--sign-key " + key + " is the same file as --out " + key},
      {"list over the manifest",
       {"--new-chunks", m},
       "--new-chunks " + m + " is the same file as --out " + m},
      {"manifest over the launcher",
       {"--out", launcher},
       "--launcher " + launcher + " is the same file as --out " + launcher},
      {"list over the signature",
       {"--new-chunks", m + ".sig"},
       "the signature of --out " + m + ".sig is the same file as --new-chunks " + m + ".sig"},
      {"list over the signature of an unsigned run",
       {"--new-chunks", m + ".sig", "--sign-key", ""},
       "the signature of --out " + m + ".sig is the same file as --new-chunks " + m + ".sig"},
      {"list over a hard link to the key",
       {"--new-chunks", work / "keys/key-link.pem"},
       "--sign-key " + key + " is the same file as --new-chunks " + work / "keys/key-link.pem"},
      {"manifest over the key a link leads to",
       {"--sign-key", work / "keys/key-symlink.pem", "--out", key},
       "--sign-key " + work / "keys/key-symlink.pem" + " is the same file as --out " + key},
      {"manifest over the key through a link and ..",
       {"--out", work / "to-keys/../key.pem"},
       "--sign-key " + key + " is the same file as --out " + work / "to-keys/../key.pem"},
      {"store through a link and .. in the build",
       {"--store", work / "to-build/.."},
       "--store " + work / "to-build/.." + " lies inside --input " + b},
      {"list through a linked folder",
       {"--new-chunks", work / "out-link/manifest"},
       "--new-chunks " + work / "out-link/manifest" + " is the same file as --out " + m},
      {"list over the manifest's temporary file",
       {"--new-chunks", m + ".tmp"},
       "the temporary file of --out " + m + ".tmp is the same file as --new-chunks " + m + ".tmp"},
      {"manifest over a build file",
       {"--out", b + "/data.pak"},
       "--out " + b + "/data.pak lies inside --input " + b},
      {"manifest inside the build",
       {"--out", b + "/out/m"},
       "--out " + b + "/out/m lies inside --input " + b},
      {"store inside the build",
       {"--store", b + "/store"},
       "--store " + b + "/store lies inside --input " + b},
      {"store the build itself", {"--store", b}, "--store " + b + " lies inside --input " + b},
      {"key inside the build",
       {"--sign-key", keyInBuild},
       "--sign-key " + keyInBuild + " lies inside --input " + b},
      {"build inside the store",
       {"--input", st + "/build"},
       "--input " + st + "/build lies inside --store " + st},
      {"manifest over a folder", {"--out", work / "out"}, "--out " + work / "out" + " is a folder"},
      {"a mistyped key",
       {"--sign-key", work / "keys/kye.pem"},
       "can't open " + work / "keys/kye.pem" + ": No such file or directory"},
      {"a key without its private part",
       {"--sign-key", work / "keys/public.pem"},
       "can't sign: the key has no private part"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome run = RunLauncher(work, With(words, c.changes));
    EXPECT_EQ(run.status, 2);
    // Clashes between paths share the prefix added here. The two cases about an unusable key carry
    // their full message in the table.
    std::string message = c.message.starts_with("can't") ? c.message : "can't publish: " + c.message;
    EXPECT_EQ(run.err, message + "\n");
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(EverythingIn(work) == before);
  }
}

// Outputs beside the build, and inputs inside it, are no clash.
TEST_F(Publish, OutputsBesideTheBuildArePublished) {
  // The folder names here begin with the letters of build but lie beside it. A check that compared
  // only the start of the path text would wrongly take build-keys/key.pem to be inside.
  const std::string key = work.Write("build-keys/key.pem", ReadWholeFile(Testing::DevPrivateKeyPath()));
  Outcome run =
      RunLauncher(work, With(Words(), {"--store", work / "build-store", "--out", work / "build-out/m",
                                       "--new-chunks", work / "build-out/m.list", "--sign-key", key}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Signing::Verify(ReadWholeFile(work / "build-out/m"), Text(work / "build-out/m.sig")));
  // One line for the one chunk of the game: 7 characters of chunks/, 2 hash digits, a slash, 64
  // digits and the line end of 2 make 76.
  EXPECT_EQ(Text(work / "build-out/m.list").size(), 76u);
  // The three are the manifest, its signature and the list.
  EXPECT_EQ(ListFilesRecursively(work / "build-out").size(), 3u);  // no temporary file left
}

// The release holds what the build folder shows: a folder and a file behind
// links, even from outside the build, appear under the links' names.
TEST_F(Publish, LinksAreFollowedAndPublishedUnderTheirNames) {
  // The contents have 1, 2 and 3 bytes, so the sizes in the manifest tell which file each
  // published name led to.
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
            "Tessaroy.exe=8 content/deep/y.txt=2 content/x.pak=1 readme.lnk=3\n");
}

TEST_F(Publish, MissingOutputFoldersAreCreated) {
  work.Write("build/data.pak", "data");
  auto words = Words();
  // Runs without Make, which would create folders itself. Both paths are two levels deep, so
  // creating just the last folder would not be enough.
  words[10] = work / "o/p/manifest";
  words[12] = work / "q/r/new.txt";
  words.insert(words.end(), {"--sign-key", Testing::DevPrivateKeyPath()});
  Outcome run = RunLauncher(work, words);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Signing::Verify(ReadWholeFile(work / "o/p/manifest"), Text(work / "o/p/manifest.sig")));
  // Two chunks, the game and data.pak, at 76 characters a line.
  EXPECT_EQ(Text(work / "q/r/new.txt").size(), 2 * 76u);
}

// A file written to while it is read would give a size, a hash and chunks
// that disagree; the run fails instead, and writes no manifest or list.
TEST_F(Publish, AFileThatGrowsWhileItIsReadIsRefused) {
  // 33,554,432 zero bytes, enough that reading them takes a while and overlaps with the writer.
  std::string big = work.Write("build/big.pak", Bytes(32 << 20, 0));
  std::atomic<bool> done = false;
  // Adds 4,096 bytes about every millisecond, at most 4,096 times, so the file grows by no more
  // than 16 MiB even if the run never ended. The flush hands each block to the system at once;
  // left in the stream's buffer it would not change the file yet.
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
  // Set before the join, or the join would wait for all the remaining rounds. No statement between
  // the thread's start and the join may leave the test early, since destroying a running
  // std::thread ends the program.
  done = true;
  writer.join();
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, big + " changed while the release was being made\n");
  EXPECT_FALSE(FileExists(work / "out/manifest"));
  EXPECT_FALSE(FileExists(work / "out/new.txt"));
}

}  // namespace
}  // namespace Tessaroy::Launcher

namespace Tessaroy::Launcher {
namespace {

// How far the process has read the file open at `path`; none while it has no
// such file open.
std::optional<std::int64_t> ReadPosition(int process, const std::string& path) {
  // Linux lists a process's open files as links under fd, with a file of the same number under
  // fdinfo whose first line is "pos:" and the offset. That offset moves with read, but not with
  // pread or a memory mapping, so this relies on the publisher reading plainly.
  const std::string folder = "/proc/" + std::to_string(process);
  std::error_code code;
  // With the error code given, a process that has gone yields an empty loop instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(folder + "/fd", code)) {
    // A descriptor closed since the listing gives an empty path and is passed over. The comparison
    // is of text, so the path must be the full one, with no link in it.
    if (std::filesystem::read_symlink(entry.path(), code) != path) continue;
    std::ifstream info(folder + "/fdinfo/" + entry.path().filename().string());
    std::string label;
    std::int64_t position = 0;
    if (info >> label >> position && label == "pos:") return position;
  }
  return std::nullopt;
}

// A sync tool may rewrite a file in place, keep its size and set its time
// back: the change time still shows it. The rewrite comes while the
// publisher, stopped, has read only part of the file.
TEST_F(Publish, ARewriteThatRestoresTheTimeIsStillAChange) {
  // 16,777,216 bytes, so that there is time to stop the publisher between its first read and its
  // last.
  const std::int64_t size = 16 << 20;
  const std::string big = work.Write("build/big.pak", Random(static_cast<std::size_t>(size), 8));
  struct stat times {};
  // Taken before the publisher starts, because these are the times that are put back later.
  ASSERT_EQ(::stat(big.c_str(), &times), 0);
  // Made by hand because this test can't use Make, which waits for the command to end.
  CreateFolders(work / "out");
  Testing::RunningProcess publisher(Testing::LauncherBinary(), Words());
  std::optional<std::int64_t> position;
  // Waits until some of the file has been read; not open yet and open at offset 0 both count as
  // not started. The check for an ended process keeps a run that fails early from looping for
  // ever.
  while (!publisher.HasEnded() && (position = ReadPosition(publisher.Id(), big)).value_or(0) == 0)
    std::this_thread::yield();
  ASSERT_EQ(::kill(publisher.Id(), SIGSTOP), 0);
  // Asked again after the stop, as the publisher may have read on since the loop saw it. Had it
  // reached the end, the rewrite would come too late to mix old and new bytes, so the test gives
  // up rather than pass for the wrong reason.
  position = ReadPosition(publisher.Id(), big);
  ASSERT_TRUE(position && *position < size) << "the publisher read the whole file before it was stopped";

  const Bytes other = Random(static_cast<std::size_t>(size), 9);
  // Opened without O_TRUNC, so it stays the same file at the same length throughout. The
  // publisher's open descriptor will see the new bytes.
  int file = ::open(big.c_str(), O_WRONLY);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::pwrite(file, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
  // futimens expects the access time first and the modification time second.
  const struct timespec kept[2] = {times.st_atim, times.st_mtim};
  // Puts back both times to the nanosecond fields read before. The system sets the change time to
  // the present as part of this call and offers no way to choose it, so that is the trace left.
  ASSERT_EQ(::futimens(file, kept), 0);
  ::close(file);
  // Only now may the publisher read on, with the rewrite and the old times both in place.
  ASSERT_EQ(::kill(publisher.Id(), SIGCONT), 0);

  Testing::ProcessResult run = publisher.Finish();
  EXPECT_EQ(run.ExitCode, 2);
  // The same message as for the file that grew, though here the size and the modification time
  // match what they were at the start.
  EXPECT_EQ(run.Errors, big + " changed while the release was being made\n");
  EXPECT_FALSE(FileExists(work / "out/manifest"));
  EXPECT_FALSE(FileExists(work / "out/new.txt"));
}

}  // namespace
}  // namespace Tessaroy::Launcher
