#pragma once

namespace Tessaroy::Launcher {

// True where the file system follows Windows' rules for names, so that a
// release path Windows can't hold must be refused before it is used.
#ifdef _WIN32
inline constexpr bool kWindowsFileNames = true;
#else
inline constexpr bool kWindowsFileNames = false;
#endif

}  // namespace Tessaroy::Launcher
