#include "updater/in_the_way.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "format/own_names.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/fold_case.h"
#include "platform/path_prefix.h"

namespace Tessaroy::Launcher {
namespace {

[[noreturn]] void Refuse(const std::string& file, const std::string& releasePath) {
  throw InvalidDataError(file + " is in the way of the release file " + releasePath +
                         "; move it elsewhere and run the launcher again");
}

bool IsBelowRoot(const std::string& path, const std::string& root) {
  return path.size() > root.size() && PathStartsWith(path, root);
}

// Everything in the folder, links followed and odd entries included, must
// be a file that left the release; returns their paths.
std::unordered_set<std::string> CheckFolder(const std::string& folder, const std::string& releasePath,
                                            const LeavingFiles& leaving) {
  std::unordered_set<std::string> checked;
  for (const ListedEntry& entry : ListFolderTree(folder)) {
    if (entry.Kind != ListedKind::File || !leaving.Contains(entry.Path)) Refuse(entry.Path, releasePath);
    checked.insert(entry.Path);
  }
  return checked;
}

}  // namespace

void LeavingFiles::Add(const std::string& full) {
  if (keys_.insert(FileNameKey(full)).second) paths_.push_back(full);
}

bool LeavingFiles::Contains(const std::string& full) const {
  return full.ends_with(kRebuiltSuffix) || keys_.contains(FileNameKey(full));
}

std::optional<InTheWay> FindInTheWay(const std::string& full, const std::string& releasePath,
                                     const std::string& root, const LeavingFiles& leaving) {
  if (FolderExists(full)) {
    CheckFolder(full, releasePath, leaving);
    return InTheWay{full, true};
  }
  // From the top down: below the first file nothing can exist.
  for (std::size_t at = full.find(kPathSeparator, root.size()); at != std::string::npos;
       at = full.find(kPathSeparator, at + 1)) {
    const std::string folder = full.substr(0, at);
    if (FolderExists(folder)) continue;
    if (!FileExists(folder)) return std::nullopt;
    if (!leaving.Contains(folder)) Refuse(folder, releasePath);
    return InTheWay{folder, false};
  }
  return std::nullopt;
}

void ClearTheWay(const InTheWay& way, const std::string& full, const std::string& releasePath,
                 const LeavingFiles& leaving) {
  if (way.IsFolder) {
    // An earlier file may have cleared it already, or the player moved it.
    if (!FolderExists(way.Path)) return;
    const std::unordered_set<std::string> checked = CheckFolder(way.Path, releasePath, leaving);
    // Not through a linked folder: a link is deleted itself, never what it
    // leads to. Whatever came in since the check stops the run.
    for (const std::string& file : ListFilesRecursively(way.Path)) {
      if (!checked.contains(file)) Refuse(file, releasePath);
      DeleteFile(file);
    }
    const std::vector<ListedEntry> left = ListFolderTree(way.Path);
    if (!left.empty()) Refuse(left.front().Path, releasePath);
    DeleteFolderTree(way.Path);
    return;
  }
  // An earlier file of the same folder may have cleared it already.
  if (FileExists(way.Path)) DeleteFile(way.Path);
  CreateFolders(ParentFolder(full));
}

void DeleteEmptiedFolders(const std::string& deletedFile, const std::string& root,
                          const ReservedPaths& reserved) {
  for (std::string folder = ParentFolder(deletedFile);
       IsBelowRoot(folder, root) && !reserved.InStateFolder(folder) && DeleteEmptyFolder(folder);
       folder = ParentFolder(folder)) {
  }
}

}  // namespace Tessaroy::Launcher
