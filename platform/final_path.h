#pragma once

#include <string>

namespace Tessaroy::Launcher {

// The path in the form that the system's own answers take, for comparing
// paths that came from different places (a process's image path with the
// install folder): on Windows with 8.3 short names made long and junctions,
// links and SUBST drives resolved, where the path exists; elsewhere the path
// as it is. A trailing separator stays. Never fails: at worst the path as it is.
std::string FinalPath(const std::string& path);

}  // namespace Tessaroy::Launcher
