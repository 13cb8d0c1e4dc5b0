#include "updater/release_checks.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "format/own_names.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/fold_case.h"

namespace Tessaroy::Launcher {
namespace {

bool IsContentHash(const Text& hash) {
  if (!hash || hash->size() != 64) return false;
  for (char c : *hash)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// "data/", "data/." and "data/.." name folders whatever the install holds.
bool NamesFolderByItsForm(const std::string& path) {
  if (path.empty() || path.back() == '/' || path.back() == '\\') return true;
  std::size_t last = path.find_last_of("/\\");
  std::string name = last == std::string::npos ? path : path.substr(last + 1);
  return name == "." || name == "..";
}

bool IsBelow(const std::string& key, const std::string& folderKey) {
  return key.size() > folderKey.size() && key.starts_with(folderKey) &&
         key[folderKey.size()] == kPathSeparator;
}

}  // namespace

std::string InstallRoot(const std::string& installFolder) {
  std::string root = FullPath(installFolder);
  if (root.empty() || root.back() != kPathSeparator) root += kPathSeparator;
  return root;
}

ReservedPaths::ReservedPaths(const Updater& updater, const std::optional<std::string>& ownPath)
    : stateFolder_(FoldCase(FullPath(JoinPath(updater.InstallFolder, kStateFolder)))) {
  if (ownPath) launcher_ = FoldCase(FullPath(*ownPath));
}

bool ReservedPaths::InStateFolder(const std::string& full) const {
  const std::string key = FoldCase(full);
  return key == stateFolder_ || IsBelow(key, stateFolder_);
}

bool ReservedPaths::IsLauncher(const std::string& full) const {
  if (!launcher_) return false;
  const std::string key = FoldCase(full);
  return key == *launcher_ || key == *launcher_ + FoldCase(kNewLauncherSuffix) ||
         key == *launcher_ + FoldCase(kOldLauncherSuffix);
}

void CheckRelease(const Updater& updater, const Manifest& manifest, const ReservedPaths& reserved) {
  const std::size_t rootLength = FoldCase(InstallRoot(updater.InstallFolder)).size();
  // Every release path by the file it names, so that "a.txt", "A.TXT" and
  // "./a.txt" meet, and every folder that holds a release file.
  std::unordered_map<std::string, const std::string*> files;
  std::unordered_set<std::string> folders;
  std::vector<std::string> keys;
  for (const std::optional<ManifestFile>& file : *manifest.Files) {
    const std::string& path = *file->Path;
    if (!IsContentHash(file->Hash))
      throw InvalidDataError("the release file " + path + " has a malformed hash");
    for (const std::optional<ManifestChunk>& chunk : *file->Chunks)
      if (!IsContentHash(chunk->Hash))
        throw InvalidDataError("the release file " + path + " has a chunk with a malformed hash");
    if (NamesFolderByItsForm(path)) throw InvalidDataError("the release file " + path + " names a folder");
    const std::string full = updater.LocalPath(file->Path);
    if (reserved.InStateFolder(full))
      throw InvalidDataError("the release file " + path + " lies in the launcher's own folder " +
                             kStateFolder);
    if (reserved.IsLauncher(full))
      throw InvalidDataError("the release file " + path + " would replace the launcher itself");
    const std::string& key = keys.emplace_back(FoldCase(full));
    auto [listed, added] = files.emplace(key, &path);
    if (!added)
      throw InvalidDataError("the release lists " + *listed->second + " twice (also as " + path + ")");
    for (std::size_t at = key.find(kPathSeparator, rootLength); at != std::string::npos;
         at = key.find(kPathSeparator, at + 1))
      folders.insert(key.substr(0, at));
  }
  for (const std::string& key : keys)
    if (folders.contains(key))
      throw InvalidDataError("the release file " + *files.at(key) + " names a folder of other release files");
}

}  // namespace Tessaroy::Launcher
