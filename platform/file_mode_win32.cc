#include "platform/file_mode.h"

namespace Tessaroy::Launcher {

// Windows keeps no executable bit: any file named ".exe" can run.
void CopyFileMode(const std::string&, const std::string&) {}
void CopyLauncherMode(const std::string&, const std::string&) {}
void MarkExecutable(const std::string&) {}

}  // namespace Tessaroy::Launcher
