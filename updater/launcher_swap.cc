#include "updater/launcher_swap.h"

#include "platform/errors.h"
#include "platform/file.h"

namespace Tessaroy::Launcher {

void SwapInLauncher(const std::string& ownPath) {
  const std::string newPath = ownPath + ".new";
  const std::string oldPath = ownPath + ".old";
  // A read-only launcher leaves a read-only ".old", which would refuse every
  // later move onto it.
  ClearBlockingAttributes(oldPath);
  // The running file can be moved while it runs; the old one stays at ".old"
  // until the next start deletes it.
  MoveFile(ownPath, oldPath, true);
  try {
    MoveFile(newPath, ownPath, false);
  } catch (const Error&) {
    try {
      MoveFile(oldPath, ownPath, false);
    } catch (const Error&) {
      // The first failure is the one to report.
    }
    throw;
  }
  SyncFolder(ParentFolder(ownPath));
}

}  // namespace Tessaroy::Launcher
