#pragma once

#include <string>
#include <string_view>

#include "platform/bytes.h"
#include "platform/ecdsa.h"

namespace Tessaroy::Launcher {

// The PEM SubjectPublicKeyInfo block (180 characters, CR LF line breaks)
// that launchers accept releases from; chosen when the program is built.
extern const std::string_view ReleasePublicKey;

// ECDSA P-256 over SHA-256, signatures in the fixed-size r||s form, carried
// as Base64 text. Stateless; every call owns its own key object.
class Signing {
 public:
  // Signs with the one key in the PEM file at `keyPath`; returns Base64 text.
  static std::string Sign(ByteView data, const std::string& keyPath);
  // The one key in the PEM file at `keyPath`, read now, for signing later;
  // raises as Sign would, also when the key can't sign.
  static EcdsaKey ReadSigningKey(const std::string& keyPath);
  static std::string Sign(ByteView data, const EcdsaKey& key);
  // True when `signatureText` is a valid signature of exactly `data` by the
  // release private key. Every problem with the text or signature gives false.
  static bool Verify(ByteView data, std::string_view signatureText);
  // The same check against another public key (PEM text); Verify uses
  // ReleasePublicKey.
  static bool VerifyWith(ByteView data, std::string_view signatureText, std::string_view publicKeyPem);
};

}  // namespace Tessaroy::Launcher
