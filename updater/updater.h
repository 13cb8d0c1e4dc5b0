#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "format/records.h"
#include "platform/file_lock.h"
#include "platform/http.h"

namespace Tessaroy::Launcher {

// Fixed for users; tests construct an Updater with shorter values.
struct UpdaterTimings {
  std::chrono::milliseconds RequestTimeout = HttpClient::kTimeout;
  // Wait after failed attempt n is n times this.
  std::chrono::milliseconds RetryDelay{1000};
  std::chrono::milliseconds ProgressInterval{500};
};

// The client updater: one per launcher-mode run, kept until the process ends.
// Operations run on the launcher-mode flow one at a time; only Download's
// workers use `Http` concurrently.
class Updater {
 public:
  static constexpr int kWorkers = 6;
  static constexpr int kAttempts = 4;

  // Raises InvalidUrlError when `server`, after the trailing-"/" rule, is not
  // an absolute URL.
  Updater(const std::string& server, const std::string& installFolder, UpdaterTimings timings = {});

  const std::string Server;         // exactly as given; only quoted in messages
  const std::string InstallFolder;  // exactly as given
  const std::unique_ptr<HttpClient> Http;

  std::string StatePath() const;
  // The install folder's full path ending in one separator: how every path
  // that LocalPath returns begins.
  std::string InstallRoot() const;
  // Full path of a release path inside the install folder, or InvalidDataError
  // "release file outside the install folder: " + path.
  std::string LocalPath(const Text& path) const;
  InstallState LoadState() const;
  // Records every file of `manifest`, which CheckRelease has passed, as it
  // is on disk, followed by `kept`: entries of files that left the release
  // and are still there, so that a later run deletes them.
  void SaveState(const Manifest& manifest, const std::vector<InstalledFile>& kept = {}) const;
  // Writes `state` as it stands, replacing the earlier one in one move.
  void WriteState(const InstallState& state) const;

  // The verified manifest, or the error of the failed step.
  Manifest FetchManifest() const;
  // Takes the install folder's lock, which the launcher holds while it works
  // on the folder, and makes the updater's own folder a real folder with
  // nothing odd at its names. While another launcher holds the lock it says
  // so in one line and waits. Raises FileError.
  FileLock LockInstallFolder() const;

  // True when the running launcher at `ownPath` (none: never) has been
  // replaced by the release's one; `ownVersion` is its version text.
  bool UpdateSelf(const Manifest& manifest, const std::optional<std::string>& ownPath,
                  const std::string& ownVersion) const;

  // Brings the install folder to the manifest's release. No release file may
  // be `ownPath`, the running launcher's executable (or its ".new" and
  // ".old"), and the update never deletes them. A run stopped at any
  // instant leaves nothing the next one can't place: before the first
  // installed file changes, the install state lists every file that the
  // swap may leave.
  void Update(const Manifest& manifest, const std::optional<std::string>& ownPath) const;
  // Fetches, verifies and writes each chunk (each with a hash, hashes
  // unique) into `folder`.
  void Download(const std::vector<ManifestChunk>& chunks, const std::string& folder) const;

 private:
  UpdaterTimings timings_;
};

}  // namespace Tessaroy::Launcher
