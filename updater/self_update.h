#pragma once

#include <string>

namespace Tessaroy::Launcher {

// The files a self-update keeps beside the running launcher at `ownPath`:
// the new launcher while it is written and checked, and the replaced one,
// which stays until the next run.
std::string NewLauncherPath(const std::string& ownPath);
std::string OldLauncherPath(const std::string& ownPath);

// Deletes the launcher that an earlier self-update replaced. One that can't
// go yet (the old launcher may still be ending, or access is refused) stays
// without a word for a later run; other failures raise FileError.
void DeleteLeftOverLauncher(const std::string& ownPath);

}  // namespace Tessaroy::Launcher
