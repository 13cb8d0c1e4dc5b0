#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.h"

namespace Tessaroy::Launcher {

// One block of the RFC 7468 textual encoding: "-----BEGIN <Label>-----", the
// Base64 of `Contents`, "-----END <Label>-----".
struct PemBlock {
  std::string Label;
  Bytes Contents;
};

// Every well-formed block of `text`, in order. Text outside the blocks is
// ignored, and so is a block that is not well formed (a bad label, an end
// line of another label or none, contents that are not Base64, headers).
// Inside a block, white space may appear anywhere in the Base64.
std::vector<PemBlock> ReadPemBlocks(std::string_view text);

}  // namespace Tessaroy::Launcher
