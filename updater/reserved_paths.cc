#include "updater/reserved_paths.h"

#include <optional>
#include <string>

#include "format/own_names.h"
#include "platform/file.h"
#include "platform/fold_case.h"

namespace Tessaroy::Launcher {

ReservedPaths::ReservedPaths(const Updater& updater, const std::optional<std::string>& ownPath)
    : stateFolder_(FoldCase(updater.InstallRoot() + kStateFolder)) {
  if (ownPath) launcher_ = FoldCase(FullPath(*ownPath));
}

bool ReservedPaths::InStateFolder(const std::string& full) const {
  const std::string key = FoldCase(full);
  return key.starts_with(stateFolder_) &&
         (key.size() == stateFolder_.size() || key[stateFolder_.size()] == kPathSeparator);
}

bool ReservedPaths::IsLauncher(const std::string& full) const {
  if (!launcher_) return false;
  const std::string key = FoldCase(full);
  return key == *launcher_ || key == *launcher_ + FoldCase(kNewLauncherSuffix) ||
         key == *launcher_ + FoldCase(kOldLauncherSuffix);
}

}  // namespace Tessaroy::Launcher
