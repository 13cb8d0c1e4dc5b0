/*
 * Imports EC keys from DER, then signs and verifies SHA-256 digests with them through OpenSSL's
 * EVP interface. Import picks a decoder by kind, checks the type of the decoded key and records in
 * the Handle whether it has a private part and how wide r and s are. SignDigest and VerifyDigest
 * use that width to convert between OpenSSL's DER signatures and the fixed-size form. Owning
 * pointers hold the OpenSSL objects, so a throw part-way still releases them.
 */
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

#include "platform/ecdsa.h"
#include "platform/errors.h"

namespace Tessaroy::Launcher {
namespace {

// The release function is part of the type, so a pointer needs no function stored or passed at run
// time.
template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* pointer) const {
    Free(pointer);
  }
};

using PkeyPointer = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using PkeyContextPointer = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using DecoderPointer = std::unique_ptr<OSSL_DECODER_CTX, Deleter<OSSL_DECODER_CTX_free>>;
using SignaturePointer = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG_free>>;
using BignumPointer = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using Pkcs8Pointer = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO_free>>;

// OPENSSL_free is a macro and can't be a template argument, hence this function.
void FreeOpenSslBytes(unsigned char* bytes) { OPENSSL_free(bytes); }
using OpenSslBytesPointer = std::unique_ptr<unsigned char, Deleter<FreeOpenSslBytes>>;

// OpenSSL's reason for the latest failure of this thread, which is then
// forgotten so that it cannot leak into a later message.
std::string TakeOpenSslReason() {
  // Some codes have no reason text; they give an empty string, and ThrowOpenSslError then leaves
  // out the parentheses.
  unsigned long code = ERR_peek_last_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  std::string text = reason != nullptr ? reason : "";
  ERR_clear_error();
  return text;
}

[[noreturn]] void ThrowOpenSslError(const std::string& message) {
  std::string reason = TakeOpenSslReason();
  throw PlatformError(reason.empty() ? message : message + " (" + reason + ")");
}

// The outline of an ECPrivateKey: a SEQUENCE that fills the bytes, opening
// with the version INTEGER 1 and then the private key as an OCTET STRING.
// OpenSSL's decoders take a PKCS#8 structure here too, so the outline is
// checked first.
bool HasSec1Outline(ByteView der) {
  const unsigned char* cursor = der.data();
  const unsigned char* const end = der.data() + der.size();
  long length = 0;
  int tag = 0;
  int tagClass = 0;
  // Reads one header and leaves the cursor at its contents. 0x80 in the flags marks a malformed
  // header. After success the contents lie within the bytes, so callers may add length to the
  // cursor.
  auto next = [&](int wantedTag) {
    int flags = ASN1_get_object(&cursor, &length, &tag, &tagClass, end - cursor);
    return (flags & 0x80) == 0 && tag == wantedTag && tagClass == V_ASN1_UNIVERSAL && length <= end - cursor;
  };
  // The cursor enters the SEQUENCE but must be moved past the INTEGER's contents. For 30 03 02 01
  // 01 the contents start at 2 and 2 + 3 = 5 is the end, the version is 1, and the missing OCTET
  // STRING then gives false.
  if (!next(V_ASN1_SEQUENCE) || cursor + length != end) return false;
  if (!next(V_ASN1_INTEGER) || length != 1 || *cursor != 1) return false;
  cursor += length;
  return next(V_ASN1_OCTET_STRING);
}

// Null means that the bytes were refused; a missing decoder throws, as it says nothing about the
// key.
PkeyPointer DecodeSec1(ByteView der) {
  if (!HasSec1Outline(der)) return nullptr;
  EVP_PKEY* decoded = nullptr;
  DecoderPointer decoder(OSSL_DECODER_CTX_new_for_pkey(&decoded, "DER", "type-specific", "EC",
                                                       EVP_PKEY_KEYPAIR, nullptr, nullptr));
  if (!decoder || OSSL_DECODER_CTX_get_num_decoders(decoder.get()) == 0)
    ThrowOpenSslError("can't import the key: OpenSSL has no decoder for EC private keys");
  const unsigned char* data = der.data();
  std::size_t left = der.size();
  int result = OSSL_DECODER_from_data(decoder.get(), &data, &left);
  // Owned before the checks, so that a key followed by surplus bytes is freed when null is
  // returned.
  PkeyPointer key(decoded);
  return result == 1 && left == 0 ? std::move(key) : nullptr;
}

PkeyPointer DecodePkcs8(ByteView der) {
  const unsigned char* cursor = der.data();
  Pkcs8Pointer info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(der.size())));
  // Parsing moves the cursor past the structure; stopping short of the end means trailing bytes,
  // which are refused.
  if (!info || cursor != der.data() + der.size()) return nullptr;
  return PkeyPointer(EVP_PKCS82PKEY(info.get()));
}

PkeyPointer DecodePublicKey(ByteView der) {
  const unsigned char* cursor = der.data();
  PkeyPointer key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size())));
  if (!key || cursor != der.data() + der.size()) return nullptr;
  return key;
}

}  // namespace

// Filled once by Import and only read afterwards; fieldSize is the byte length of r and of s
// alone.
struct EcdsaKey::Handle {
  PkeyPointer key;
  bool hasPrivatePart = false;
  std::size_t fieldSize = 0;
};

EcdsaKey::EcdsaKey(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
// The destructor and the moves are defined here because unique_ptr needs the complete Handle to
// delete it.
EcdsaKey::~EcdsaKey() = default;
// A moved-from key has a null handle_, which the other methods dereference unchecked: only destroy
// it or assign to it.
EcdsaKey::EcdsaKey(EcdsaKey&&) noexcept = default;
EcdsaKey& EcdsaKey::operator=(EcdsaKey&&) noexcept = default;

EcdsaKey EcdsaKey::Import(EcdsaKeyKind kind, ByteView der) {
  const std::string description = DescriptionOf(kind);
  PkeyPointer key = kind == EcdsaKeyKind::Sec1PrivateKey    ? DecodeSec1(der)
                    : kind == EcdsaKeyKind::Pkcs8PrivateKey ? DecodePkcs8(der)
                                                            : DecodePublicKey(der);
  // OpenSSL's reasons say no more than that the bytes were refused.
  ERR_clear_error();
  if (!key) throw PlatformError("can't import the key: it isn't a valid " + description);
  // PKCS#8 and SubjectPublicKeyInfo can also carry other key types, such as RSA, which decode
  // without error and are refused here.
  if (!EVP_PKEY_is_a(key.get(), "EC")) {
    const char* type = EVP_PKEY_get0_type_name(key.get());
    throw PlatformError("can't import the key: the " + description + " is not an EC key (" +
                        (type != nullptr ? type : "unknown type") + ")");
  }

  auto handle = std::make_unique<Handle>();
  // Null makes OpenSSL allocate the number. Only its presence matters, so the copy of the secret
  // is wiped and freed at once.
  BIGNUM* privatePart = nullptr;
  handle->hasPrivatePart = EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &privatePart) == 1;
  BN_clear_free(privatePart);
  ERR_clear_error();  // a public key reports the missing parameter as an error
  // r and s are reduced modulo the group order, whose size equals the field's
  // on every named curve that ECDSA is used with.
  int bits = EVP_PKEY_get_bits(key.get());
  if (bits <= 0) ThrowOpenSslError("can't import the key: its curve size is unknown");
  // Rounds up to whole bytes: 256 bits give 263 / 8 = 32, and 521 bits give 528 / 8 = 66.
  handle->fieldSize = (static_cast<std::size_t>(bits) + 7) / 8;
  handle->key = std::move(key);
  return EcdsaKey(std::move(handle));
}

bool EcdsaKey::HasPrivatePart() const { return handle_->hasPrivatePart; }

std::size_t EcdsaKey::SignatureSize() const { return 2 * handle_->fieldSize; }

Bytes EcdsaKey::SignDigest(const Sha256Digest& digest) const {
  if (!handle_->hasPrivatePart) throw PlatformError("can't sign: the key has no private part");
  // Each call makes its own context, so concurrent calls share only the key.
  PkeyContextPointer context(EVP_PKEY_CTX_new_from_pkey(nullptr, handle_->key.get(), nullptr));
  // Naming SHA-256 tells OpenSSL what the input is; EVP_PKEY_sign doesn't hash it again.
  if (!context || EVP_PKEY_sign_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256()) != 1)
    ThrowOpenSslError("can't sign: ECDSA signing is not available");
  std::size_t derSize = 0;
  // Without a buffer this only reports the largest possible size. The second call sets derSize to
  // the length written, which can be smaller, so parsing goes by derSize.
  if (EVP_PKEY_sign(context.get(), nullptr, &derSize, digest.data(), digest.size()) != 1)
    ThrowOpenSslError("ECDSA signing failed");
  Bytes der(derSize);
  if (EVP_PKEY_sign(context.get(), der.data(), &derSize, digest.data(), digest.size()) != 1)
    ThrowOpenSslError("ECDSA signing failed");

  // OpenSSL writes the ASN.1 sequence of r and s; we carry the fixed-size form.
  const unsigned char* cursor = der.data();
  SignaturePointer signature(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(derSize)));
  if (!signature) ThrowOpenSslError("ECDSA signing gave an unreadable signature");
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  // Both numbers still belong to the signature and must not be freed here.
  ECDSA_SIG_get0(signature.get(), &r, &s);
  const std::size_t size = handle_->fieldSize;
  Bytes fixed(2 * size);
  // Pads with zeros on the left: on P-256 an r of 31 bytes gets one zero byte in front. A number
  // too large for its half gives -1.
  if (BN_bn2binpad(r, fixed.data(), static_cast<int>(size)) < 0 ||
      BN_bn2binpad(s, fixed.data() + size, static_cast<int>(size)) < 0)
    ThrowOpenSslError("ECDSA signing gave a signature larger than its curve");
  return fixed;
}

bool EcdsaKey::VerifyDigest(const Sha256Digest& digest, ByteView signature) const {
  const std::size_t size = handle_->fieldSize;
  // This makes the two halves below exact: on P-256, bytes 0 to 31 are r and 32 to 63 are s.
  if (signature.size() != SignatureSize()) return false;

  SignaturePointer sequence(ECDSA_SIG_new());
  BignumPointer r(BN_bin2bn(signature.data(), static_cast<int>(size), nullptr));
  BignumPointer s(BN_bin2bn(signature.data() + size, static_cast<int>(size), nullptr));
  // The sequence takes r and s over only when ECDSA_SIG_set0 succeeds; until then their own
  // pointers free them, so the releases must come after this check.
  if (!sequence || !r || !s || ECDSA_SIG_set0(sequence.get(), r.get(), s.get()) != 1)
    ThrowOpenSslError("ECDSA verification is not available");
  r.release();  // owned by the sequence now
  s.release();
  // A null pointer makes i2d_ECDSA_SIG allocate the buffer, which then needs OpenSSL's own free.
  unsigned char* derBytes = nullptr;
  int derSize = i2d_ECDSA_SIG(sequence.get(), &derBytes);
  OpenSslBytesPointer der(derBytes);
  if (derSize <= 0) ThrowOpenSslError("ECDSA verification is not available");

  PkeyContextPointer context(EVP_PKEY_CTX_new_from_pkey(nullptr, handle_->key.get(), nullptr));
  if (!context || EVP_PKEY_verify_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256()) != 1)
    ThrowOpenSslError("ECDSA verification is not available");
  // 0 is a refused signature; a negative result is a refusal of its form.
  // Both are a "no" about the signature, not a failure of the platform.
  bool valid = EVP_PKEY_verify(context.get(), der.get(), static_cast<std::size_t>(derSize), digest.data(),
                               digest.size()) == 1;
  // A refusal can leave errors queued on this thread, which ThrowOpenSslError would otherwise
  // report for a later, unrelated failure.
  ERR_clear_error();
  return valid;
}

}  // namespace Tessaroy::Launcher
