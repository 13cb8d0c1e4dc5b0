#pragma once

#include <string>

namespace Tessaroy::Launcher {

// True when `path` begins with `prefix`, compared as the platform's file
// system compares names: character by character on Linux, ordinally
// ignoring case on Windows.
bool PathStartsWith(const std::string& path, const std::string& prefix);

// A key under which texts that are equal ignoring letter case are equal:
// ASCII letters on Linux, the system's own case table on Windows (the one
// its file names follow).
std::string FoldCase(const std::string& text);

}  // namespace Tessaroy::Launcher
