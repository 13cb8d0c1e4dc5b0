#pragma once

#include <string>

namespace Tessaroy::Launcher {

// A key under which texts that are equal ignoring letter case are equal:
// ASCII letters on Linux, the system's own case table on Windows (the one
// its file names follow).
std::string FoldCase(const std::string& text);

}  // namespace Tessaroy::Launcher
