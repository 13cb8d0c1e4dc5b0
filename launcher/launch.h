#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "launcher/command_line.h"
#include "platform/process.h"

namespace Tessaroy::Launcher {

// Starts the game from the install folder with the command line's game
// arguments, or reports it missing and waits for Enter. Returns the exit
// code, 0 or 1. A failure to start propagates.
std::int32_t LaunchOrWait(const std::string& installFolder, const std::string& executable,
                          const CommandLine& commandLine, bool offline);

// True when the process is the game started from the install folder (which
// ends with the separator); this process never is. Never fails.
bool IsGame(const ProcessEntry& process, const std::string& installFolder);

// One word as it goes into an argument line, so that the receiver's split by
// the Windows rules gives it back unchanged.
std::string Quote(const std::string& word);
// The words through Quote, joined with one blank.
std::string ArgumentLine(const std::vector<std::string>& words);

}  // namespace Tessaroy::Launcher
