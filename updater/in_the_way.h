#pragma once

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "updater/reserved_paths.h"

namespace Tessaroy::Launcher {

// The installed files that left the release: the only files an update may
// delete. Paths are full paths as Updater::LocalPath returns them, in the
// old install state's order, and compared as the file system compares names.
class LeavingFiles {
 public:
  void Add(const std::string& full);
  const std::vector<std::string>& Paths() const { return paths_; }
  // True also for any file with the rebuilt-file suffix: no release holds
  // such a name, so an earlier run left it.
  bool Contains(const std::string& full) const;

 private:
  std::vector<std::string> paths_;
  std::unordered_set<std::string> keys_;
};

// What has to go before a rebuilt file can take its place: the folder at its
// own path, or a file that stands where one of its folders must be.
struct InTheWay {
  std::string Path;
  bool IsFolder = false;
};

// Finds what stands in the way of the release file `releasePath` at `full`
// (a path below `root`, the install folder ending in a separator). Raises
// InvalidDataError, naming the file, when something in the way is not a file
// that left the release: the player's own file is never deleted.
std::optional<InTheWay> FindInTheWay(const std::string& full, const std::string& releasePath,
                                     const std::string& root, const LeavingFiles& leaving);

// Clears `way` for the rebuilt file that goes to `full`, in the swap: the
// files that left the release, then the folders they leave, and nothing
// else. Anything else found there raises the error of FindInTheWay.
void ClearTheWay(const InTheWay& way, const std::string& full, const std::string& releasePath,
                 const LeavingFiles& leaving);

// Deletes the folders that `deletedFile`'s deletion left empty, from its own
// folder upwards, never `root` itself nor the launcher's ".tessaroy" folder.
// Best effort: a folder that can't be deleted just stays.
void DeleteEmptiedFolders(const std::string& deletedFile, const std::string& root,
                          const ReservedPaths& reserved);

}  // namespace Tessaroy::Launcher
