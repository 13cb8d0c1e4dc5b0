#include <windows.h>
// bcrypt.h needs the types of windows.h first.
#include <bcrypt.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>

#include "platform/ecdsa.h"
#include "platform/errors.h"

namespace Tessaroy::Launcher {
namespace {

// A strict reader of the DER subset that keys use: definite lengths only.
class DerReader {
 public:
  explicit DerReader(ByteView data) : data_(data) {}

  bool AtEnd() const { return at_ == data_.size(); }
  std::optional<std::uint8_t> PeekTag() const {
    return at_ < data_.size() ? std::optional<std::uint8_t>(data_[at_]) : std::nullopt;
  }

  // The contents of the next element, which must carry `tag`.
  std::optional<ByteView> Read(std::uint8_t tag) {
    if (at_ + 2 > data_.size() || data_[at_] != tag) return std::nullopt;
    std::size_t at = at_ + 1;
    std::size_t length = data_[at++];
    if (length & 0x80) {
      std::size_t octets = length & 0x7f;
      // Long forms must be needed and minimal, as DER asks.
      if (octets == 0 || octets > 4 || at + octets > data_.size() || data_[at] == 0) return std::nullopt;
      length = 0;
      for (std::size_t i = 0; i < octets; ++i) length = (length << 8) | data_[at++];
      if (length < 0x80) return std::nullopt;
    }
    if (length > data_.size() - at) return std::nullopt;
    at_ = at + length;
    return data_.subspan(at, length);
  }

 private:
  ByteView data_;
  std::size_t at_ = 0;
};

constexpr std::uint8_t kInteger = 0x02, kBitString = 0x03, kOctetString = 0x04, kOid = 0x06, kSequence = 0x30,
                       kContext0 = 0xa0, kContext1 = 0xa1;

bool Same(ByteView a, std::initializer_list<std::uint8_t> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// id-ecPublicKey, 1.2.840.10045.2.1
constexpr std::initializer_list<std::uint8_t> kEcPublicKey = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};

// The curves that CNG signs with, by their object identifiers.
struct Curve {
  std::initializer_list<std::uint8_t> Oid;
  const wchar_t* Algorithm;
  ULONG PublicMagic;
  ULONG PrivateMagic;
  std::size_t Size;
};

const Curve kCurves[] = {
    {{0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07},  // prime256v1
     BCRYPT_ECDSA_P256_ALGORITHM,
     BCRYPT_ECDSA_PUBLIC_P256_MAGIC,
     BCRYPT_ECDSA_PRIVATE_P256_MAGIC,
     32},
    {{0x2b, 0x81, 0x04, 0x00, 0x22},  // secp384r1
     BCRYPT_ECDSA_P384_ALGORITHM,
     BCRYPT_ECDSA_PUBLIC_P384_MAGIC,
     BCRYPT_ECDSA_PRIVATE_P384_MAGIC,
     48},
    {{0x2b, 0x81, 0x04, 0x00, 0x23},  // secp521r1
     BCRYPT_ECDSA_P521_ALGORITHM,
     BCRYPT_ECDSA_PUBLIC_P521_MAGIC,
     BCRYPT_ECDSA_PRIVATE_P521_MAGIC,
     66},
};

// The names that OpenSSL gives the other key types a file may hold.
struct KeyTypeName {
  std::initializer_list<std::uint8_t> Oid;
  const char* Name;
};

const KeyTypeName kOtherKeyTypes[] = {
    {{0x2b, 0x65, 0x70}, "ED25519"},
    {{0x2b, 0x65, 0x71}, "ED448"},
    {{0x2b, 0x65, 0x6e}, "X25519"},
    {{0x2b, 0x65, 0x6f}, "X448"},
    {{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01}, "RSA"},
    {{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0a}, "RSA-PSS"},
    {{0x2a, 0x86, 0x48, 0xce, 0x38, 0x04, 0x01}, "DSA"},
    {{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x03, 0x01}, "DH"},
};

// What the DER of a key says, ready to be laid out as a CNG blob.
struct KeyParts {
  const Curve* Curve = nullptr;
  Bytes Point;    // 0x04 || X || Y
  Bytes Private;  // d, empty for a public key
};

class ImportFailure {
 public:
  explicit ImportFailure(std::string why) : Why(std::move(why)) {}
  std::string Why;
};

const Curve* CurveOf(ByteView oid) {
  for (const Curve& curve : kCurves)
    if (Same(oid, curve.Oid)) return &curve;
  throw ImportFailure("its curve isn't one of P-256, P-384 and P-521");
}

// The AlgorithmIdentifier of an EC key: id-ecPublicKey with a named curve.
const Curve* ReadAlgorithm(DerReader& outer, EcdsaKeyKind kind) {
  auto algorithm = outer.Read(kSequence);
  if (!algorithm) throw ImportFailure("");
  DerReader reader(*algorithm);
  auto type = reader.Read(kOid);
  if (!type) throw ImportFailure("");
  if (!Same(*type, kEcPublicKey)) {
    std::string message =
        std::string("can't import the key: the ") + DescriptionOf(kind) + " is not an EC key";
    for (const KeyTypeName& other : kOtherKeyTypes)
      if (Same(*type, other.Oid)) message += std::string(" (") + other.Name + ")";
    throw PlatformError(message);
  }
  auto curve = reader.Read(kOid);
  if (!curve) throw ImportFailure("its curve is not given by name");
  if (!reader.AtEnd()) throw ImportFailure("");
  return CurveOf(*curve);
}

Bytes PointOf(ByteView bits, const Curve& curve) {
  // A BIT STRING with no unused bits around an uncompressed point.
  if (bits.empty() || bits[0] != 0) throw ImportFailure("");
  ByteView point = bits.subspan(1);
  if (!point.empty() && (point[0] == 0x02 || point[0] == 0x03))
    throw ImportFailure("its public point is compressed, which CNG cannot import");
  if (point.size() != 1 + 2 * curve.Size || point[0] != 0x04) throw ImportFailure("");
  return Bytes(point.begin(), point.end());
}

// RFC 5915. `known` is the curve that an enclosing PKCS#8 already named.
KeyParts ReadSec1(ByteView der, const Curve* known) {
  DerReader outer(der);
  auto body = outer.Read(kSequence);
  if (!body || !outer.AtEnd()) throw ImportFailure("");
  DerReader reader(*body);
  auto version = reader.Read(kInteger);
  if (!version || !Same(*version, {0x01})) throw ImportFailure("");
  auto secret = reader.Read(kOctetString);
  if (!secret) throw ImportFailure("");
  KeyParts parts;
  parts.Curve = known;
  if (reader.PeekTag() == kContext0) {
    DerReader parameters(*reader.Read(kContext0));
    auto oid = parameters.Read(kOid);
    if (!oid || !parameters.AtEnd()) throw ImportFailure("its curve is not given by name");
    const Curve* named = CurveOf(*oid);
    if (known != nullptr && named != known) throw ImportFailure("");
    parts.Curve = named;
  }
  if (parts.Curve == nullptr) throw ImportFailure("");
  if (reader.PeekTag() == kContext1) {
    DerReader publicKey(*reader.Read(kContext1));
    auto bits = publicKey.Read(kBitString);
    if (!bits || !publicKey.AtEnd()) throw ImportFailure("");
    parts.Point = PointOf(*bits, *parts.Curve);
  }
  if (!reader.AtEnd()) throw ImportFailure("");
  // CNG needs the public point beside the secret; computing it is not ours to do.
  if (parts.Point.empty()) throw ImportFailure("it holds no public key");
  // d is a fixed-size octet string; be lenient about its leading zeros only.
  ByteView d = *secret;
  while (d.size() > parts.Curve->Size && d[0] == 0) d = d.subspan(1);
  if (d.empty() || d.size() > parts.Curve->Size) throw ImportFailure("");
  parts.Private.assign(parts.Curve->Size - d.size(), 0);
  parts.Private.insert(parts.Private.end(), d.begin(), d.end());
  return parts;
}

// RFC 5208 (and the version 2 form of RFC 5958).
KeyParts ReadPkcs8(ByteView der) {
  DerReader outer(der);
  auto body = outer.Read(kSequence);
  if (!body || !outer.AtEnd()) throw ImportFailure("");
  DerReader reader(*body);
  auto version = reader.Read(kInteger);
  if (!version || !(Same(*version, {0x00}) || Same(*version, {0x01}))) throw ImportFailure("");
  const Curve* curve = ReadAlgorithm(reader, EcdsaKeyKind::Pkcs8PrivateKey);
  auto inner = reader.Read(kOctetString);
  if (!inner) throw ImportFailure("");
  // Attributes and a public key may follow; neither is needed.
  if (reader.PeekTag() == kContext0) reader.Read(kContext0);
  if (reader.PeekTag() == 0x81) reader.Read(0x81);
  if (!reader.AtEnd()) throw ImportFailure("");
  return ReadSec1(*inner, curve);
}

KeyParts ReadPublicKey(ByteView der) {
  DerReader outer(der);
  auto body = outer.Read(kSequence);
  if (!body || !outer.AtEnd()) throw ImportFailure("");
  DerReader reader(*body);
  KeyParts parts;
  parts.Curve = ReadAlgorithm(reader, EcdsaKeyKind::PublicKey);
  auto bits = reader.Read(kBitString);
  if (!bits || !reader.AtEnd()) throw ImportFailure("");
  parts.Point = PointOf(*bits, *parts.Curve);
  return parts;
}

// One provider per curve, opened once; CNG lets providers serve all threads.
BCRYPT_ALG_HANDLE ProviderOf(const Curve& curve) {
  static const auto providers = [] {
    std::array<BCRYPT_ALG_HANDLE, std::size(kCurves)> handles{};
    for (std::size_t i = 0; i < handles.size(); ++i)
      if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&handles[i], kCurves[i].Algorithm, nullptr, 0)))
        handles[i] = nullptr;
    return handles;
  }();
  BCRYPT_ALG_HANDLE provider = providers[static_cast<std::size_t>(&curve - kCurves)];
  if (provider == nullptr) throw PlatformError("ECDSA is not available");
  return provider;
}

}  // namespace

struct EcdsaKey::Handle {
  struct KeyDeleter {
    void operator()(void* key) const { ::BCryptDestroyKey(key); }
  };
  std::unique_ptr<void, KeyDeleter> key;
  bool hasPrivatePart = false;
  std::size_t fieldSize = 0;
};

EcdsaKey::EcdsaKey(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
EcdsaKey::~EcdsaKey() = default;
EcdsaKey::EcdsaKey(EcdsaKey&&) noexcept = default;
EcdsaKey& EcdsaKey::operator=(EcdsaKey&&) noexcept = default;

EcdsaKey EcdsaKey::Import(EcdsaKeyKind kind, ByteView der) {
  KeyParts parts;
  try {
    switch (kind) {
      case EcdsaKeyKind::Sec1PrivateKey:
        parts = ReadSec1(der, nullptr);
        break;
      case EcdsaKeyKind::Pkcs8PrivateKey:
        parts = ReadPkcs8(der);
        break;
      case EcdsaKeyKind::PublicKey:
        parts = ReadPublicKey(der);
        break;
    }
  } catch (const ImportFailure& failure) {
    std::string message = std::string("can't import the key: it isn't a valid ") + DescriptionOf(kind);
    throw PlatformError(failure.Why.empty() ? message : message + " (" + failure.Why + ")");
  }

  // BCRYPT_ECCKEY_BLOB, then X and Y, then d for a private key.
  const Curve& curve = *parts.Curve;
  const bool isPrivate = !parts.Private.empty();
  Bytes blob(sizeof(BCRYPT_ECCKEY_BLOB));
  BCRYPT_ECCKEY_BLOB header{isPrivate ? curve.PrivateMagic : curve.PublicMagic,
                            static_cast<ULONG>(curve.Size)};
  std::memcpy(blob.data(), &header, sizeof header);
  blob.insert(blob.end(), parts.Point.begin() + 1, parts.Point.end());
  blob.insert(blob.end(), parts.Private.begin(), parts.Private.end());

  BCRYPT_KEY_HANDLE key = nullptr;
  NTSTATUS status = ::BCryptImportKeyPair(ProviderOf(curve), nullptr,
                                          isPrivate ? BCRYPT_ECCPRIVATE_BLOB : BCRYPT_ECCPUBLIC_BLOB, &key,
                                          blob.data(), static_cast<ULONG>(blob.size()), 0);
  SecureZeroMemory(blob.data(), blob.size());
  SecureZeroMemory(parts.Private.data(), parts.Private.size());
  if (!BCRYPT_SUCCESS(status))
    throw PlatformError(std::string("can't import the key: it isn't a valid ") + DescriptionOf(kind) +
                        " (the system refused it)");
  auto handle = std::make_unique<Handle>();
  handle->key.reset(key);
  handle->hasPrivatePart = isPrivate;
  handle->fieldSize = curve.Size;
  return EcdsaKey(std::move(handle));
}

Bytes EcdsaKey::SignDigest(const Sha256Digest& digest) const {
  if (!handle_->hasPrivatePart) throw PlatformError("can't sign: the key has no private part");
  // The size comes from the curve: asking CNG for it is not reliable everywhere.
  Bytes signature(2 * handle_->fieldSize);
  ULONG written = 0;
  NTSTATUS status = ::BCryptSignHash(handle_->key.get(), nullptr, const_cast<PUCHAR>(digest.data()),
                                     static_cast<ULONG>(digest.size()), signature.data(),
                                     static_cast<ULONG>(signature.size()), &written, 0);
  if (!BCRYPT_SUCCESS(status) || written != signature.size()) throw PlatformError("ECDSA signing failed");
  return signature;
}

bool EcdsaKey::VerifyDigest(const Sha256Digest& digest, ByteView signature) const {
  if (signature.size() != 2 * handle_->fieldSize) return false;
  NTSTATUS status = ::BCryptVerifySignature(
      handle_->key.get(), nullptr, const_cast<PUCHAR>(digest.data()), static_cast<ULONG>(digest.size()),
      const_cast<PUCHAR>(signature.data()), static_cast<ULONG>(signature.size()), 0);
  if (BCRYPT_SUCCESS(status)) return true;
  // A signature that doesn't match, or whose r or s lies outside the curve's range.
  constexpr NTSTATUS kInvalidSignature = static_cast<NTSTATUS>(0xC000A000L);
  constexpr NTSTATUS kInvalidParameter = static_cast<NTSTATUS>(0xC000000DL);
  if (status == kInvalidSignature || status == kInvalidParameter) return false;
  throw PlatformError("ECDSA verification failed");
}

}  // namespace Tessaroy::Launcher
