#pragma once

#include <string>

namespace Tessaroy::Launcher {

// Gives `to` the access mode of `from`: on Linux its mode bits (the
// executable bit, above all), on Windows its read-only, hidden, system and
// not-indexed attributes. Raises FileError.
void CopyFileMode(const std::string& from, const std::string& to);

// CopyFileMode for a new launcher: its owner may always read and run it
// too, so that the started launcher can hash its own file. Raises FileError.
void CopyLauncherMode(const std::string& from, const std::string& to);

// Lets everyone who may read the file also run it, where the platform keeps
// such a mode; elsewhere it does nothing. A link at `path` is left as it is,
// and so is its target. Raises FileError.
void MarkExecutable(const std::string& path);

}  // namespace Tessaroy::Launcher
