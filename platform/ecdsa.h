#pragma once

#include <cstddef>
#include <memory>

#include "platform/bytes.h"
#include "platform/sha256.h"

namespace Tessaroy::Launcher {

// How the DER bytes of a key are laid out.
enum class EcdsaKeyKind {
  Sec1PrivateKey,   // an EC private key on its own (RFC 5915)
  Pkcs8PrivateKey,  // an unencrypted PKCS#8 PrivateKeyInfo (RFC 5208) that must hold an EC key
  PublicKey,        // a SubjectPublicKeyInfo that must hold an EC key
};

// "SEC1 EC private key", "PKCS#8 private key" or "SubjectPublicKeyInfo public
// key", for the messages of a refused import on every platform.
const char* DescriptionOf(EcdsaKeyKind kind);

// One ECDSA key on any named curve, owned by the object and released with it.
// Signatures are in the fixed-size r||s form: r then s, each big-endian and
// padded to the curve's size: 64 bytes in all on P-256, 96 on P-384, 132 on P-521.
// A key may be used from several threads at once; it has no mutable state.
class EcdsaKey {
 public:
  // Raises PlatformError when the bytes are not a valid key of that kind, or
  // when the key is not an EC key.
  static EcdsaKey Import(EcdsaKeyKind kind, ByteView der);

  ~EcdsaKey();
  EcdsaKey(EcdsaKey&&) noexcept;
  EcdsaKey& operator=(EcdsaKey&&) noexcept;
  EcdsaKey(const EcdsaKey&) = delete;
  EcdsaKey& operator=(const EcdsaKey&) = delete;

  bool HasPrivatePart() const;
  // Length of a signature by this key: twice the curve's size in bytes.
  std::size_t SignatureSize() const;
  // Signs a SHA-256 digest. Raises PlatformError when the key has no private
  // part or the signing fails.
  Bytes SignDigest(const Sha256Digest& digest) const;
  // True when `signature` is a valid r||s signature of the digest. A
  // signature of the wrong length or one the key refuses gives false; only a
  // failure of the cryptography itself raises PlatformError.
  bool VerifyDigest(const Sha256Digest& digest, ByteView signature) const;

 private:
  struct Handle;
  explicit EcdsaKey(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

}  // namespace Tessaroy::Launcher
