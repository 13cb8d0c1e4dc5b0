#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "format/launcher_json.h"
#include "format/own_names.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/path_prefix.h"
#include "updater/text_encoding.h"
#include "updater/updater.h"

namespace Tessaroy::Launcher {
namespace {

// Any number of trailing "/" gives the same base, which ends in exactly one,
// so that relative requests keep the server text's path.
std::string BaseAddressOf(const std::string& server) {
  std::string base = server;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/";
}

bool IsRooted(const std::string& path) {
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return true;
  bool driveLetter =
      path.size() >= 2 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return driveLetter && path[1] == ':';
}

}  // namespace

Updater::Updater(const std::string& server, const std::string& installFolder, UpdaterTimings timings)
    : Server(server),
      InstallFolder(installFolder),
      Http(std::make_unique<HttpClient>(BaseAddressOf(server), timings.RequestTimeout)),
      timings_(timings) {}

std::string Updater::StatePath() const { return JoinPath(JoinPath(InstallFolder, kStateFolder), kStateFile); }

std::string Updater::InstallRoot() const {
  std::string root = FullPath(InstallFolder);
  if (root.empty() || root.back() != kPathSeparator) root += kPathSeparator;
  return root;
}

std::string Updater::LocalPath(const Text& path) const {
  if (!path) throw InvalidDataError("a release file has no path");
  const std::string prefix = InstallRoot();
  // Both separators count, so a release path means the same on every platform.
  std::string relative = *path;
  for (char& c : relative)
    if (c == '/' || c == '\\') c = kPathSeparator;
  const std::string candidate = FullPath(prefix + relative);
  // Compared as the file system compares names: exactly where it tells "T"
  // from "t" (ignoring case there would let "../t/x" out of a folder named
  // "T"), ignoring case on Windows. The folder itself is no file in it.
  if (IsRooted(*path) || !PathStartsWith(candidate, prefix) || candidate.size() == prefix.size())
    throw InvalidDataError("release file outside the install folder: " + *path);
  return candidate;
}

InstallState Updater::LoadState() const {
  const std::string path = StatePath();
  if (!QueryFile(path).Exists) return {};
  const std::string text = DecodeText(ReadWholeFile(path));
  // A damaged state only costs a re-hash of every file, never correctness.
  try {
    std::optional<InstallState> state = LauncherJson::Read(text, LauncherJson::InstallState());
    if (!state) return {};
    return std::move(*state);
  } catch (const MalformedJsonError&) {
    return {};
  }
}

void Updater::SaveState(const Manifest& manifest, const std::vector<InstalledFile>& kept) const {
  InstallState state;
  state.Version = manifest.Version;
  // Every file is looked at before anything is written, so a failure leaves
  // the earlier state as it was.
  for (const std::optional<ManifestFile>& file : *manifest.Files) {
    const std::string full = LocalPath(file->Path);
    const FileAttributes attributes = QueryFile(full);
    if (!attributes.Exists)
      throw FileError("can't find the file " + full,
                      std::make_error_code(std::errc::no_such_file_or_directory));
    state.Files->push_back(InstalledFile{file->Path, attributes.Size,
                                         DateTime{attributes.ModifiedTicks, DateTimeKind::Utc}, file->Hash});
  }
  for (const InstalledFile& entry : kept) state.Files->push_back(entry);
  WriteState(state);
}

void Updater::WriteState(const InstallState& state) const {
  CreateFolders(JoinPath(InstallFolder, kStateFolder));
  // Through a flushed temporary file: a crash or a power cut leaves the old
  // state or the new one, and a link at the name is replaced, not followed.
  ReplaceWholeFile(StatePath(), AsBytes(LauncherJson::Write(state, LauncherJson::InstallState())));
}

}  // namespace Tessaroy::Launcher
