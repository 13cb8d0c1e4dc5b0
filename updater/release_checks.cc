#include "updater/release_checks.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "format/release_paths.h"
#include "format/utf8.h"
#include "format/windows_names.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_names.h"

namespace Tessaroy::Launcher {
namespace {

// The publisher never leaves a member absent; a manifest that does is refused
// before any file is looked at.
void RequireComplete(const Manifest& manifest) {
  if (!manifest.Files) throw InvalidDataError("the release has no file list");
  for (const std::optional<ManifestFile>& file : *manifest.Files) {
    if (!file) throw InvalidDataError("the release has an empty entry in its file list");
    if (!file->Path) throw InvalidDataError("the release lists a file without a path");
    if (!file->Hash) throw InvalidDataError("the release file " + *file->Path + " has no hash");
    if (!file->Chunks) throw InvalidDataError("the release file " + *file->Path + " has no chunk list");
    for (const std::optional<ManifestChunk>& chunk : *file->Chunks)
      if (!chunk || !chunk->Hash)
        throw InvalidDataError("the release file " + *file->Path + " has a chunk without a hash");
  }
}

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

[[noreturn]] void RefuseReserved(const std::string& path, const std::string& name) {
  throw InvalidDataError("the release file " + Printable(path) +
                         " can't be installed: the launcher keeps the name \"" + Printable(name) +
                         "\" for itself");
}

// Refuses a release path that leads, through an 8.3 short name ("LONG~1.PAK")
// of its file or of a folder on its way, to an entry of another name: the
// release would install over that other file, which may be the player's own
// or another release file. `full` begins with the install root of
// `rootLength` characters; `checked` holds the folders already looked at.
void RefuseAliases(const std::string& full, std::size_t rootLength, const std::string& path,
                   std::unordered_set<std::string>& checked) {
  for (std::size_t at = full.find(kPathSeparator, rootLength);; at = full.find(kPathSeparator, at + 1)) {
    const std::string part = full.substr(0, at);
    if (at != std::string::npos && !checked.insert(part).second) continue;
    if (std::optional<std::string> other = NameBehindAlias(part))
      throw InvalidDataError("the release file " + path + " names another file (" + *other + ")");
    if (at == std::string::npos) return;
  }
}

}  // namespace

void CheckRelease(const Updater& updater, const Manifest& manifest, const ReservedPaths& reserved) {
  RequireComplete(manifest);
  if constexpr (kWindowsFileNames)
    for (const std::optional<ManifestFile>& file : *manifest.Files) {
      // A drive letter ("C:/x") leads outside: refused as that before its names are judged.
      if (file->Path->size() >= 2 && (*file->Path)[1] == ':') updater.LocalPath(file->Path);
      if (auto problem = WindowsNameProblem(*file->Path))
        throw InvalidDataError("the release file " + Printable(*file->Path) +
                               " can't be installed: " + *problem);
    }
  const std::size_t rootLength = updater.InstallRoot().size();
  std::unordered_set<std::string> checkedFolders;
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
    if (std::optional<std::string> name = ReservedName(path)) RefuseReserved(path, *name);
    const std::string full = updater.LocalPath(file->Path);
    const std::string relative = full.substr(rootLength);
    // "data/../.tessaroy" lies at the top all the same.
    if (std::optional<std::string> name = ReservedName(relative)) RefuseReserved(path, *name);
    if (reserved.IsLauncher(full))
      throw InvalidDataError("the release file " + path + " would replace the launcher itself");
    RefuseAliases(full, rootLength, path, checkedFolders);
    const std::string& key = keys.emplace_back(FoldReleaseCase(relative));
    auto [listed, added] = files.emplace(key, &path);
    if (!added)
      throw InvalidDataError("the release lists " + *listed->second + " twice (also as " + path + ")");
    for (std::size_t at = key.find(kPathSeparator); at != std::string::npos;
         at = key.find(kPathSeparator, at + 1))
      folders.insert(key.substr(0, at));
  }
  for (const std::string& key : keys)
    if (folders.contains(key))
      throw InvalidDataError("the release file " + *files.at(key) + " names a folder of other release files");
}

}  // namespace Tessaroy::Launcher
