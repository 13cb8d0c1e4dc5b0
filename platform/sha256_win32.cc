#include <windows.h>
// bcrypt.h needs the types of windows.h first.
#include <bcrypt.h>

#include "platform/errors.h"
#include "platform/sha256.h"

namespace Tessaroy::Launcher {
namespace {

// The algorithm provider is opened once and shared: CNG allows one provider
// handle to serve hashes on any number of threads.
BCRYPT_ALG_HANDLE Provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
      return BCRYPT_ALG_HANDLE{nullptr};
    return handle;
  }();
  if (provider == nullptr) throw PlatformError("SHA-256 is not available");
  return provider;
}

void Check(NTSTATUS status) {
  if (!BCRYPT_SUCCESS(status)) throw PlatformError("SHA-256 failed");
}

}  // namespace

struct Sha256::State {
  struct HashDeleter {
    void operator()(void* hash) const { ::BCryptDestroyHash(hash); }
  };
  std::unique_ptr<void, HashDeleter> hash;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptCreateHash(Provider(), &hash, nullptr, 0, nullptr, 0, 0)))
    throw PlatformError("SHA-256 is not available");
  state_->hash.reset(hash);
}

Sha256::~Sha256() = default;

void Sha256::Update(ByteView data) {
  const std::uint8_t* bytes = data.data();
  std::size_t left = data.size();
  // BCryptHashData takes 32-bit lengths.
  while (left > 0) {
    ULONG part = static_cast<ULONG>(std::min<std::size_t>(left, 1u << 30));
    Check(::BCryptHashData(state_->hash.get(), const_cast<PUCHAR>(bytes), part, 0));
    bytes += part;
    left -= part;
  }
}

Sha256Digest Sha256::Finish() {
  Sha256Digest digest{};
  Check(::BCryptFinishHash(state_->hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0));
  return digest;
}

Sha256Digest Sha256Of(ByteView data) {
  Sha256 hash;
  hash.Update(data);
  return hash.Finish();
}

}  // namespace Tessaroy::Launcher
