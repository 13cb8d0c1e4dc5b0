#pragma once

#include <string>
#include <vector>

namespace Tessaroy::Launcher {

// A file of the build folder that goes into the release.
struct ReleaseFile {
  std::string Path;         // full path, in the platform's form
  std::string ReleasePath;  // relative to the build folder, "/" between folder names
};

// The release files of a build folder (a full path), in release order, with
// the launcher's own file at the top left out. Reads no file. Raises
// InvalidDataError, with one line naming the file, when the folder holds
// anything that no release can carry faithfully: a link that leads nowhere or
// round in a loop, an entry that is neither file nor folder, a name that is
// not UTF-8, holds a backslash, can't be held on Windows or has the form of a
// Windows short name, a name the launcher keeps for itself (ReservedName), two
// release paths equal ignoring case (FoldReleaseCase), or no Tessaroy.exe at
// the top.
std::vector<ReleaseFile> ListReleaseFiles(const std::string& buildFolder);

}  // namespace Tessaroy::Launcher
