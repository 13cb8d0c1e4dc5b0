#pragma once

namespace Tessaroy::Launcher {

// The program's own version as major.minor.build, fixed when it is built
// (from the project version in CMakeLists.txt).
extern const char* const kOwnVersion;

}  // namespace Tessaroy::Launcher
