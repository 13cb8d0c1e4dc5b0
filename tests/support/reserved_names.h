#pragma once

#include <string>
#include <vector>

namespace Tessaroy::Launcher::Testing {

// Release paths that use a name the launcher keeps for itself, each with
// that name as the path spells it; for the publisher's tests and the
// updater's alike, so that the two sides refuse the same paths.
struct ReservedNameCase {
  std::string Path;
  std::string Name;
};

inline const std::vector<ReservedNameCase> kReservedNameCases = {
    {".tessaroy/install.json", ".tessaroy"},
    {".Tessaroy/mods/a.pak", ".Tessaroy"},
    {"TessaroyLauncher", "TessaroyLauncher"},
    {"TessaroyLauncher/readme", "TessaroyLauncher"},
    {"tessaroylauncher.exe", "tessaroylauncher.exe"},
    {"TessaroyLauncher.old/readme.txt", "TessaroyLauncher.old"},
    {"TessaroyLauncher.exe.NEW", "TessaroyLauncher.exe.NEW"},
    {"./TessaroyLauncher.new/x", "TessaroyLauncher.new"},
    {"x.tessaroy-new/z", "x.tessaroy-new"},
    {"cfg.ini.tessaroy-new", "cfg.ini.tessaroy-new"},
    {"data/deep/a.pak.TESSAROY-NEW", "a.pak.TESSAROY-NEW"},
};

}  // namespace Tessaroy::Launcher::Testing
