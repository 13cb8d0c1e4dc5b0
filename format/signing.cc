#include "format/signing.h"

#include <optional>
#include <vector>

#include "format/base64.h"
#include "format/pem.h"
#include "platform/ecdsa.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/sha256.h"

namespace Tessaroy::Launcher {
namespace {

// What a key file's blocks may hold. Every other label is passed over.
std::optional<EcdsaKeyKind> KindOfLabel(const std::string& label) {
  if (label == "EC PRIVATE KEY") return EcdsaKeyKind::Sec1PrivateKey;
  if (label == "PRIVATE KEY") return EcdsaKeyKind::Pkcs8PrivateKey;
  if (label == "PUBLIC KEY") return EcdsaKeyKind::PublicKey;
  return std::nullopt;
}

// The one importable key of a PEM text.
EcdsaKey ImportOneKey(std::string_view text) {
  const PemBlock* found = nullptr;
  EcdsaKeyKind kind{};
  const std::vector<PemBlock> blocks = ReadPemBlocks(text);
  for (const PemBlock& block : blocks) {
    if (block.Label == "ENCRYPTED PRIVATE KEY")
      throw InvalidDataError("An encrypted key was found, but no password was provided.");
    std::optional<EcdsaKeyKind> blockKind = KindOfLabel(block.Label);
    if (!blockKind) continue;
    if (found != nullptr)
      throw InvalidDataError("The input contains multiple keys, but only one key can be imported.");
    found = &block;
    kind = *blockKind;
  }
  if (found == nullptr)
    throw InvalidDataError(
        "No supported key formats were found. Check that the input represents the contents of a "
        "PEM-encoded key file, not the path to such a file.");
  return EcdsaKey::Import(kind, found->Contents);
}

std::string_view WithoutByteOrderMark(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

}  // namespace

std::string Signing::Sign(ByteView data, const std::string& keyPath) {
  return Sign(data, ReadSigningKey(keyPath));
}

EcdsaKey Signing::ReadSigningKey(const std::string& keyPath) {
  const Bytes file = ReadWholeFile(keyPath);
  std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
  EcdsaKey key = ImportOneKey(WithoutByteOrderMark(text));
  // A key that can't sign fails here, as it would later.
  key.SignDigest(Sha256Of({}));
  return key;
}

std::string Signing::Sign(ByteView data, const EcdsaKey& key) {
  return EncodeBase64(key.SignDigest(Sha256Of(data)));
}

bool Signing::Verify(ByteView data, std::string_view signatureText) {
  return VerifyWith(data, signatureText, ReleasePublicKey);
}

bool Signing::VerifyWith(ByteView data, std::string_view signatureText, std::string_view publicKeyPem) {
  // The key is imported first: a key that can't be used is our fault, not the signature's.
  EcdsaKey key = ImportOneKey(publicKeyPem);
  std::optional<Bytes> signature = DecodeBase64(signatureText);
  if (!signature) return false;
  return key.VerifyDigest(Sha256Of(data), *signature);
}

}  // namespace Tessaroy::Launcher
