#pragma once

#include <string>
#include <vector>

namespace Tessaroy::Launcher {

// The words of the process's own command line after the program's name, as
// UTF-8. On Linux these are `argv`; on Windows `argv` is in the ANSI code
// page, so the words come from the UTF-16 command line instead, split by the
// system's rules.
std::vector<std::string> OwnArguments(int argc, char** argv);

}  // namespace Tessaroy::Launcher
