#pragma once

#include <string>

namespace Tessaroy::Launcher {

// A key under which texts that are equal ignoring letter case are equal:
// ASCII letters on Linux, the system's own case table on Windows (the one
// its file names follow).
std::string FoldCase(const std::string& text);

// A key under which two paths are equal when the file system takes them for
// one name: the path itself on Linux, where "a" and "A" are two files;
// FoldCase of it on Windows, where they are one.
std::string FileNameKey(const std::string& path);

}  // namespace Tessaroy::Launcher
