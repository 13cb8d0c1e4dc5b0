/*
 * Checks release signing and verifying by running both against keys and signatures made by the
 * openssl command-line tool. Signing takes the path of a private key file and gives base64 text;
 * verifying takes the signed bytes and that text, and uses either the built-in public key or PEM
 * text handed in. The suite makes its key files once and the tests only read them, while whatever
 * a test writes goes into a folder of its own. Later tests cover refused signature texts, unusable
 * keys, exchange with openssl in both directions, and signing from several threads.
 */
#include "format/signing.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "format/base64.h"
#include "format/pem.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/sha256.h"
#include "tests/support/der_signature.h"
#include "tests/support/temp_folder.h"

namespace Tessaroy::Launcher {
namespace {

using Testing::DerFromFixed;
using Testing::FixedFromDer;
using Testing::TempFolder;

// Both are paths, not key text. Sign takes a path as it stands, but VerifyWith wants the contents,
// so a public key file goes through Text or KeyText first.
const std::string kDevPrivateKey = TESSAROY_SOURCE_DIR "/keys/dev-release-private.pem";
const std::string kDevPublicKey = TESSAROY_SOURCE_DIR "/keys/dev-release-public.pem";

// Signatures cover these exact bytes, so the text is one line with no blanks and no line break at
// its end. AnyChangeToTheSignedBytesFails counts on byte 30 existing and on `,"version"` occurring
// in it.
const std::string kManifest =
    R"({"format":1,"version":"1.4.0","publishedAt":"2024-05-01T10:00:00Z","executable":"Tessaroy.exe",)"
    R"("launcherVersion":"1.1.0","launcherHash":"","files":[]})";

// Built from a begin and end pair rather than a C string, so NUL bytes and line breaks come
// through as they are in the file.
std::string Text(const std::string& path) {
  Bytes bytes = ReadWholeFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// Runs a shell command and gives its exit status; what it prints goes to `log`.
int Shell(const std::string& command, const std::string& log) {
  // The command goes to the shell unquoted, so paths in it must hold no blanks or shell
  // characters. In `cd folder && tool`, the redirection belongs to the tool alone and is opened
  // after the cd. Appending keeps the output of earlier commands in the same log.
  int raw = std::system((command + " >>" + log + " 2>&1").c_str());
  // system() gives a wait status, not an exit code: a tool that exits with 1 yields 1 here, while
  // one ended by a signal yields -1, which can't be mistaken for success.
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// EXPECT is used because ASSERT needs a function returning void. Text that doesn't decode is
// recorded as a failure and the caller goes on with empty bytes.
Bytes Decoded(const std::string& text) {
  std::optional<Bytes> bytes = DecodeBase64(text);
  EXPECT_TRUE(bytes.has_value()) << text;
  return bytes.value_or(Bytes{});
}

// Key files made by OpenSSL's own tool, once for the whole program.
class SigningTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys_ = std::make_unique<TempFolder>();
    const std::string log = *keys_ / "openssl.log";
    // The order matters: most commands read a file that an earlier one wrote, sec1.pem above all.
    // Leaving out -noout in with-parameters.pem puts an EC parameters block ahead of the key, and
    // parameters.pem holds such a block with no key at all.
    const std::vector<std::string> commands = {
        "openssl ecparam -name prime256v1 -genkey -noout -out sec1.pem",
        "openssl ec -in sec1.pem -pubout -out public.pem",
        "openssl pkcs8 -topk8 -nocrypt -in sec1.pem -out pkcs8.pem",
        "openssl ec -in sec1.pem -outform DER -out sec1.der",
        "openssl pkcs8 -topk8 -nocrypt -in sec1.pem -outform DER -out pkcs8.der",
        "openssl pkcs8 -topk8 -v2 aes-256-cbc -passout pass:secret -in sec1.pem -out encrypted.pem",
        "openssl ec -in sec1.pem -aes256 -passout pass:secret -out legacy-encrypted.pem",
        "openssl ecparam -name prime256v1 -genkey -out with-parameters.pem",
        "openssl ec -in with-parameters.pem -pubout -out with-parameters-public.pem",
        "openssl ecparam -name prime256v1 -out parameters.pem",
        "openssl ecparam -name secp384r1 -genkey -noout -out p384.pem",
        "openssl ec -in p384.pem -pubout -out p384-public.pem",
        "openssl genpkey -algorithm ed25519 -out ed25519.pem",
        "openssl pkey -in ed25519.pem -pubout -out ed25519-public.pem",
    };
    // Each command gets a new shell, so each needs its own cd. The first one that fails ends the
    // setup and shows the log so far.
    for (const std::string& command : commands)
      ASSERT_EQ(Shell("cd " + keys_->Path() + " && " + command, log), 0) << command << "\n" << Text(log);
  }
  static void TearDownTestSuite() { keys_.reset(); }

  // Key gives the path that Sign and the openssl commands take; KeyText gives the contents that
  // VerifyWith takes.
  static std::string Key(const std::string& name) { return *keys_ / name; }
  static std::string KeyText(const std::string& name) { return Text(Key(name)); }
  // Nothing checks that the label suits the contents, which lets tests wrap one key format under
  // the label of another.
  static std::string Block(const std::string& label, Bytes contents) {
    return "-----BEGIN " + label + "-----\n" + EncodeBase64(contents) + "\n-----END " + label + "-----\n";
  }

  // The message of the error of kind E that `call` raises.
  template <class E>
  static std::string MessageOf(const std::function<void()>& call) {
    // Gives the kind and the text of an error as one string, so a single comparison checks both. E
    // is caught first, along with classes derived from it; another standard exception comes back
    // with a prefix that no expected message has, and a call that returns gives "no error".
    try {
      call();
    } catch (const E& error) {
      return error.what();
    } catch (const std::exception& error) {
      return std::string("wrong kind of error: ") + error.what();
    }
    return "no error";
  }

  // Static, so it is shared by the whole suite, null until SetUpTestSuite runs and released in
  // TearDownTestSuite. work_ is an ordinary member, and since the framework builds a new fixture
  // object for each test, files written there don't reach the next one.
  static std::unique_ptr<TempFolder> keys_;
  TempFolder work_;
};

std::unique_ptr<TempFolder> SigningTest::keys_;

TEST_F(SigningTest, ReleasePublicKeyIsTheBuiltInP256Block) {
  // The four lines checked below add up to this: 26 + 64 + 60 + 24 is 174, and three CR LF pairs
  // between them make 180. There is no line break at the end.
  ASSERT_EQ(ReleasePublicKey.size(), 180u);
  std::string text(ReleasePublicKey);
  std::vector<std::size_t> lengths;
  // Collects the length of each line without its CR LF. The first line ends at 26, so the next
  // search starts at 28; the last line has no break after it and is measured to the end of the
  // text.
  for (std::size_t start = 0;;) {
    std::size_t end = text.find("\r\n", start);
    lengths.push_back((end == std::string::npos ? text.size() : end) - start);
    if (end == std::string::npos) break;
    start = end + 2;
  }
  EXPECT_EQ(lengths, (std::vector<std::size_t>{26, 64, 60, 24}));
  EXPECT_TRUE(text.starts_with("-----BEGIN PUBLIC KEY-----\r\n"));
  EXPECT_TRUE(text.ends_with("\r\n-----END PUBLIC KEY-----"));

  // The repository's public key, with CR LF.
  std::string file = Text(kDevPublicKey), crlf;
  while (!file.empty() && file.back() == '\n') file.pop_back();
  // The file's closing line breaks are gone by now, since the built-in text has none. The loop
  // expects plain LF in the file: an existing CR LF would become CR CR LF.
  for (char c : file) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(text, crlf);

  // SubjectPublicKeyInfo of id-ecPublicKey on prime256v1 with an uncompressed point.
  std::vector<PemBlock> blocks = ReadPemBlocks(text);
  // These two are ASSERTs because the lines after them index the block and take its first 27
  // bytes. The 91 bytes are those 27, the last of which marks an uncompressed point, and 32 each
  // for x and y. In base64 they take 124 characters, the 64 and 60 above.
  ASSERT_EQ(blocks.size(), 1u);
  ASSERT_EQ(blocks[0].Contents.size(), 91u);
  EXPECT_EQ(ToHex(ByteView(blocks[0].Contents).first(27)),
            "3059301306072a8648ce3d020106082a8648ce3d030107034200"
            "04");
}

TEST_F(SigningTest, SignsWithTheDevelopmentKeyAndVerifies) {
  // Signed twice because ECDSA signatures of the same bytes may differ. Each text is checked on
  // its own, and the two aren't compared.
  std::string first = Signing::Sign(AsBytes(kManifest), kDevPrivateKey);
  std::string second = Signing::Sign(AsBytes(kManifest), kDevPrivateKey);
  for (const std::string& text : {first, second}) {
    // 64 bytes are 21 groups of three and one byte over, so base64 needs 22 groups of four
    // characters, 88 in all, and the last group ends in two padding characters.
    EXPECT_EQ(text.size(), 88u);
    EXPECT_TRUE(text.ends_with("=="));
    EXPECT_EQ(text.find_first_of(" \r\n\t"), std::string::npos);
    EXPECT_EQ(Decoded(text).size(), 64u);
    EXPECT_TRUE(Signing::Verify(AsBytes(kManifest), text));
  }
  // An empty message is valid input on both sides.
  EXPECT_TRUE(Signing::Verify({}, Signing::Sign({}, kDevPrivateKey)));
}

TEST_F(SigningTest, SignatureTextForms) {
  const std::string good = Signing::Sign(AsBytes(kManifest), kDevPrivateKey);
  const Bytes raw = Decoded(good);
  std::string lines;
  // 88 characters give four lines of 20 and one of 8, each with CR LF after it, the last included.
  for (std::size_t i = 0; i < good.size(); i += 20) lines += good.substr(i, 20) + "\r\n";
  std::string spaced;
  for (char c : good) spaced += std::string(1, c) + " \t";
  // Swaps one character of a fresh copy for `with`, which may be longer than one byte. The return
  // type is deduced as a string by value, so the caller doesn't get a reference to the local copy.
  auto replaced = [&](std::size_t at, const std::string& with) {
    std::string text = good;
    return text.replace(at, 1, with);
  };
  // 65 bytes are still well-formed base64, as are the 63 of another case, so these two are refused
  // for their length and not for their text.
  Bytes longer = raw;
  longer.push_back(0);

  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  // Blanks, tabs, CR and LF may stand anywhere, even within the padding. Vertical tab, form feed
  // and Unicode spaces pass at the ends only, and a byte-order mark doesn't count as a space. A
  // good text is 86 characters and two of padding, so cutting it at 85 and adding three keeps the
  // length at 88 with the wrong padding. The NUL is added as a counted string because a plain
  // literal would end before it.
  const std::vector<Case> cases = {
      {"bare", good, true},
      {"line break after", good + "\n", true},
      {"CR LF after", good + "\r\n", true},
      {"blanks around", "  \t" + good + " \t ", true},
      {"several lines", lines, true},
      {"blanks and tabs inside", spaced, true},
      {"other ASCII white space around", "\v\f" + good + "\f\v", true},
      {"Unicode spaces around", "\xC2\xA0\xE2\x80\x83" + good + "\xE3\x80\x80\xE2\x80\xA8\xC2\x85", true},
      {"empty", "", false},
      {"white space only", " \r\n\xC2\xA0", false},
      {"character outside the alphabet", replaced(10, "*"), false},
      {"URL-safe alphabet", replaced(10, "-"), false},
      {"padding inside", replaced(40, "="), false},
      {"padding missing", good.substr(0, 86), false},
      {"one padding character short", good.substr(0, 87), false},
      {"three padding characters", good.substr(0, 85) + "===", false},
      {"extra padding", good + "==", false},
      {"63 bytes", EncodeBase64(ByteView(raw).first(63)), false},
      {"65 bytes", EncodeBase64(longer), false},
      {"DER form", EncodeBase64(DerFromFixed(raw)), false},
      {"byte-order mark before", "\xEF\xBB\xBF" + good, false},
      {"Unicode space inside", replaced(44, "\xC2\xA0"), false},
      {"vertical tab inside", replaced(44, "\v"), false},
      {"NUL after", good + std::string(1, '\0'), false},
  };
  // Malformed text has to give false, not an exception: one thrown here would end the test at that
  // case.
  for (const Case& item : cases)
    EXPECT_EQ(Signing::Verify(AsBytes(kManifest), item.text), item.valid) << item.name;
}

TEST_F(SigningTest, AnyChangeToTheSignedBytesFails) {
  const std::string signature = Signing::Sign(AsBytes(kManifest), kDevPrivateKey);
  std::string changed = kManifest;
  // Byte 30 is the quote that opens "publishedAt"; flipping its lowest bit turns it into a number
  // sign, a change of one bit.
  changed[30] ^= 1;
  std::string reindented = kManifest;
  // Adds a blank after the first comma. The JSON means the same, but the bytes differ, so the
  // signature must not hold.
  reindented.replace(reindented.find(",\"version\""), 1, ", ");
  for (const std::string& bytes : {changed, kManifest + "\n", kManifest + "\r\n", reindented,
                                   "\xEF\xBB\xBF" + kManifest, kManifest.substr(1), std::string()})
    EXPECT_FALSE(Signing::Verify(AsBytes(bytes), signature)) << bytes;
  // Shows that the signature was good all along, so the refusals above come from the changed
  // bytes.
  EXPECT_TRUE(Signing::Verify(AsBytes(kManifest), signature));
}

TEST_F(SigningTest, ASignatureByAnotherKeyFails) {
  const std::string signature = Signing::Sign(AsBytes(kManifest), Key("sec1.pem"));
  EXPECT_FALSE(Signing::Verify(AsBytes(kManifest), signature));
  // The same signature holds under its own public key, so the refusal above is due to the key and
  // not to a bad signature.
  EXPECT_TRUE(Signing::VerifyWith(AsBytes(kManifest), signature, KeyText("public.pem")));
}

TEST_F(SigningTest, KeyFilesThatSign) {
  const std::string sec1 = KeyText("sec1.pem");
  std::string crlf;
  for (char c : sec1) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  struct Case {
    const char* name;
    std::string text;
    std::string publicKey;
  };
  // Text around the block and EC parameters on either side of it are passed over and don't count
  // as a second key. with-parameters.pem was generated separately, so it has a public key of its
  // own.
  const std::vector<Case> cases = {
      {"SEC1", sec1, "public.pem"},
      {"PKCS#8", KeyText("pkcs8.pem"), "public.pem"},
      {"EC parameters before the key", KeyText("with-parameters.pem"), "with-parameters-public.pem"},
      {"CR LF line breaks", crlf, "public.pem"},
      {"byte-order mark and text around the block",
       "\xEF\xBB\xBF"
       "Release key, keep it safe.\n" +
           sec1 + "\nNothing else here.\n",
       "public.pem"},
      {"EC parameters after the key", sec1 + KeyText("parameters.pem"), "public.pem"},
  };
  for (const Case& item : cases) {
    std::string path = work_.Write("key.pem", item.text);
    std::string signature = Signing::Sign(AsBytes(kManifest), path);
    EXPECT_EQ(signature.size(), 88u) << item.name;
    EXPECT_TRUE(Signing::VerifyWith(AsBytes(kManifest), signature, KeyText(item.publicKey))) << item.name;
  }
}

TEST_F(SigningTest, KeyFilesThatDoNotSign) {
  const std::string noKey =
      "No supported key formats were found. Check that the input represents the contents of a "
      "PEM-encoded key file, not the path to such a file.";
  const std::string multiple = "The input contains multiple keys, but only one key can be imported.";
  const std::string encrypted = "An encrypted key was found, but no password was provided.";
  const std::string sec1 = KeyText("sec1.pem");
  Bytes sec1Der = ReadWholeFile(Key("sec1.der")), pkcs8Der = ReadWholeFile(Key("pkcs8.der"));
  // One byte after a complete DER value: the key itself is still whole, and only the surplus can
  // be the reason for refusing it.
  sec1Der.push_back(0);
  pkcs8Der.push_back(0);
  struct Case {
    const char* name;
    std::string text;
    std::string invalidData;  // else the platform's error
    std::string platform;
  };
  // The refusals come in two kinds. InvalidDataError covers what the PEM text shows: no usable
  // block, more than one key, or an encrypted one. PlatformError covers a single block that was
  // picked but can't be imported under its label, or can't sign. A public key counts as a key
  // here, so beside a private one it makes two, and alone it is imported and fails only at
  // signing.
  const std::vector<Case> cases = {
      {"empty file", "", noKey, ""},
      {"no block", "just some text\n", noKey, ""},
      {"EC parameters only", KeyText("parameters.pem"), noKey, ""},
      {"the path of a key file", Key("sec1.pem"), noKey, ""},
      {"block without its end line", sec1.substr(0, sec1.find("-----END")), noKey, ""},
      {"traditional encrypted SEC1 with headers", KeyText("legacy-encrypted.pem"), noKey, ""},
      {"two private keys", sec1 + KeyText("pkcs8.pem"), multiple, ""},
      {"private and public key", sec1 + KeyText("public.pem"), multiple, ""},
      {"encrypted PKCS#8", KeyText("encrypted.pem"), encrypted, ""},
      {"public key only", KeyText("public.pem"), "", "can't sign: the key has no private part"},
      {"PKCS#8 of another algorithm", KeyText("ed25519.pem"), "",
       "can't import the key: the PKCS#8 private key is not an EC key (ED25519)"},
      {"SEC1 block holding no key", Block("EC PRIVATE KEY", {1, 2, 3, 4, 5}), "",
       "can't import the key: it isn't a valid SEC1 EC private key"},
      {"SEC1 label on a PKCS#8 key", Block("EC PRIVATE KEY", ReadWholeFile(Key("pkcs8.der"))), "",
       "can't import the key: it isn't a valid SEC1 EC private key"},
      {"PKCS#8 label on a SEC1 key", Block("PRIVATE KEY", ReadWholeFile(Key("sec1.der"))), "",
       "can't import the key: it isn't a valid PKCS#8 private key"},
      {"public-key label on a private key", Block("PUBLIC KEY", ReadWholeFile(Key("pkcs8.der"))), "",
       "can't import the key: it isn't a valid SubjectPublicKeyInfo public key"},
      {"SEC1 key with bytes after it", Block("EC PRIVATE KEY", sec1Der), "",
       "can't import the key: it isn't a valid SEC1 EC private key"},
      {"PKCS#8 key with bytes after it", Block("PRIVATE KEY", pkcs8Der), "",
       "can't import the key: it isn't a valid PKCS#8 private key"},
  };
  for (const Case& item : cases) {
    std::string path = work_.Write("key.pem", item.text);
    auto sign = [&] { Signing::Sign(AsBytes(kManifest), path); };
    // A case fills just one of the two messages, and the one filled decides which error type is
    // expected.
    if (!item.invalidData.empty())
      EXPECT_EQ(MessageOf<InvalidDataError>(sign), item.invalidData) << item.name;
    else
      EXPECT_EQ(MessageOf<PlatformError>(sign), item.platform) << item.name;
  }

  // A missing file and a folder given as the key file both raise FileError, and the message has to
  // name the path.
  std::string missing = work_ / "missing.pem";
  EXPECT_NE(MessageOf<FileError>([&] { Signing::Sign(AsBytes(kManifest), missing); }).find(missing),
            std::string::npos);
  EXPECT_NE(MessageOf<FileError>([&] { Signing::Sign(AsBytes(kManifest), work_.Path()); }).find(work_.Path()),
            std::string::npos);
}

TEST_F(SigningTest, P384KeySignsALongerTextThatLaunchersRefuse) {
  std::string signature = Signing::Sign(AsBytes(kManifest), Key("p384.pem"));
  // On P-384, r and s take 48 bytes each. 96 bytes are 32 full groups of three, so the text has
  // 128 characters and no padding.
  EXPECT_EQ(signature.size(), 128u);
  EXPECT_FALSE(Signing::Verify(AsBytes(kManifest), signature));
  EXPECT_TRUE(Signing::VerifyWith(AsBytes(kManifest), signature, KeyText("p384-public.pem")));

  std::string data = work_.Write("manifest", kManifest);
  std::string der = work_.Write("signature.der", DerFromFixed(Decoded(signature)));
  // The digest stays SHA-256 with the larger curve, as the openssl option shows; signing with
  // SHA-384 for this key would fail here.
  EXPECT_EQ(
      Shell("openssl dgst -sha256 -verify " + Key("p384-public.pem") + " -signature " + der + " " + data,
            work_ / "log"),
      0)
      << Text(work_ / "log");
}

TEST_F(SigningTest, VerifyingWithAKeyThatIsNotUsableRaises) {
  const std::string signature = Signing::Sign(AsBytes(kManifest), kDevPrivateKey);
  // A signature that doesn't match gives false, but a key that can't be used raises, so a caller
  // can tell a wrong key setup from a refused signature.
  EXPECT_EQ(MessageOf<PlatformError>(
                [&] { Signing::VerifyWith(AsBytes(kManifest), signature, KeyText("ed25519-public.pem")); }),
            "can't import the key: the SubjectPublicKeyInfo public key is not an EC key (ED25519)");
  EXPECT_EQ(MessageOf<InvalidDataError>([&] { Signing::VerifyWith(AsBytes(kManifest), signature, ""); }),
            "No supported key formats were found. Check that the input represents the contents of a "
            "PEM-encoded key file, not the path to such a file.");
}

// OpenSSL's tool as the other party, in both directions.
TEST_F(SigningTest, OpenSslVerifiesOurSignatures) {
  std::string data = work_.Write("manifest", kManifest);
  std::string log = work_ / "log";
  // openssl reads ECDSA signatures as DER, while ours are r and s side by side, so each is
  // converted before it is written. The tool's exit status is the answer, 0 meaning verified.
  auto opensslVerifies = [&](const std::string& signature, const std::string& publicKey) {
    std::string der = work_.Write("signature.der", DerFromFixed(Decoded(signature)));
    return Shell("openssl dgst -sha256 -verify " + publicKey + " -signature " + der + " " + data, log) == 0;
  };
  EXPECT_TRUE(opensslVerifies(Signing::Sign(AsBytes(kManifest), kDevPrivateKey), kDevPublicKey)) << Text(log);
  EXPECT_TRUE(opensslVerifies(Signing::Sign(AsBytes(kManifest), Key("pkcs8.pem")), Key("public.pem")))
      << Text(log);
  // The signature covers one blank more than the file holds. This shows that the exit status
  // reports a mismatch too, and that the two checks above could have failed.
  EXPECT_FALSE(opensslVerifies(Signing::Sign(AsBytes(kManifest + " "), kDevPrivateKey), kDevPublicKey));

  // r and s are padded to 32 bytes each: a signature where one of them is
  // shorter still has 64 bytes and still verifies on both sides.
  std::string padded;
  // Signs until r or s starts with a zero byte, at index 0 or 32. Each does so about once in 256
  // times, so one signature in about 128 will do, and 5000 attempts practically can't all miss. It
  // works only because signatures of the same bytes differ from one call to the next.
  for (int attempt = 0; attempt < 5000 && padded.empty(); ++attempt) {
    std::string signature = Signing::Sign(AsBytes(kManifest), Key("sec1.pem"));
    // The length is asserted before the bytes at 0 and 32 are read, so a short signature ends the
    // test and isn't indexed out of range.
    ASSERT_EQ(signature.size(), 88u);
    ASSERT_TRUE(Signing::VerifyWith(AsBytes(kManifest), signature, KeyText("public.pem")));
    Bytes raw = Decoded(signature);
    if (raw[0] == 0 || raw[32] == 0) padded = signature;
  }
  ASSERT_FALSE(padded.empty());
  EXPECT_TRUE(opensslVerifies(padded, Key("public.pem"))) << Text(log);
}

TEST_F(SigningTest, WeVerifyOpenSslSignatures) {
  std::string data = work_.Write("manifest", kManifest);
  std::string log = work_ / "log";
  // openssl picks new r and s values each time, so the rounds try three different signatures of
  // the same file.
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(Shell("openssl dgst -sha256 -sign " + kDevPrivateKey + " -out " + (work_ / "signature.der") +
                        " " + data,
                    log),
              0)
        << Text(log);
    Bytes der = ReadWholeFile(work_ / "signature.der");
    // The DER form must be refused even though it holds a good signature. Only after FixedFromDer
    // brings both numbers to 32 bytes is it accepted.
    EXPECT_FALSE(Signing::Verify(AsBytes(kManifest), EncodeBase64(der)));
    std::string fixed = EncodeBase64(FixedFromDer(der, 32));
    EXPECT_TRUE(Signing::Verify(AsBytes(kManifest), fixed));
    EXPECT_FALSE(Signing::Verify(AsBytes(kManifest + "\n"), fixed));
  }
}

TEST_F(SigningTest, CallsRunOnSeveralThreadsAtOnce) {
  std::vector<std::thread> threads;
  // Sized before the threads start, and each thread adds to its own element only, so no lock is
  // needed. The elements are int because vector<bool> packs its values into shared words, where
  // such writes would collide.
  std::vector<int> verified(8, 0);
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it while threads run. verified is
    // captured by reference and outlives them, since they are joined below.
    threads.emplace_back([&verified, t] {
      // Each thread signs different bytes, so a signature or digest mixed up between threads would
      // fail to verify and lower that thread's count.
      std::string data = kManifest + std::to_string(t);
      for (int i = 0; i < 20; ++i)
        verified[t] += Signing::Verify(AsBytes(data), Signing::Sign(AsBytes(data), kDevPrivateKey)) ? 1 : 0;
    });
  }
  // Joining comes before the comparison, which would otherwise read counts that are still being
  // written. All eight must reach 20.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(verified, std::vector<int>(8, 20));
}

}  // namespace
}  // namespace Tessaroy::Launcher
