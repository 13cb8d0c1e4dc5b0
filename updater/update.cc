#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "format/chunker.h"
#include "format/own_names.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/fold_case.h"
#include "updater/in_the_way.h"
#include "updater/rebuild.h"
#include "updater/release_checks.h"
#include "updater/reserved_paths.h"
#include "updater/scratch.h"
#include "updater/update_plan.h"
#include "updater/updater.h"

namespace Tessaroy::Launcher {
namespace {

// Writes every stale file at its rebuilt name from reused and downloaded
// chunks, verified and flushed. The installed files stay untouched: reused
// chunks are read from them.
void RebuildStaleFiles(const UpdatePlan& plan, const Manifest& manifest, Scratch& scratch) {
  std::vector<RebuildJob> jobs;
  std::unordered_set<std::string> folders;
  for (const Placement& placement : plan.Stale) {
    const ManifestFile& f = *placement.Target->File;
    const std::string& path = placement.Target->Path;
    if ((!placement.Blocker || placement.Blocker->IsFolder) && folders.insert(ParentFolder(path)).second)
      CreateFolders(ParentFolder(path));
    scratch.Made(placement.Rebuilt);
    bool executable = manifest.Executable && FileNameKey(*f.Path) == FileNameKey(*manifest.Executable);
    jobs.push_back(RebuildJob{&f, path, placement.Rebuilt, executable});
  }
  RebuildFiles(jobs, plan.LocalChunks, plan.MissingChunks, plan.DownloadFolder);
}

// The state that stands while installed files change: every file that the
// swap may leave in place, so that a run stopped at any instant leaves
// nothing the next one can't place. A file the run may change is recorded
// with the zero time, which no file on disk has, so it is hashed again.
InstallState InterimState(const UpdatePlan& plan) {
  std::unordered_set<const OldFile*> changing;
  for (const Placement& stale : plan.Stale)
    if (stale.Target->Old) changing.insert(stale.Target->Old);
  InstallState state;
  state.Version = plan.OldVersion;
  for (const OldFile& old : plan.Old) {
    InstalledFile& entry = *state.Files->emplace_back(old.Entry);
    if (changing.contains(&old)) entry.Modified = DateTime{};
  }
  for (const PlannedFile& file : plan.Files)
    if (!file.Old)
      state.Files->push_back(InstalledFile{file.File->Path, file.File->Size, {}, file.File->Hash});
  return state;
}

// Moves the plan to another download folder, with the rebuilt files it put
// in the planned one: where that one could not be cleared.
void UseDownloadFolder(UpdatePlan& plan, const std::string& folder) {
  if (folder == plan.DownloadFolder) return;
  const std::string planned = JoinPath(plan.DownloadFolder, "");
  for (Placement& placement : plan.Stale)
    if (placement.Rebuilt.starts_with(planned))
      placement.Rebuilt = JoinPath(folder, placement.Rebuilt.substr(planned.size()));
  plan.DownloadFolder = folder;
}

// The stale files move into place, each over whatever stood in its way.
// Every blocker is checked again first: a file the player put there while
// the files were fetched stops the run before any installed file changes.
void Swap(UpdatePlan& plan, Scratch& scratch) {
  for (Placement& placement : plan.Stale)
    placement.Blocker =
        FindInTheWay(placement.Target->Path, *placement.Target->File->Path, plan.Root, plan.Leaving);
  scratch.SwapBegins();
  std::unordered_set<std::string> receivers;
  for (const Placement& placement : plan.Stale) {
    const std::string& path = placement.Target->Path;
    if (placement.Blocker) ClearTheWay(*placement.Blocker, path, *placement.Target->File->Path, plan.Leaving);
    // A folder made for an earlier file stays: no later blocker can lie at
    // it or above it, since no release file is a folder of others.
    std::string folder = ParentFolder(path);
    if (!receivers.contains(folder)) {
      CreateFolders(folder);
      receivers.insert(std::move(folder));
    }
    MoveFile(placement.Rebuilt, path, true);
  }
  for (const std::string& folder : receivers) SyncFolder(folder);
}

// Deletes the files that left the release, and the rebuilt files a stopped
// run left beside them. One that can't be deleted stays listed, so that a
// later run tries again; the run goes on without it.
std::vector<InstalledFile> RemoveLeavingFiles(const UpdatePlan& plan, const ReservedPaths& reserved) {
  std::vector<InstalledFile> kept;
  for (const OldFile* old : plan.LeavingEntries) {
    bool deleted = false;
    try {
      for (const std::string& path : {old->Path + kRebuiltSuffix, old->Path}) {
        if (!FileExists(path)) continue;
        DeleteFile(path);
        deleted = true;
      }
    } catch (const FileError& error) {
      WriteLine(std::string("  ") + error.what() + "; it left the release, and the next run tries again");
      kept.push_back(old->Entry);
    }
    if (deleted) DeleteEmptiedFolders(old->Path, plan.Root, reserved);
  }
  for (const std::string& orphan : plan.Orphans) {
    try {
      DeleteFile(orphan);
    } catch (const FileError&) {
    }
  }
  return kept;
}

}  // namespace

void Updater::Update(const Manifest& manifest, const std::optional<std::string>& ownPath) const {
  const ReservedPaths reserved(*this, ownPath);
  CheckRelease(*this, manifest, reserved);
  WriteLine("Checking your files...");
  UpdatePlan plan;
  PlanUpdate(*this, manifest, reserved, plan);

  Scratch scratch;
  if (plan.Stale.empty()) {
    // What a run killed after its swap left behind; it costs nothing to leave
    // it when it won't go.
    try {
      ClearDownloadFolders(plan.DownloadFolder);
    } catch (const FileError&) {
    }
  } else {
    // Whatever an earlier run left there (links planted among its files
    // included) goes, so that every chunk file is one this run made.
    UseDownloadFolder(plan, ClearDownloadFolders(plan.DownloadFolder));
    scratch.UseFolder(plan.DownloadFolder);
    CreateFolders(plan.DownloadFolder);
    Download(plan.MissingChunks, plan.DownloadFolder);

    WriteLine("Updating " + std::to_string(plan.Stale.size()) +
              (plan.Stale.size() == 1 ? " file..." : " files..."));
    const std::string statePath = StatePath();
    scratch.ReplacedState(
        statePath, QueryFile(statePath).Exists ? std::optional(ReadWholeFile(statePath)) : std::nullopt);
    WriteState(InterimState(plan));
    RebuildStaleFiles(plan, manifest, scratch);
    // Only now, with every rebuilt file verified, does any installed file change.
    Swap(plan, scratch);
    RemoveDownloadFolder(plan.DownloadFolder);
  }

  SaveState(manifest, RemoveLeavingFiles(plan, reserved));
  WriteLine(plan.Stale.empty() ? "Up to date (" + manifest.Version.value_or("") + ")."
                               : "Updated to " + manifest.Version.value_or("") + ".");
}

}  // namespace Tessaroy::Launcher
