#pragma once

#include <optional>
#include <string>

#include "updater/updater.h"

namespace Tessaroy::Launcher {

// The places in an install folder that belong to the launcher and never to a
// release: its ".tessaroy" folder and everything in it, and its own
// executable with the ".new" and ".old" files of its self-update. Compared
// ignoring case, so that no spelling of them is ever deleted.
class ReservedPaths {
 public:
  // `ownPath`: the running launcher's executable, when known.
  ReservedPaths(const Updater& updater, const std::optional<std::string>& ownPath);

  // `full` is a path as Updater::LocalPath returns it.
  bool InStateFolder(const std::string& full) const;
  bool IsLauncher(const std::string& full) const;

 private:
  std::string stateFolder_;
  std::optional<std::string> launcher_;
};

}  // namespace Tessaroy::Launcher
