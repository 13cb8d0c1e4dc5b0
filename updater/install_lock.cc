#include <optional>
#include <string>

#include "format/own_names.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/file_lock.h"
#include "platform/path_kind.h"
#include "updater/updater.h"

namespace Tessaroy::Launcher {
namespace {

// Clears what stands at `path` unless it is of the kind the updater keeps
// there: a link itself goes, never its target.
void KeepOnly(PathKind kind, const std::string& path) {
  const PathKind found = KindAt(path);
  if (found == kind || found == PathKind::Missing) return;
  if (found == PathKind::Link) {
    DeleteLink(path);
  } else if (found == PathKind::Folder) {
    DeleteFolderTree(path);
  } else {
    ClearBlockingAttributes(path);
    DeleteFile(path);
  }
}

}  // namespace

FileLock Updater::LockInstallFolder() const {
  const std::string folder = JoinPath(InstallFolder, kStateFolder);
  // Only a real folder of ours: through a link the state would be written,
  // and the download folder deleted, wherever it leads. A file there, like
  // a folder at the state's name, is a state that can't be read.
  KeepOnly(PathKind::Folder, folder);
  CreateFolders(folder);
  const std::string lockPath = JoinPath(folder, kLockFile);
  KeepOnly(PathKind::File, lockPath);
  std::optional<FileLock> lock = FileLock::TryTake(lockPath);
  if (!lock) {
    WriteLine("Another launcher is updating this folder; waiting...");
    lock = FileLock::Take(lockPath);
  }
  // Under the lock: the other launcher may have been writing them.
  KeepOnly(PathKind::File, StatePath());
  KeepOnly(PathKind::Folder, JoinPath(folder, kDownloadFolder));
  return std::move(*lock);
}

}  // namespace Tessaroy::Launcher
