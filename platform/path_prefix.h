#pragma once

#include <string>

namespace Tessaroy::Launcher {

// True when `path` begins with `prefix`, compared as the platform's file
// system compares names: character by character on Linux, ordinally
// ignoring case on Windows.
bool PathStartsWith(const std::string& path, const std::string& prefix);

}  // namespace Tessaroy::Launcher
