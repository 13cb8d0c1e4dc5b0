#pragma once

#include <optional>
#include <string>

namespace Tessaroy::Launcher {

// The make-release command: turns a build folder into chunk objects in the
// store, a manifest, its signature (when a key is given) and the list of new
// objects, then prints the summary line. Catches nothing.
class Release {
 public:
  static void Make(const std::string& buildFolder, const std::string& storeFolder, const std::string& version,
                   const std::string& launcherPath, const std::string& manifestPath,
                   const std::string& newChunksPath, const std::optional<std::string>& signKeyPath);
};

}  // namespace Tessaroy::Launcher
