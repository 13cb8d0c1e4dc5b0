#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/process.h"

namespace Tessaroy::Launcher {

// Starts the game from the install folder, or reports it missing and waits
// for Enter. Returns the exit code, 0 or 1. A failure to start propagates.
std::int32_t LaunchOrWait(const std::string& installFolder, const std::string& executable,
                          const std::vector<std::string>& gameArguments,
                          const std::vector<std::string>& launcherOptions, bool offline);

// True when the process is the game started from the install folder (which
// ends with the separator). Never fails.
bool IsGame(const ProcessEntry& process, const std::string& installFolder);

// One word as it goes into an argument line.
std::string Quote(const std::string& word);
// The words through Quote, joined with one blank.
std::string ArgumentLine(const std::vector<std::string>& words);

}  // namespace Tessaroy::Launcher
