/*
 * Words the key kinds for error messages; PublicKey leaves the switch and shares the final return,
 * which closes every path.
 */
#include "platform/ecdsa.h"

namespace Tessaroy::Launcher {

const char* DescriptionOf(EcdsaKeyKind kind) {
  switch (kind) {
    case EcdsaKeyKind::Sec1PrivateKey:
      return "SEC1 EC private key";
    case EcdsaKeyKind::Pkcs8PrivateKey:
      return "PKCS#8 private key";
    case EcdsaKeyKind::PublicKey:
      break;
  }
  return "SubjectPublicKeyInfo public key";
}

}  // namespace Tessaroy::Launcher
