#pragma once

#include <string>

namespace Tessaroy::Launcher {

// True when `path` begins with `prefix`, compared as the platform's file
// system compares names: character by character on Linux, ordinally
// ignoring case on Windows.
bool PathStartsWith(const std::string& path, const std::string& prefix);

// A key under which texts that are equal ignoring letter case are equal:
// ASCII letters on Linux, the system's own case table on Windows (the one
// its file names follow).
std::string FoldCase(const std::string& text);

// A key under which two paths are equal when the file system takes them for
// one name: the path itself on Linux, where "a" and "A" are two files;
// FoldCase of it on Windows, where they are one.
std::string FileNameKey(const std::string& path);

// The path in the form that the system's own answers take, for comparing
// paths that came from different places (a process's image path with the
// install folder): on Windows with 8.3 short names made long and junctions,
// links and SUBST drives resolved, where the path exists; elsewhere the path
// as it is. A trailing separator stays. Never fails: at worst the path as it is.
std::string FinalPath(const std::string& path);

}  // namespace Tessaroy::Launcher
