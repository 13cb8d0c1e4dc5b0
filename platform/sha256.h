#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/bytes.h"

namespace Tessaroy::Launcher {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Incremental SHA-256. Not thread-safe; one per computation.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(ByteView data);
  Sha256Digest Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

Sha256Digest Sha256Of(ByteView data);

// Lowercase hexadecimal text of any bytes.
std::string ToHex(ByteView data);

}  // namespace Tessaroy::Launcher
