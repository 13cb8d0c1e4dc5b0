#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "format/chunker.h"
#include "format/launcher_json.h"
#include "format/signing.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_mode.h"
#include "platform/process.h"
#include "platform/sha256.h"
#include "platform/version.h"
#include "updater/launcher_swap.h"
#include "updater/updater.h"

namespace Tessaroy::Launcher {
namespace {

// Generous bounds on what a server can make us hold in memory.
constexpr std::size_t kManifestLimit = std::size_t{256} << 20;
constexpr std::size_t kSignatureLimit = std::size_t{64} << 10;
constexpr std::size_t kLauncherLimit = std::size_t{1} << 30;

// A launcher that can't read its own file is taken for another one, and so
// updates as before.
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

Manifest Updater::FetchManifest() const {
  const Bytes manifestBytes = Http->GetBytes("client/manifest", kManifestLimit);
  std::string signature;
  try {
    signature = Http->GetText("client/manifest.sig", kSignatureLimit);
  } catch (const HttpRequestError& error) {
    // A server that has the manifest but no signature is refused, not offline.
    if (error.Status() == 404)
      throw InvalidDataError("The release on " + Server + " isn't signed; not installing it");
    throw;
  }
  // Nothing of the bytes is read before they are known to be ours.
  if (!Signing::Verify(manifestBytes, signature))
    throw InvalidDataError("The release on " + Server + " isn't signed by Tessaroy; not installing it");

  std::string_view text(reinterpret_cast<const char*>(manifestBytes.data()), manifestBytes.size());
  std::optional<Manifest> manifest = LauncherJson::Read(text, LauncherJson::Manifest());
  if (!manifest) throw InvalidDataError("empty manifest");
  if (manifest->Format != 1)
    throw InvalidDataError("This launcher can't install release format " + std::to_string(manifest->Format) +
                           ": download a new launcher from " + Server);
  return std::move(*manifest);
}

bool Updater::UpdateSelf(const Manifest& manifest) const {
  return UpdateSelf(manifest, OwnExecutablePath(), kOwnVersion);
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
  const std::string newPath = *ownPath + ".new";
  if (!FetchLauncher(*Http, newPath, *manifest.LauncherHash)) {
    WriteLine("  the downloaded launcher didn't match; carrying on with this one");
    return false;
  }
  CopyFileMode(*ownPath, newPath);
  SwapInLauncher(*ownPath);
  return true;
}

}  // namespace Tessaroy::Launcher
