#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Tessaroy::Launcher {

// Chooses the mode by the first word and runs it; returns the exit code.
// Errors that end it propagate to the process entry.
std::int32_t Main(const std::vector<std::string>& words);

}  // namespace Tessaroy::Launcher
