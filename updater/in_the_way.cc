#include "updater/in_the_way.h"

#include <string>
#include <string_view>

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

}  // namespace

void LeavingFiles::Add(const std::string& full) {
  if (keys_.insert(FoldCase(full)).second) paths_.push_back(full);
}

bool LeavingFiles::Contains(const std::string& full) const {
  if (keys_.contains(FoldCase(full))) return true;
  return full.ends_with(kRebuiltSuffix) &&
         keys_.contains(FoldCase(full.substr(0, full.size() - std::string_view(kRebuiltSuffix).size())));
}

std::optional<InTheWay> FindInTheWay(const std::string& full, const std::string& releasePath,
                                     const std::string& root, const LeavingFiles& leaving) {
  if (FolderExists(full)) {
    for (const std::string& file : ListFilesRecursively(full))
      if (!leaving.Contains(file)) Refuse(file, releasePath);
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

void ClearTheWay(const InTheWay& way, const std::string& full) {
  if (way.IsFolder) {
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
