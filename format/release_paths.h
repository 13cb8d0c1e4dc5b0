#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Tessaroy::Launcher {

// The rules on release paths that the publisher and the updater share, so
// that a build the one publishes is a release the other can install.

// A key under which release paths equal ignoring case are equal: each code
// point of the Basic Multilingual Plane by its Unicode simple uppercase
// mapping, as Windows compares file names, the same on every host. Windows
// leaves out a few of these mappings (\u00B5, \u0131, \u017F and others whose
// uppercase letter lowercases to another one), so every two names equal on
// Windows are equal here, and a few more. Bytes that are not well-formed UTF-8
// are kept as they are.
std::string FoldReleaseCase(std::string_view text);

// The name in `releasePath` ("/" or a backslash between names) that the
// launcher keeps for itself, as the path spells it: a first name that is
// ".tessaroy", "TessaroyLauncher" or "TessaroyLauncher.exe", or one of those
// two with ".new" or ".old" (the files of a self-update), or any name ending
// in the rebuilt-file suffix. Compared ignoring case. None for any other path.
std::optional<std::string> ReservedName(std::string_view releasePath);

}  // namespace Tessaroy::Launcher
