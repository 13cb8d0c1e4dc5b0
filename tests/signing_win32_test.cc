// Signatures traded between CNG and OpenSSL. OpenSSL's tool runs on the build
// machine: before this program it makes the key files and signatures in the
// folder named by TESSAROY_CROSS_CHECK; after it, it checks the signatures
// that this program leaves there ("cng-<key>.sig").

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "format/base64.h"
#include "format/signing.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "tests/support/der_signature.h"

namespace Tessaroy::Launcher {
namespace {

using Testing::FixedFromDer;

// Wine's CNG (as of Wine 8) imports no P-384 private key; Windows does.
bool UnderWine() { return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

std::string Text(const std::string& path) {
  Bytes bytes = ReadWholeFile(path);
  return std::string(bytes.begin(), bytes.end());
}

class SigningCrossCheck : public testing::Test {
 protected:
  void SetUp() override {
    const char* folder = std::getenv("TESSAROY_CROSS_CHECK");
    if (folder == nullptr)
      GTEST_SKIP() << "needs the files that OpenSSL's tool makes first (TESSAROY_CROSS_CHECK)";
    folder_ = folder;
    manifest_ = ReadWholeFile(File("manifest"));
  }

  std::string File(const std::string& name) const { return JoinPath(folder_, name); }
  std::string Key(const std::string& name) const { return Text(File(name)); }

  template <class E>
  static std::string MessageOf(const std::function<void()>& call) {
    try {
      call();
    } catch (const E& error) {
      return error.what();
    } catch (const std::exception& error) {
      return std::string("wrong kind of error: ") + error.what();
    }
    return "no error";
  }

  std::string folder_;
  Bytes manifest_;
};

TEST_F(SigningCrossCheck, OpenSslKeysSignThroughCng) {
  struct Case {
    std::string key, publicKey, saveAs;
    std::size_t length;
  };
  const std::string dev = TESSAROY_SOURCE_DIR "/keys/dev-release-private.pem";
  for (const Case& item :
       {Case{File("sec1.pem"), Key("public.pem"), "sec1", 88},
        Case{File("pkcs8.pem"), Key("public.pem"), "pkcs8", 88},
        Case{File("with-parameters.pem"), Key("with-parameters-public.pem"), "with-parameters", 88},
        Case{dev, std::string(ReleasePublicKey), "dev", 88},
        Case{File("p384.pem"), Key("p384-public.pem"), "p384", 128}}) {
    if (item.saveAs == "p384" && UnderWine()) {
      WriteWholeFile(File("cng-p384.skipped"), AsBytes("Wine's CNG imports no P-384 private key"));
      continue;
    }
    std::string signature = Signing::Sign(manifest_, item.key);
    EXPECT_EQ(signature.size(), item.length) << item.saveAs;
    EXPECT_TRUE(Signing::VerifyWith(manifest_, signature, item.publicKey)) << item.saveAs;
    EXPECT_EQ(Signing::Verify(manifest_, signature), item.saveAs == "dev") << item.saveAs;
    WriteWholeFile(File("cng-" + item.saveAs + ".sig"), AsBytes(signature));
  }
}

TEST_F(SigningCrossCheck, ShortRAndSArePaddedToTheirFullSize) {
  // About one signature in 128 has an r or s below 2^248.
  std::string padded;
  for (int attempt = 0; attempt < 5000 && padded.empty(); ++attempt) {
    std::string signature = Signing::Sign(manifest_, File("sec1.pem"));
    ASSERT_EQ(signature.size(), 88u);
    Bytes raw = *DecodeBase64(signature);
    if (raw[0] == 0 || raw[32] == 0) padded = signature;
  }
  ASSERT_FALSE(padded.empty());
  EXPECT_TRUE(Signing::VerifyWith(manifest_, padded, Key("public.pem")));
  WriteWholeFile(File("cng-padded.sig"), AsBytes(padded));
}

TEST_F(SigningCrossCheck, OpenSslSignaturesVerifyThroughCng) {
  Bytes changed = manifest_;
  changed.push_back('\n');
  struct Case {
    std::string signature, publicKey;
    std::size_t half;
    bool release;
  };
  for (const Case& item : {Case{"openssl-sec1.der", Key("public.pem"), 32, false},
                           Case{"openssl-dev.der", std::string(ReleasePublicKey), 32, true},
                           Case{"openssl-p384.der", Key("p384-public.pem"), 48, false}}) {
    Bytes der = ReadWholeFile(File(item.signature));
    std::string fixed = EncodeBase64(FixedFromDer(der, item.half));
    EXPECT_TRUE(Signing::VerifyWith(manifest_, fixed, item.publicKey)) << item.signature;
    EXPECT_FALSE(Signing::VerifyWith(changed, fixed, item.publicKey)) << item.signature;
    // The ASN.1 form as it stands is not a signature text we accept.
    EXPECT_FALSE(Signing::VerifyWith(manifest_, EncodeBase64(der), item.publicKey)) << item.signature;
    EXPECT_EQ(Signing::Verify(manifest_, fixed), item.release) << item.signature;
  }
}

TEST_F(SigningCrossCheck, KeysThatCngDoesNotSignWith) {
  EXPECT_EQ(MessageOf<PlatformError>([&] { Signing::Sign(manifest_, File("public.pem")); }),
            "can't sign: the key has no private part");
  EXPECT_EQ(MessageOf<PlatformError>([&] { Signing::Sign(manifest_, File("ed25519.pem")); }),
            "can't import the key: the PKCS#8 private key is not an EC key (ED25519)");
  const std::string signature = Signing::Sign(manifest_, File("sec1.pem"));
  EXPECT_EQ(
      MessageOf<PlatformError>([&] { Signing::VerifyWith(manifest_, signature, Key("ed25519-public.pem")); }),
      "can't import the key: the SubjectPublicKeyInfo public key is not an EC key (ED25519)");
  // A SEC1 block around bytes that are no key, and a PKCS#8 label on a SEC1 key.
  std::string sec1 = Key("sec1.pem");
  std::string body = sec1.substr(sec1.find('\n'), sec1.find("-----END") - sec1.find('\n'));
  for (const auto& [text, message] : std::vector<std::pair<std::string, std::string>>{
           {"-----BEGIN EC PRIVATE KEY-----\nAAECAwQF\n-----END EC PRIVATE KEY-----\n",
            "can't import the key: it isn't a valid SEC1 EC private key"},
           {"-----BEGIN PRIVATE KEY-----" + body + "-----END PRIVATE KEY-----\n",
            "can't import the key: it isn't a valid PKCS#8 private key"}}) {
    WriteWholeFile(File("bad.pem"), AsBytes(text));
    EXPECT_EQ(MessageOf<PlatformError>([&] { Signing::Sign(manifest_, File("bad.pem")); }), message);
  }
}

TEST_F(SigningCrossCheck, CngKeysServeSeveralThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::vector<int> verified(6, 0);
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      Bytes data = manifest_;
      data.push_back(static_cast<std::uint8_t>('0' + t));
      for (int i = 0; i < 10; ++i)
        verified[t] += Signing::VerifyWith(data, Signing::Sign(data, File("pkcs8.pem")), Key("public.pem"));
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(verified, std::vector<int>(6, 10));
}

}  // namespace
}  // namespace Tessaroy::Launcher
