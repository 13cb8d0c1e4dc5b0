#include "updater/self_update.h"

#include <cstddef>
#include <optional>
#include <string>
#include <system_error>

#include "format/chunker.h"
#include "format/own_names.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_mode.h"
#include "platform/running_executable.h"
#include "platform/sha256.h"
#include "updater/updater.h"

namespace Tessaroy::Launcher {
namespace {

// A generous bound on what a server can make us write.
constexpr std::size_t kLauncherLimit = std::size_t{1} << 30;

// A launcher that can't read its own file is taken for another one, and so
// updates once: the new file is always readable to its owner.
bool IsPublishedLauncher(const std::string& ownPath, const std::string& launcherHash) {
  try {
    return Chunker::HashFile(ownPath) == launcherHash;
  } catch (const FileError&) {
    return false;
  }
}

// Writes "client/launcher" to `newPath` while it arrives, hashing it on the
// way, so that memory stays small whatever the server sends. True when it
// matches `hash`; otherwise, and on any failure, nothing is left at `newPath`.
bool FetchLauncher(const HttpClient& http, const std::string& newPath, const std::string& hash) {
  std::string received;
  try {
    FileWriter file(newPath, 1 << 20, Creation::Fresh);
    Sha256 hasher;
    http.Get("client/launcher", kLauncherLimit, BodySink{nullptr, [&](ByteView piece) {
                                                           hasher.Update(piece);
                                                           file.Write(piece);
                                                         }});
    file.SyncAndClose();
    received = ToHex(hasher.Finish());
  } catch (const Error&) {
    try {
      DeleteFile(newPath);
    } catch (const Error&) {
      // The download's failure is the one to report.
    }
    throw;
  }
  if (received == hash) return true;
  DeleteFile(newPath);
  return false;
}

}  // namespace

std::string NewLauncherPath(const std::string& ownPath) { return ownPath + kNewLauncherSuffix; }
std::string OldLauncherPath(const std::string& ownPath) { return ownPath + kOldLauncherSuffix; }

void DeleteLeftOverLauncher(const std::string& ownPath) {
  const std::string old = OldLauncherPath(ownPath);
  try {
    if (FileExists(old)) {
      // A read-only launcher leaves a read-only ".old".
      ClearBlockingAttributes(old);
      DeleteFile(old);
    }
  } catch (const FileError& error) {
    const std::error_code code = error.Code();
    if (code != std::errc::io_error && code != std::errc::permission_denied &&
        code != std::errc::operation_not_permitted)
      throw;
  }
}

bool Updater::UpdateSelf(const Manifest& manifest, const std::optional<std::string>& ownPath,
                         const std::string& ownVersion) const {
  if (!manifest.LauncherHash || manifest.LauncherHash->empty() || !ownPath) return false;
  // Versions are not ordered: any other text, older ones included, replaces this launcher.
  if (manifest.LauncherVersion && *manifest.LauncherVersion == ownVersion) return false;
  // A release may name another version than its launcher carries: replacing
  // this launcher with its own bytes would restart it into the same step forever.
  if (IsPublishedLauncher(*ownPath, *manifest.LauncherHash)) return false;

  WriteLine("Updating the launcher to " + manifest.LauncherVersion.value_or("") + "...");
  const std::string newPath = NewLauncherPath(*ownPath);
  if (!FetchLauncher(*Http, newPath, *manifest.LauncherHash)) {
    WriteLine("  the downloaded launcher didn't match; carrying on with this one");
    return false;
  }
  CopyLauncherMode(*ownPath, newPath);
  ReplaceRunningExecutable(*ownPath, newPath, OldLauncherPath(*ownPath));
  return true;
}

}  // namespace Tessaroy::Launcher
