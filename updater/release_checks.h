#pragma once

#include <optional>
#include <string>

#include "format/records.h"
#include "updater/updater.h"

namespace Tessaroy::Launcher {

// The install folder's full path ending in one separator: how every path
// that Updater::LocalPath returns begins.
std::string InstallRoot(const std::string& installFolder);

// The places in an install folder that belong to the launcher and never to a
// release: its ".tessaroy" folder and everything in it, and its own
// executable with the ".new" and ".old" files of its self-update. Compared
// ignoring case, as the updater keys release paths.
class ReservedPaths {
 public:
  // `ownPath`: the running launcher's executable, when known.
  ReservedPaths(const Updater& updater, const std::optional<std::string>& ownPath);

  // `full` is a path as Updater::LocalPath returns it.
  bool InStateFolder(const std::string& full) const;
  bool IsLauncher(const std::string& full) const;

 private:
  std::string stateFolder_;
  std::optional<std::string> launcher_;
};

// Refuses with InvalidDataError, before any file is looked at, a complete
// manifest that the updater could not install faithfully: two paths that
// name one file, a path that names a folder or a place of the launcher's
// own, a path that an existing file or folder of another name answers to (an
// 8.3 short name on Windows), and a file or chunk hash that is not 64
// lowercase hexadecimal digits.
void CheckRelease(const Updater& updater, const Manifest& manifest, const ReservedPaths& reserved);

}  // namespace Tessaroy::Launcher
