#include "platform/errors.h"
#include "platform/file.h"
#include "platform/running_executable.h"

namespace Tessaroy::Launcher {

void ReplaceRunningExecutable(const std::string& path, const std::string& replacement,
                              const std::string& keptAs) {
  // A read-only launcher leaves a read-only kept file, which would refuse
  // every later move onto it.
  ClearBlockingAttributes(keptAs);
  // The running file can be moved while it runs, but nothing can take its
  // name until it has.
  MoveFile(path, keptAs, true);
  try {
    MoveFile(replacement, path, false);
  } catch (const Error&) {
    try {
      MoveFile(keptAs, path, false);
    } catch (const Error&) {
      // The first failure is the one to report.
    }
    throw;
  }
  SyncFolder(ParentFolder(path));
}

}  // namespace Tessaroy::Launcher
