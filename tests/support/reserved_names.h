#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Tessaroy::Launcher::Testing {

// Release paths with the name in each that the launcher keeps for itself,
// as the path spells it, or none: one table for ReservedName itself and for
// the updater's release check, so that the publisher and the updater refuse
// the same paths.
struct ReservedNameCase {
  std::string Path;
  std::optional<std::string> Reserved;
};

inline const std::vector<ReservedNameCase> kReservedNameCases = {
    {".tessaroy/notes.txt", ".tessaroy"},
    {".Tessaroy/install.json", ".Tessaroy"},
    {".TESSAROY", ".TESSAROY"},
    {"TessaroyLauncher", "TessaroyLauncher"},
    {"tessaroylauncher.EXE", "tessaroylauncher.EXE"},
    {"TessaroyLauncher/x.txt", "TessaroyLauncher"},
    {"TessaroyLauncher.old", "TessaroyLauncher.old"},
    {"TessaroyLauncher.old/readme.txt", "TessaroyLauncher.old"},
    {"TessaroyLauncher.new", "TessaroyLauncher.new"},
    {"TessaroyLauncher.exe.old", "TessaroyLauncher.exe.old"},
    {"TessaroyLauncher.EXE.NEW", "TessaroyLauncher.EXE.NEW"},
    {"./TessaroyLauncher.old", "TessaroyLauncher.old"},
    {"x.tessaroy-new", "x.tessaroy-new"},
    {"cfg.ini.tessaroy-new", "cfg.ini.tessaroy-new"},
    {"data/deep/x.TESSAROY-NEW", "x.TESSAROY-NEW"},
    {"a.tessaroy-new/b", "a.tessaroy-new"},
    {"sub\\.tessaroy-new", ".tessaroy-new"},
    {"sub/TessaroyLauncher", std::nullopt},
    {"sub/TessaroyLauncher.exe.old", std::nullopt},
    {"sub/.tessaroy/x", std::nullopt},
    {"TessaroyLauncher.exe.bak", std::nullopt},
    {"TessaroyLauncher.older", std::nullopt},
    {"TessaroyLauncher2", std::nullopt},
    {".tessaroyx", std::nullopt},
    {"x.tessaroy-newer", std::nullopt},
    {"Tessaroy.exe", std::nullopt},
    {"data/x.txt", std::nullopt},
};

}  // namespace Tessaroy::Launcher::Testing
