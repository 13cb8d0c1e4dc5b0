#pragma once

#include <string_view>

namespace Tessaroy::Launcher {

// The names the launcher keeps for itself in an install folder.

// Built as "TessaroyLauncher.exe" on Windows and "TessaroyLauncher" elsewhere;
// either may lie at the top of a build made on any platform.
inline constexpr std::string_view kLauncherFileNames[] = {"TessaroyLauncher", "TessaroyLauncher.exe"};
// A self-update writes the new launcher beside the running one and keeps the
// old one until the next run.
inline constexpr char kNewLauncherSuffix[] = ".new";
inline constexpr char kOldLauncherSuffix[] = ".old";
// The updater's own folder at the top of an install folder, with the install
// state, the folder of downloaded chunks and the lock in it.
inline constexpr char kStateFolder[] = ".tessaroy";
inline constexpr char kStateFile[] = "install.json";
inline constexpr char kDownloadFolder[] = "download";
// Held open by the launcher that works on the install folder.
inline constexpr char kLockFile[] = "lock";
// The suffix of a file the updater has rebuilt and not yet moved into place.
inline constexpr char kRebuiltSuffix[] = ".tessaroy-new";

}  // namespace Tessaroy::Launcher
