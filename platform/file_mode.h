#pragma once

#include <string>

namespace Tessaroy::Launcher {

// Gives `to` the access mode of `from` (the executable bit, above all), where
// the platform keeps one; elsewhere it does nothing. Raises FileError.
void CopyFileMode(const std::string& from, const std::string& to);

}  // namespace Tessaroy::Launcher
