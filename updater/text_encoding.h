#pragma once

#include <string>

#include "platform/bytes.h"

namespace Tessaroy::Launcher {

// The UTF-8 text of a file's bytes. A byte-order mark at the start selects
// UTF-8, UTF-16 or UTF-32 (either byte order) and is not part of the text;
// without one the bytes are taken as UTF-8, unchanged. In UTF-16 and UTF-32,
// units that make no character become U+FFFD.
std::string DecodeText(ByteView bytes);

}  // namespace Tessaroy::Launcher
