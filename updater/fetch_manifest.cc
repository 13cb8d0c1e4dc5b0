#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "format/launcher_json.h"
#include "format/signing.h"
#include "platform/errors.h"
#include "updater/updater.h"

namespace Tessaroy::Launcher {
namespace {

// Generous bounds on what a server can make us hold in memory.
constexpr std::size_t kManifestLimit = std::size_t{256} << 20;
constexpr std::size_t kSignatureLimit = std::size_t{64} << 10;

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

}  // namespace Tessaroy::Launcher
