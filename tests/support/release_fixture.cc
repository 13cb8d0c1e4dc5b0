/*
 * Publishes a build folder through Release::Make and lays the result out below a server root as
 * clients fetch it. A build without the game executable takes a detour that adds an empty one,
 * publishes, then rewrites the manifest and its signature. Both ways leave the manifest and the
 * new-chunks list at the same paths in the work folder, so the copying that follows needn't know
 * which was taken. The rest finds the keys and the launcher, and reads a folder back for
 * comparison.
 */
#include "tests/support/release_fixture.h"

#include <algorithm>
#include <sstream>

#include "format/launcher_json.h"
#include "format/signing.h"
#include "platform/file.h"
#include "publish/release.h"

namespace Tessaroy::Launcher::Testing {
namespace {

void CopyFile(const std::string& from, const std::string& to) {
  CreateFolders(ParentFolder(to));
  WriteWholeFile(to, ReadWholeFile(from));
}

// The publisher refuses a build without the game, whose release would make
// every client remove it; older publishers made such releases, and launchers
// must still cope with them. This makes one as they did: the build published
// with an empty game file, which adds no object, and the manifest without it.
void MakeWithoutTheGame(const std::string& buildFolder, const std::string& storeFolder,
                        const std::string& version, const std::string& launcherPath,
                        const PublishedRelease& release, const std::string& signKey) {
  // The name comes from a default-constructed Manifest, the same source as the check in
  // PublishRelease, so the two agree on what counts as the game.
  const std::string executable = *Manifest().Executable;
  const std::string game = JoinPath(buildFolder, executable);
  CreateFolders(buildFolder);
  WriteWholeFile(game, {});
  try {
    Release::Make(buildFolder, storeFolder, version, launcherPath, release.ManifestPath,
                  release.NewChunksPath, signKey);
  } catch (...) {
    // The empty game file is removed on failure and on success alike. Left behind, it would make
    // the next PublishRelease of this folder take the ordinary way.
    DeleteFile(game);
    throw;
  }
  DeleteFile(game);
  Bytes bytes = ReadWholeFile(release.ManifestPath);
  std::optional<Manifest> manifest = LauncherJson::Read(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), LauncherJson::Manifest());
  std::vector<std::optional<ManifestFile>> kept;
  // Entries without a value are kept as they are; the test for them comes first because the path
  // can't be read from one.
  for (std::optional<ManifestFile>& file : manifest.value().Files.value())
    if (!file || *file->Path != executable) kept.push_back(std::move(file));
  manifest->Files = std::move(kept);
  // Dropping an entry changes the manifest's bytes, and a signature fits exact bytes only, so one
  // string is both written and signed.
  const std::string json = LauncherJson::Write(*manifest, LauncherJson::Manifest());
  WriteWholeFile(release.ManifestPath, AsBytes(json));
  if (!signKey.empty())
    WriteWholeFile(release.ManifestPath + ".sig", AsBytes(Signing::Sign(AsBytes(json), signKey)));
}

}  // namespace

std::map<std::string, Bytes> FilesIn(const std::string& folder) {
  std::map<std::string, Bytes> files;
  for (const std::string& full : ListFilesRecursively(folder)) {
    // Relies on the separator that ends `folder`: "out/" turns "out/data/x.txt" into "data/x.txt".
    // Without it the path would start with a slash and the ".tessaroy/" test would miss.
    std::string path = full.substr(folder.size());
    std::replace(path.begin(), path.end(), '\\', '/');
    if (!path.starts_with(".tessaroy/")) files[path] = ReadWholeFile(full);
  }
  return files;
}

std::string DevPrivateKeyPath() { return std::string(TESSAROY_SOURCE_DIR) + "/keys/dev-release-private.pem"; }
std::string DevPublicKeyPath() { return std::string(TESSAROY_SOURCE_DIR) + "/keys/dev-release-public.pem"; }
std::string LauncherBinary() { return TESSAROY_LAUNCHER_BINARY; }

PublishedRelease PublishRelease(const std::string& buildFolder, const std::string& storeFolder,
                                const std::string& serverRoot, const std::string& workFolder,
                                const std::string& version, const std::string& launcherPath,
                                const std::optional<std::string>& signKey) {
  CreateFolders(workFolder);
  // Version "7" gives "manifest-7" and "new-chunks-7.txt", so releases of several versions can
  // share a work folder.
  PublishedRelease release{JoinPath(workFolder, "manifest-" + version),
                           JoinPath(workFolder, "new-chunks-" + version + ".txt")};
  // No value means the development key; an empty string is passed on as it is and means unsigned.
  const std::string key = signKey ? *signKey : DevPrivateKeyPath();
  if (FileExists(JoinPath(buildFolder, *Manifest().Executable)))
    Release::Make(buildFolder, storeFolder, version, launcherPath, release.ManifestPath,
                  release.NewChunksPath, key);
  else
    MakeWithoutTheGame(buildFolder, storeFolder, version, launcherPath, release, key);

  std::string client = JoinPath(serverRoot, "client");
  CopyFile(release.ManifestPath, JoinPath(client, "manifest"));
  if (FileExists(release.ManifestPath + ".sig")) {
    CopyFile(release.ManifestPath + ".sig", JoinPath(client, "manifest.sig"));
  } else {
    // Several releases may go to one server root. A signature left by an earlier one wouldn't fit
    // the new manifest.
    DeleteFile(JoinPath(client, "manifest.sig"));
  }
  if (!launcherPath.empty() && FileExists(launcherPath)) CopyFile(launcherPath, JoinPath(client, "launcher"));
  Bytes list = ReadWholeFile(release.NewChunksPath);
  std::istringstream lines(std::string(list.begin(), list.end()));
  // Each line is a path that holds below both the store and the client folder. Objects not listed
  // are not copied; those from earlier releases stay where they are. getline leaves the '\r' of a
  // Windows line ending, which would otherwise become part of the file name.
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) CopyFile(JoinPath(storeFolder, line), JoinPath(client, line));
  }
  return release;
}

}  // namespace Tessaroy::Launcher::Testing
