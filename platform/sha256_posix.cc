/*
 * Computes SHA-256 with OpenSSL's EVP functions, either piece by piece over one digest context or
 * in a single call for bytes already in memory. The constructor readies the context, Update may
 * then run many times, and Finish closes the sum, after which the object takes no more data.
 */
#include <openssl/evp.h>

#include "platform/errors.h"
#include "platform/sha256.h"

namespace Tessaroy::Launcher {

struct Sha256::State {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (!state_->context || EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr) != 1)
    throw PlatformError("SHA-256 is not available");
}

// Defined here, where State is complete, because unique_ptr must know the type to delete it.
Sha256::~Sha256() = default;

void Sha256::Update(ByteView data) {
  if (EVP_DigestUpdate(state_->context.get(), data.data(), data.size()) != 1)
    throw PlatformError("SHA-256 failed");
}

Sha256Digest Sha256::Finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->context.get(), digest.data(), &length) != 1 || length != digest.size())
    throw PlatformError("SHA-256 failed");
  return digest;
}

Sha256Digest Sha256Of(ByteView data) {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
    throw PlatformError("SHA-256 failed");
  return digest;
}

}  // namespace Tessaroy::Launcher
