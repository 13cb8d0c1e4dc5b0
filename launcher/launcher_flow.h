#pragma once

#include <cstdint>

#include "launcher/command_line.h"

namespace Tessaroy::Launcher {

// The address of the built-in release server.
inline constexpr const char* kDefaultServer = "https://releases.tessaroy.example/";

// Launcher mode, from the banner to starting the game. Returns 0 or 1;
// only a failure before the clean-up step propagates, or one whose report
// can't be written.
std::int32_t RunLauncher(const CommandLine& commandLine);

}  // namespace Tessaroy::Launcher
