#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "format/chunker.h"
#include "format/own_names.h"
#include "format/utf8.h"
#include "format/windows_names.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_mode.h"
#include "platform/file_names.h"
#include "platform/path_prefix.h"
#include "platform/process.h"
#include "updater/in_the_way.h"
#include "updater/rebuild.h"
#include "updater/release_checks.h"
#include "updater/updater.h"

namespace Tessaroy::Launcher {
namespace {

// Release paths compare ignoring case, so they are kept under this key.
std::string PathKey(const std::string& path) { return FoldCase(path); }

// A state with an entry the update can't mean (absent, without a path, a
// path listed twice or one outside the install folder) counts as unreadable:
// every file is then judged by its hash and none is deleted as having left
// the release, so the run can go on and save a good state.
bool IsUsable(const InstallState& state, const Updater& updater) {
  if (!state.Files) return false;
  std::unordered_set<std::string> paths;
  for (const std::optional<InstalledFile>& entry : *state.Files) {
    if (!entry || !entry->Path || !paths.insert(PathKey(*entry->Path)).second) return false;
    try {
      updater.LocalPath(entry->Path);
    } catch (const InvalidDataError&) {
      return false;
    } catch (const FileError&) {
      return false;
    }
  }
  return true;
}

// The old state's entries by release path.
std::unordered_map<std::string, const InstalledFile*> IndexOldFiles(const InstallState& state) {
  std::unordered_map<std::string, const InstalledFile*> files;
  for (const std::optional<InstalledFile>& entry : *state.Files)
    files.emplace(PathKey(*entry->Path), &*entry);
  return files;
}

// The publisher never leaves a member absent; a manifest that does is refused
// before any file is looked at.
void RequireComplete(const Manifest& manifest) {
  if (!manifest.Files) throw InvalidDataError("the release has no file list");
  for (const std::optional<ManifestFile>& file : *manifest.Files) {
    if (!file) throw InvalidDataError("the release has an empty entry in its file list");
    if (!file->Path) throw InvalidDataError("the release lists a file without a path");
    if (!file->Hash) throw InvalidDataError("the release file " + *file->Path + " has no hash");
    if (!file->Chunks) throw InvalidDataError("the release file " + *file->Path + " has no chunk list");
    for (const std::optional<ManifestChunk>& chunk : *file->Chunks)
      if (!chunk || !chunk->Hash)
        throw InvalidDataError("the release file " + *file->Path + " has a chunk without a hash");
  }
}

// Where a stale file is rebuilt, and what the swap clears away for it.
struct Placement {
  std::string Rebuilt;
  std::optional<InTheWay> Blocker;
};

// What a run made that only a finished run clears away. A failed run takes it
// along on its way out, best effort, so that a disk it filled does not stay
// full; the installed files and the install state stay as they were.
class Scratch {
 public:
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    if (std::uncaught_exceptions() <= unwinding_) return;
    for (const std::string& file : files_) {
      try {
        DeleteFile(file);
      } catch (const Error&) {
      }
    }
    try {
      if (folder_) DeleteFolderTree(*folder_);
    } catch (const Error&) {
    }
  }

  void UseFolder(const std::string& folder) { folder_ = folder; }
  void Made(const std::string& file) { files_.push_back(file); }

 private:
  int unwinding_ = std::uncaught_exceptions();
  std::optional<std::string> folder_;
  std::vector<std::string> files_;
};

// Chunk files that another program still holds (an indexer, say) keep the
// folder: it goes on a later run, and the chunk files written next to them
// are still made afresh.
void RemoveDownloadFolder(const std::string& folder) {
  try {
    DeleteFolderTree(folder);
  } catch (const FileError& error) {
    if (error.Code() != std::errc::directory_not_empty) throw;
  }
}

}  // namespace

void Updater::Update(const Manifest& manifest) const { Update(manifest, OwnExecutablePath()); }

void Updater::Update(const Manifest& manifest, const std::optional<std::string>& ownPath) const {
  InstallState oldState = LoadState();
  if (!IsUsable(oldState, *this)) oldState = InstallState{};
  const auto oldFiles = IndexOldFiles(oldState);
  RequireComplete(manifest);
  if constexpr (kWindowsFileNames)
    for (const std::optional<ManifestFile>& file : *manifest.Files)
      if (auto problem = WindowsNameProblem(*file->Path))
        throw InvalidDataError("the release file " + Printable(*file->Path) +
                               " can't be installed: " + *problem);
  const ReservedPaths reserved(*this, ownPath);
  CheckRelease(*this, manifest, reserved);
  const std::string root = InstallRoot(InstallFolder);

  std::unordered_set<std::string> keep;
  // An old path spelt another way ("./a.pak") can still name a file of the
  // release: such a file is never deleted.
  std::unordered_set<std::string> keepFiles;
  for (const std::optional<ManifestFile>& f : *manifest.Files) {
    keep.insert(PathKey(*f->Path));
    keepFiles.insert(PathKey(LocalPath(f->Path)));
  }
  // Nor is the launcher's own, whatever an older release listed.
  LeavingFiles leaving;
  for (const std::optional<InstalledFile>& old : *oldState.Files) {
    if (keep.contains(PathKey(*old->Path))) continue;
    std::string path = LocalPath(old->Path);
    if (keepFiles.contains(PathKey(path)) || reserved.InStateFolder(path) || reserved.IsLauncher(path))
      continue;
    leaving.Add(path);
  }
  Scratch scratch;

  WriteLine("Checking your files...");
  std::vector<const ManifestFile*> stale;
  for (const std::optional<ManifestFile>& file : *manifest.Files) {
    const ManifestFile& f = *file;
    std::string path = LocalPath(f.Path);
    FileAttributes disk = QueryFile(path);
    bool upToDate = false;
    if (disk.Exists && disk.Size == f.Size) {
      auto old = oldFiles.find(PathKey(*f.Path));
      // The recorded time may carry either kind; only the clock value counts.
      upToDate = (old != oldFiles.end() && old->second->Size == disk.Size &&
                  old->second->Modified.Ticks == disk.ModifiedTicks && old->second->Hash == f.Hash) ||
                 Chunker::HashFile(path) == *f.Hash;
    }
    if (!upToDate) stale.push_back(&f);
  }

  const std::string downloadFolder = JoinPath(JoinPath(InstallFolder, kStateFolder), kDownloadFolder);
  if (stale.empty()) {
    // What a run killed after its swap left behind; it costs nothing to leave
    // it when it won't go.
    try {
      RemoveDownloadFolder(downloadFolder);
    } catch (const FileError&) {
    }
  } else {
    // A file whose folder can't exist before the swap is rebuilt in the
    // download folder; the player's own file in the way stops the run here.
    std::unordered_map<const ManifestFile*, Placement> placements;
    for (const ManifestFile* f : stale) {
      std::string path = LocalPath(f->Path);
      std::optional<InTheWay> blocker = FindInTheWay(path, *f->Path, root, leaving);
      std::string rebuilt = blocker && !blocker->IsFolder
                                ? JoinPath(downloadFolder, std::to_string(placements.size()) + kRebuiltSuffix)
                                : path + kRebuiltSuffix;
      placements.emplace(f, Placement{std::move(rebuilt), std::move(blocker)});
    }

    std::unordered_map<std::string, ChunkLocation> localChunks;
    for (const ManifestFile* f : stale) {
      std::string path = LocalPath(f->Path);
      if (!FileExists(path)) continue;
      for (const Chunk& chunk : Chunker::Split(path))
        localChunks.try_emplace(chunk.Hash, ChunkLocation{path, chunk.Offset, chunk.Length});
    }

    std::vector<ManifestChunk> missingChunks;
    std::unordered_set<std::string> listed;
    for (const ManifestFile* f : stale)
      for (const std::optional<ManifestChunk>& chunk : *f->Chunks)
        if (!localChunks.contains(*chunk->Hash) && listed.insert(*chunk->Hash).second)
          missingChunks.push_back(*chunk);

    scratch.UseFolder(downloadFolder);
    // Whatever an earlier run left there (links planted among its files
    // included) goes, so that every chunk file is one this run made.
    RemoveDownloadFolder(downloadFolder);
    CreateFolders(downloadFolder);
    Download(missingChunks, downloadFolder);

    WriteLine("Updating " + std::to_string(stale.size()) + (stale.size() == 1 ? " file..." : " files..."));
    std::vector<RebuildJob> jobs;
    std::unordered_set<std::string> folders;
    for (const ManifestFile* f : stale) {
      std::string path = LocalPath(f->Path);
      const Placement& placement = placements.at(f);
      if ((!placement.Blocker || placement.Blocker->IsFolder) && folders.insert(ParentFolder(path)).second)
        CreateFolders(ParentFolder(path));
      scratch.Made(placement.Rebuilt);
      bool executable = manifest.Executable && PathKey(*f->Path) == PathKey(*manifest.Executable);
      jobs.push_back(RebuildJob{f, std::move(path), placement.Rebuilt, executable});
    }
    RebuildFiles(jobs, localChunks, downloadFolder);

    // Only now, with every rebuilt file verified, does any installed file change.
    std::unordered_set<std::string> receivers;
    for (const ManifestFile* f : stale) {
      std::string path = LocalPath(f->Path);
      const Placement& placement = placements.at(f);
      if (placement.Blocker) ClearTheWay(*placement.Blocker, path);
      MoveFile(placement.Rebuilt, path, true);
      receivers.insert(ParentFolder(path));
    }
    for (const std::string& folder : receivers) SyncFolder(folder);
    RemoveDownloadFolder(downloadFolder);
  }

  for (const std::string& path : leaving.Paths()) {
    if (!FileExists(path)) continue;
    DeleteFile(path);
    DeleteEmptiedFolders(path, root, reserved);
  }

  SaveState(manifest);
  WriteLine(stale.empty() ? "Up to date (" + manifest.Version.value_or("") + ")."
                          : "Updated to " + manifest.Version.value_or("") + ".");
}

}  // namespace Tessaroy::Launcher
