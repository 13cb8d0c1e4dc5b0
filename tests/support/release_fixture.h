#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/bytes.h"

namespace Tessaroy::Launcher::Testing {

// What a release maker does: runs the publisher on `buildFolder` into
// `storeFolder`, then copies the outputs to `serverRoot` + "/client/" as a
// file host serves them (manifest, manifest.sig, launcher when it exists,
// and each new object named by the new-chunks list). Signed with the
// development key unless `signKey` names another (an empty one: unsigned).
// The manifest and the new-chunks list are written in `workFolder`. A build
// without Tessaroy.exe, which the publisher refuses, gives the release that
// older publishers made of it.
struct PublishedRelease {
  std::string ManifestPath;
  std::string NewChunksPath;
};

PublishedRelease PublishRelease(const std::string& buildFolder, const std::string& storeFolder,
                                const std::string& serverRoot, const std::string& workFolder,
                                const std::string& version, const std::string& launcherPath = "",
                                const std::optional<std::string>& signKey = std::nullopt);

// Every file below `folder` (which ends in a separator) with its bytes, by
// release path, leaving out the launcher's own ".tessaroy" folder.
std::map<std::string, Bytes> FilesIn(const std::string& folder);

// The development key pair in the repository.
std::string DevPrivateKeyPath();
std::string DevPublicKeyPath();
// The built launcher executable.
std::string LauncherBinary();

}  // namespace Tessaroy::Launcher::Testing
