#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/bytes.h"

namespace Tessaroy::Launcher {

// Standard Base64 (RFC 4648: + and /, padded with =) on one line.
std::string EncodeBase64(ByteView data);

// Strict decoding of a Base64 text: white space (any Unicode white-space
// character, in UTF-8) is removed from both ends; inside, only spaces, tabs,
// carriage returns and line feeds are skipped. What is left must be Base64
// characters whose count is a multiple of 4, with at most two '=', all at the
// end. Anything else gives none.
std::optional<Bytes> DecodeBase64(std::string_view text);

}  // namespace Tessaroy::Launcher
