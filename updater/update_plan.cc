#include "updater/update_plan.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "format/chunker.h"
#include "format/own_names.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/fold_case.h"
#include "platform/parallel.h"

namespace Tessaroy::Launcher {
namespace {

constexpr unsigned kFilesCutAtOnce = 3;

// The entries of the old state that the update can mean. An entry without a
// path, or one that leads outside the install folder, is dropped; so are both
// entries of a file listed twice, since neither says which is true. The rest
// keep their meaning: a file they list may still be deleted as having left
// the release, and is judged by its hash only when its entry doesn't match.
std::vector<OldFile> UsableEntries(const InstallState& state, const Updater& updater) {
  std::vector<OldFile> usable;
  if (!state.Files) return usable;
  std::unordered_map<std::string, int> listed;
  for (const std::optional<InstalledFile>& entry : *state.Files) {
    if (!entry || !entry->Path) continue;
    try {
      usable.push_back(OldFile{*entry, updater.LocalPath(entry->Path)});
    } catch (const InvalidDataError&) {
      continue;
    } catch (const FileError&) {
      continue;
    }
    ++listed[FileNameKey(usable.back().Path)];
  }
  std::erase_if(usable, [&](const OldFile& file) { return listed[FileNameKey(file.Path)] > 1; });
  return usable;
}

bool IsUpToDate(const PlannedFile& file, const FileAttributes& disk) {
  if (!disk.Exists || disk.Size != file.File->Size) return false;
  // The recorded time may carry either kind; only the clock value counts.
  const OldFile* old = file.Old;
  return old != nullptr && old->Entry.Size == disk.Size && old->Entry.Modified.Ticks == disk.ModifiedTicks &&
         old->Entry.Hash == file.File->Hash;
}

}  // namespace

void PlanUpdate(const Updater& updater, const Manifest& manifest, const ReservedPaths& reserved,
                UpdatePlan& plan) {
  plan.Root = updater.InstallRoot();
  plan.DownloadFolder = JoinPath(JoinPath(updater.InstallFolder, kStateFolder), kDownloadFolder);
  const InstallState state = updater.LoadState();
  plan.OldVersion = state.Version;
  plan.Old = UsableEntries(state, updater);
  std::unordered_map<std::string, const OldFile*> oldFiles;
  for (const OldFile& old : plan.Old) oldFiles.emplace(FileNameKey(old.Path), &old);

  plan.Files.reserve(manifest.Files->size());
  std::unordered_set<std::string> inRelease;
  for (const std::optional<ManifestFile>& file : *manifest.Files) {
    PlannedFile& release = plan.Files.emplace_back(PlannedFile{&*file, updater.LocalPath(file->Path)});
    const std::string key = FileNameKey(release.Path);
    if (auto old = oldFiles.find(key); old != oldFiles.end()) release.Old = old->second;
    inRelease.insert(key);
  }
  // Never the launcher's own files, whatever an older release listed.
  for (const OldFile& old : plan.Old) {
    if (inRelease.contains(FileNameKey(old.Path)) || reserved.InStateFolder(old.Path) ||
        reserved.IsLauncher(old.Path))
      continue;
    plan.LeavingEntries.push_back(&old);
    plan.Leaving.Add(old.Path);
  }

  for (const PlannedFile& file : plan.Files) {
    const FileAttributes disk = QueryFile(file.Path);
    if (IsUpToDate(file, disk)) continue;
    if (disk.Exists && disk.Size == file.File->Size &&
        Chunker::HashFile(file.Path, Sharing::Everyone) == *file.File->Hash) {
      if (FileExists(file.Path + kRebuiltSuffix)) plan.Orphans.push_back(file.Path + kRebuiltSuffix);
      continue;
    }
    // A file whose folder can't exist before the swap is rebuilt in the
    // download folder; the player's own file in the way stops the run here.
    std::optional<InTheWay> blocker = FindInTheWay(file.Path, *file.File->Path, plan.Root, plan.Leaving);
    std::string rebuilt =
        blocker && !blocker->IsFolder
            ? JoinPath(plan.DownloadFolder, std::to_string(plan.Stale.size()) + kRebuiltSuffix)
            : file.Path + kRebuiltSuffix;
    plan.Stale.push_back(Placement{&file, std::move(rebuilt), std::move(blocker)});
  }

  // The old copies are cut a few at a time (each cut holds up to 16 MiB),
  // and their chunks taken in plan order, as one after another would. Others
  // may go on using an installed file: its hash decides.
  std::vector<std::vector<Chunk>> cuts(plan.Stale.size());
  ForEachInParallel(plan.Stale.size(), kFilesCutAtOnce, [&](std::size_t i) {
    if (FileExists(plan.Stale[i].Target->Path))
      cuts[i] = Chunker::Split(plan.Stale[i].Target->Path, Sharing::Everyone);
  });
  for (std::size_t i = 0; i < cuts.size(); ++i)
    for (const Chunk& chunk : cuts[i])
      plan.LocalChunks.try_emplace(chunk.Hash,
                                   ChunkLocation{plan.Stale[i].Target->Path, chunk.Offset, chunk.Length});
  std::unordered_set<std::string> listed;
  for (const Placement& stale : plan.Stale)
    for (const std::optional<ManifestChunk>& chunk : *stale.Target->File->Chunks)
      if (!plan.LocalChunks.contains(*chunk->Hash) && listed.insert(*chunk->Hash).second)
        plan.MissingChunks.push_back(*chunk);
}

}  // namespace Tessaroy::Launcher
