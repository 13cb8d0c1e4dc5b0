#pragma once

#include <string>

namespace Tessaroy::Launcher {

// What stands at a path itself, a link not followed.
enum class PathKind {
  Missing,
  File,
  Folder,
  Link,   // a symbolic link, or on Windows any reparse point (a junction too)
  Other,  // a FIFO, socket or device
};

// Raises FileError when the system can't tell.
PathKind KindAt(const std::string& path);

// Removes the link at `path` itself, also one to a folder; its target stays
// untouched. Raises FileError.
void DeleteLink(const std::string& path);

}  // namespace Tessaroy::Launcher
