/*
 * Tests the two steps in which the updater relies on signed data: FetchManifest, which loads a
 * manifest with its signature, and UpdateSelf, which replaces the launcher with the one a manifest
 * names. Publish places a manifest and a signature in the folder of a local server, so a test can
 * choose which of them is absent, altered or slow. UpdateSelfTest builds on the same fixture and
 * adds an installed launcher and a published one. Its tests compare the files, the printed text
 * and the requests afterwards, because a refused or failed update must leave the running launcher
 * as it was.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "format/chunker.h"
#include "format/launcher_json.h"
#include "format/signing.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/running_executable.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_server.h"
#include "updater/updater.h"

namespace Tessaroy::Launcher {
namespace {

using namespace std::chrono_literals;
using Testing::TempFolder;
using Testing::TestServer;

// The macro has to be a string literal, since the path is joined to it at compile time.
const std::string kKey = TESSAROY_SOURCE_DIR "/keys/dev-release-private.pem";

std::string Sign(const std::string& bytes) { return Signing::Sign(AsBytes(bytes), kKey); }

// The caller names the error type, and errors derived from it match too. An exception of another
// kind passes through and fails the test by itself; no exception at all is recorded here and gives
// an empty text.
template <class Error, class Call>
std::string MessageOf(Call call) {
  try {
    call();
  } catch (const Error& error) {
    return error.what();
  }
  ADD_FAILURE() << "no error of the expected kind";
  return {};
}

class FetchManifestTest : public testing::Test {
 protected:
  // The order of these members counts: the server needs its root folder, and the updater needs the
  // server's address and the install folder.
  TempFolder root, install;
  TestServer server{root.Path()};
  Updater updater{server.Url(), install.Path() + "/"};

  // The same server with a time-out short enough for a test to outwait.
  Updater Impatient() const {
    UpdaterTimings timings;
    // The tests that use this delay an answer by 3 s, ten times as long, so the time-out comes
    // first even on a slow machine.
    timings.RequestTimeout = 300ms;
    return Updater(server.Url(), install.Path() + "/", timings);
  }

  // What a release maker puts on the server: the manifest and, unless told
  // otherwise, the signature of exactly these bytes.
  void Publish(const std::string& manifest, std::optional<std::string> signature = std::nullopt) {
    root.Write("client/manifest", manifest);
    // What counts is whether a signature was given, not whether it has any text: an empty string
    // writes an empty signature file, while nullopt signs the manifest.
    root.Write("client/manifest.sig", signature ? *signature : Sign(manifest));
  }

  static std::string Json(const Manifest& manifest) {
    return LauncherJson::Write(manifest, LauncherJson::Manifest());
  }
};

// Builds a manifest with one file of one chunk. Format keeps its default, and the launcher version
// equals the one that Run passes as its own. The hashes have the length of a SHA-256 in hex but
// belong to no object on the server.
Manifest Release(const std::string& version) {
  Manifest manifest;
  manifest.Version = version;
  manifest.LauncherVersion = "1.1.0";
  ManifestFile file;
  file.Path = "Tessaroy.exe";
  file.Size = 3;
  file.Hash = std::string(64, 'a');
  file.Chunks->push_back(ManifestChunk{std::string(64, 'a'), 3, 11});
  manifest.Files->push_back(file);
  return manifest;
}

TEST_F(FetchManifestTest, GivesTheVerifiedManifestAfterTwoRequests) {
  Publish(Json(Release("2.5")));
  Manifest manifest = updater.FetchManifest();
  EXPECT_EQ(manifest.Version, "2.5");
  // An ASSERT, because the next line reads through the list and its first entry.
  ASSERT_TRUE(manifest.Files && manifest.Files->size() == 1);
  EXPECT_EQ(manifest.Files->at(0)->Path, "Tessaroy.exe");
  EXPECT_EQ(server.Requests(), (std::vector<std::string>{"/client/manifest", "/client/manifest.sig"}));

  // White space around valid Base64 is no change to the signature.
  Publish(Json(Release("2.6")), " \r\n" + Sign(Json(Release("2.6"))) + "\r\n");
  EXPECT_EQ(updater.FetchManifest().Version, "2.6");
}

TEST_F(FetchManifestTest, ServerTextsDifferingInSlashesReachTheSameFilesAndAreQuotedAsGiven) {
  // No signature is written beside this manifest. The refusal that follows quotes the server's
  // text, which is how the test sees that slashes stay as given there while the requests carry
  // single ones.
  root.Write("releases/client/manifest", Json(Release("1")));
  const std::string host = "http://127.0.0.1:" + std::to_string(server.Port());
  for (const std::string& text : {host + "/releases", host + "/releases/", host + "/releases///"}) {
    server.ClearRequests();
    Updater other(text, install.Path());
    EXPECT_EQ(MessageOf<InvalidDataError>([&] { other.FetchManifest(); }),
              "The release on " + text + " isn't signed; not installing it");
    EXPECT_EQ(server.Requests(),
              (std::vector<std::string>{"/releases/client/manifest", "/releases/client/manifest.sig"}));
  }
}

TEST_F(FetchManifestTest, FailuresOfTheManifestRequestPassThroughWithoutASecondRequest) {
  try {
    updater.FetchManifest();
    ADD_FAILURE() << "fetched a manifest that isn't there";
  } catch (const HttpRequestError& error) {
    EXPECT_EQ(error.Status(), 404);
  }
  EXPECT_EQ(server.Requests(), std::vector<std::string>{"/client/manifest"});

  std::string closed;
  {
    TestServer gone(root.Path());
    // The address is kept, and the server goes away at the end of the block, so the port is closed
    // when the updater tries it.
    closed = gone.Url();
  }
  try {
    Updater(closed, install.Path()).FetchManifest();
    ADD_FAILURE() << "reached a closed port";
  } catch (const HttpRequestError& error) {
    // Without an answer there is no status, which tells a failed connection from a refusal such as
    // the 404 above.
    EXPECT_EQ(error.Status(), std::nullopt);
  }

  Publish(Json(Release("1")));
  server.Delay("/client/manifest", 3s);
  EXPECT_THROW(Impatient().FetchManifest(), TimeoutError);
  EXPECT_THROW(Updater("ftp://127.0.0.1/", install.Path()).FetchManifest(), NotSupportedError);
}

// A 404 means that the release has no signature and gets a message of its own. A 500, a broken
// body and a time-out say nothing about that, so they must come through as the errors they are.
TEST_F(FetchManifestTest, OnlyA404ForTheSignatureIsTheRefusalUnsigned) {
  root.Write("client/manifest", Json(Release("1")));
  EXPECT_EQ(MessageOf<InvalidDataError>([&] { updater.FetchManifest(); }),
            "The release on " + server.Url() + " isn't signed; not installing it");

  Publish(Json(Release("1")));
  server.AnswerStatus("/client/manifest.sig", 500);
  try {
    updater.FetchManifest();
    ADD_FAILURE() << "a 500 for the signature passed";
  } catch (const HttpRequestError& error) {
    EXPECT_EQ(error.Status(), 500);
  }
  // Takes away the 500, so that the broken body alone can cause the next error.
  server.Reset();
  server.DropMidBody("/client/manifest.sig");
  EXPECT_THROW(updater.FetchManifest(), HttpRequestError);
  server.Reset();
  server.Delay("/client/manifest.sig", 3s);
  EXPECT_THROW(Impatient().FetchManifest(), TimeoutError);
}

TEST_F(FetchManifestTest, BytesOtherThanTheSignedOnesAreRefusedBeforeTheyAreRead) {
  const std::string signedBytes = Json(Release("1"));
  const std::string signature = Sign(signedBytes);
  std::string reindented = signedBytes;
  // Goes in right behind the opening brace: the JSON means the same, but the bytes are no longer
  // those that were signed.
  reindented.insert(1, "\n  ");
  std::string changed = signedBytes;
  // Searches for the version together with both quotes, so the 1 inside "1.1.0" isn't taken, and
  // replaces the character after the opening quote: "1" becomes "2".
  changed[changed.find("\"1\"") + 1] = '2';

  struct Case {
    std::string Name, Manifest, Signature;
  };
  // A signature file is there in all these cases, even if it is empty, so the message says that
  // the release isn't signed by Tessaroy. The text that isn't JSON gets the same message and no
  // parse error, which shows that the signature is checked first.
  for (const Case& c :
       {Case{"re-indented", reindented, signature},
        Case{"byte-order mark", "\xEF\xBB\xBF" + signedBytes, signature},
        Case{"trailing line break", signedBytes + "\n", signature},
        Case{"one character changed", changed, signature},
        Case{"not even JSON", "not json at all", signature}, Case{"empty signature", signedBytes, ""},
        Case{"signature not Base64", signedBytes, "this is *not* base64!"},
        Case{"signature of other bytes", signedBytes, Sign(changed)}}) {
    Publish(c.Manifest, c.Signature);
    EXPECT_EQ(MessageOf<InvalidDataError>([&] { updater.FetchManifest(); }),
              "The release on " + server.Url() + " isn't signed by Tessaroy; not installing it")
        << c.Name;
  }
}

// Publish signs these texts properly, so the refusals come from reading the content after the
// signature has passed.
TEST_F(FetchManifestTest, SignedButUnusableManifestsAreRefused) {
  Publish("null");
  EXPECT_EQ(MessageOf<InvalidDataError>([&] { updater.FetchManifest(); }), "empty manifest");

  Publish("{\"version\":\"1\",\"files\":[");
  EXPECT_THROW(updater.FetchManifest(), MalformedJsonError);

  // The manifest is complete apart from its format number. Values below 1 are refused in the same
  // way as a newer format.
  for (int format : {2, 0, -1}) {
    Manifest manifest = Release("9");
    manifest.Format = format;
    Publish(Json(manifest));
    EXPECT_EQ(MessageOf<InvalidDataError>([&] { updater.FetchManifest(); }),
              "This launcher can't install release format " + std::to_string(format) +
                  ": download a new launcher from " + server.Url());
  }
}

TEST_F(FetchManifestTest, AManifestWithoutAFormatKeyIsFormat1) {
  Publish("{\"version\":\"7\",\"files\":[]}");
  Manifest manifest = updater.FetchManifest();
  EXPECT_EQ(manifest.Format, 1);
  EXPECT_EQ(manifest.Version, "7");
}

// The installed launcher and the published one have different texts, so reading a file tells which
// of them it holds. The base class has already made the install folder when own is built from it.
class UpdateSelfTest : public FetchManifestTest {
 protected:
  std::string own = install / "TessaroyLauncher";
  std::string running = "the running launcher";
  std::string published = "the published launcher, version 1.2.0";

  // Mode 0750 is set explicitly, so that the replacement test can check that the mode was carried
  // over.
  void SetUp() override {
    install.Write("TessaroyLauncher", running);
    ::chmod(own.c_str(), 0750);
    root.Write("client/launcher", published);
  }

  Manifest Naming(std::optional<std::string> version, std::optional<std::string> hash) {
    Manifest manifest = Release("2");
    manifest.LauncherVersion = version;
    manifest.LauncherHash = hash;
    return manifest;
  }

  // The result, and what the run printed.
  std::pair<bool, std::string> Run(const Manifest& manifest, std::optional<std::string> ownPath) {
    testing::internal::CaptureStdout();
    bool replaced = updater.UpdateSelf(manifest, ownPath, "1.1.0");
    return {replaced, testing::internal::GetCapturedStdout()};
  }

  std::string Content(const std::string& path) const {
    Bytes bytes = ReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
  }
};

// All five cases end before the download: they return false, print nothing and make no request.
// The counts and files are checked once after the loop, since a single case that went further
// would leave its traces there.
TEST_F(UpdateSelfTest, NothingHappensWithoutALauncherAnOwnPathOrAnotherVersion) {
  const std::string hash = ContentHash(AsBytes(published));
  struct Case {
    std::string Name;
    Manifest Release;
    std::optional<std::string> OwnPath;
  };
  for (const Case& c :
       {Case{"empty hash", Naming("1.2.0", ""), own}, Case{"absent hash", Naming("1.2.0", std::nullopt), own},
        Case{"no own path", Naming("1.2.0", hash), std::nullopt},
        // The running file differs from the hash, but it is never hashed.
        Case{"same version", Naming("1.1.0", hash), own},
        // Another version text over the same bytes: replacing them would
        // restart into this step again, forever.
        Case{"own file published", Naming("1.2.0", ContentHash(AsBytes(running))), own}}) {
    EXPECT_EQ(Run(c.Release, c.OwnPath), std::make_pair(false, std::string())) << c.Name;
  }
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(Content(own), running);
  EXPECT_FALSE(FileExists(own + ".new"));
  EXPECT_FALSE(FileExists(own + ".old"));
}

TEST_F(UpdateSelfTest, ReplacesTheRunningLauncherWithAMatchingDownload) {
  // Both leftovers have to give way: .new is written afresh and moved into place, and .old ends up
  // holding the launcher that was running.
  install.Write("TessaroyLauncher.new", "left from a failed attempt");
  install.Write("TessaroyLauncher.old", "left from an earlier run");

  // An older version replaces this one just as a newer one does.
  EXPECT_EQ(Run(Naming("1.0.9", ContentHash(AsBytes(published))), own),
            std::make_pair(true, std::string("Updating the launcher to 1.0.9...\n")));
  EXPECT_EQ(Content(own), published);
  EXPECT_EQ(Content(own + ".old"), running);
  EXPECT_FALSE(FileExists(own + ".new"));
#ifndef _WIN32  // Windows keeps no mode bits worth carrying over
  struct stat info {};
  ASSERT_EQ(::stat(own.c_str(), &info), 0);
  // The mask drops the file type that st_mode also carries and keeps the permission bits.
  EXPECT_EQ(info.st_mode & 07777, 0750u);
#endif
  EXPECT_EQ(server.Requests(), std::vector<std::string>{"/client/launcher"});
}

#ifndef _WIN32
// Else a launcher that can't read itself would take its replacement for
// another launcher again, and replace it forever.
TEST_F(UpdateSelfTest, TheNewLauncherIsAlwaysReadableAndRunnableByItsOwner) {
  struct Case {
    mode_t Own, New;
  };
  // The new mode is the old one with reading and running by the owner, 0500, added: 0111 becomes
  // 0511, 0640 becomes 0740, and 0755 has both already.
  for (const Case& c : {Case{0111, 0511}, Case{0640, 0740}, Case{0755, 0755}}) {
    // The file left by the first round has mode 0511, which doesn't let its owner write to it, so
    // it is removed instead of overwritten.
    std::filesystem::remove(own);
    install.Write("TessaroyLauncher", running);
    ASSERT_EQ(::chmod(own.c_str(), c.Own), 0);
    EXPECT_TRUE(Run(Naming("1.2.0", ContentHash(AsBytes(published))), own).first);
    struct stat info {};
    ASSERT_EQ(::stat(own.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.New) << std::oct << c.Own;
  }
}
#endif

TEST_F(UpdateSelfTest, AnAbsentVersionIsAnotherVersion) {
  // An absent version differs from "1.1.0", so the update goes ahead, and the printed line has
  // nothing where the version would stand.
  EXPECT_EQ(Run(Naming(std::nullopt, ContentHash(AsBytes(published))), own),
            std::make_pair(true, std::string("Updating the launcher to ...\n")));
}

TEST_F(UpdateSelfTest, ADownloadThatDoesNotMatchIsNotWritten) {
  // This is the right hash in capitals. It must be refused like the hash of other content, because
  // the comparison is exact.
  std::string upper = ContentHash(AsBytes(published));
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  for (const std::string& hash : {upper, ContentHash(AsBytes("something else"))}) {
    // A mismatch is no error: UpdateSelf returns false, and the launcher that is running carries
    // on.
    EXPECT_EQ(Run(Naming("1.2.0", hash), own),
              std::make_pair(
                  false, std::string("Updating the launcher to 1.2.0...\n"
                                     "  the downloaded launcher didn't match; carrying on with this one\n")));
  }
  EXPECT_EQ(Content(own), running);
  EXPECT_FALSE(FileExists(own + ".new"));
  EXPECT_FALSE(FileExists(own + ".old"));
}

TEST_F(UpdateSelfTest, AFailedDownloadIsAnErrorAndWritesNothing) {
  // A refusal, and a body that breaks off after part of it was written.
  published = std::string(200'000, 'L');
  // SetUp has already put the short text there, so the file is written again. The hash passed
  // below belongs to the full 200,000 bytes, which leaves the broken transfer as the cause of the
  // failure.
  root.Write("client/launcher", published);
  for (bool cut : {false, true}) {
    server.Reset();
    if (cut)
      server.DropMidBody("/client/launcher");
    else
      server.AnswerStatus("/client/launcher", 404);
    // Captured here and not through Run, because the exception would leave Run before it could
    // hand back the output.
    testing::internal::CaptureStdout();
    EXPECT_THROW(updater.UpdateSelf(Naming("1.2.0", ContentHash(AsBytes(published))), own, "1.1.0"),
                 HttpRequestError);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Updating the launcher to 1.2.0...\n");
    EXPECT_EQ(Content(own), running);
    EXPECT_FALSE(FileExists(own + ".new")) << cut;
  }
}

// When the new launcher can't be moved in, the running one goes back to its
// path: the player keeps a launcher.
TEST_F(UpdateSelfTest, AFailedSecondMovePutsTheRunningLauncherBack) {
  // The test calls ReplaceRunningExecutable itself, since UpdateSelf would first write the .new
  // file whose absence makes the second move fail.
  install.Write("TessaroyLauncher.old", "left from an earlier run");
  // No ".new": the second move fails after the first has been made.
  EXPECT_THROW(ReplaceRunningExecutable(own, own + ".new", own + ".old"), FileError);
  EXPECT_EQ(Content(own), running);
  EXPECT_FALSE(FileExists(own + ".new"));
}

#ifndef _WIN32  // links need a privilege on Windows
TEST_F(UpdateSelfTest, TheNewLauncherIsNotWrittenThroughALink) {
  // The link's target lies in the server's folder, outside the install folder, so a write that
  // followed the link would show up there.
  std::string theirs = root.Write("outside.txt", "the player's own file");
  std::filesystem::create_symlink(theirs, own + ".new");
  EXPECT_TRUE(Run(Naming("1.2.0", ContentHash(AsBytes(published))), own).first);
  EXPECT_EQ(Content(own), published);
  // This is the check that decides: had the download been written through the link and the link
  // then moved, the launcher's path would still show the published text.
  EXPECT_EQ(Content(theirs), "the player's own file");
}
#endif

}  // namespace
}  // namespace Tessaroy::Launcher
