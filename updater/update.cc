#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "format/chunker.h"
#include "format/own_names.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_mode.h"
#include "platform/fold_case.h"
#include "updater/in_the_way.h"
#include "updater/release_checks.h"
#include "updater/reserved_paths.h"
#include "updater/scratch.h"
#include "updater/update_plan.h"
#include "updater/updater.h"

namespace Tessaroy::Launcher {
namespace {

constexpr std::size_t kRebuildBufferSize = 1 << 20;
constexpr std::size_t kReusedChunkBufferSize = 4096;

void CopyChunk(const ChunkLocation& from, FileWriter& to) {
  // Others may go on using an installed file: the rebuilt file's hash tells.
  FileReader source(from.Path, kReusedChunkBufferSize, true, Sharing::Everyone);
  source.Seek(from.Offset);
  Bytes bytes(static_cast<std::size_t>(from.Length));
  source.ReadExactly(bytes.data(), bytes.size());
  to.Write(bytes);
}

// Writes every stale file at its rebuilt name from reused and downloaded
// chunks, flushed and verified. The installed files stay untouched: reused
// chunks are read from them.
void RebuildFiles(const UpdatePlan& plan, const Manifest& manifest, Scratch& scratch) {
  for (const Placement& placement : plan.Stale) {
    const ManifestFile& f = *placement.Target->File;
    const std::string& path = placement.Target->Path;
    if (!placement.Blocker || placement.Blocker->IsFolder) CreateFolders(ParentFolder(path));
    const std::string& rebuilt = placement.Rebuilt;
    scratch.Made(rebuilt);
    {
      // The writer closes itself when an error leaves this block.
      FileWriter out(rebuilt, kRebuildBufferSize, Creation::Fresh);
      for (const std::optional<ManifestChunk>& chunk : *f.Chunks) {
        auto local = plan.LocalChunks.find(*chunk->Hash);
        if (local != plan.LocalChunks.end())
          CopyChunk(local->second, out);
        else
          out.Write(ReadWholeFile(JoinPath(plan.DownloadFolder, *chunk->Hash)));
      }
      // On the disk before any installed file is replaced, so that a power
      // cut can't leave a file whose size and time pass the quick check
      // over blocks that never got written.
      out.SyncAndClose();
    }
    if (Chunker::HashFile(rebuilt) != *f.Hash) {
      DeleteFile(rebuilt);
      throw InvalidDataError(*f.Path + " didn't come out right; run the launcher again");
    }
    // Releases carry no file modes: a rebuilt file keeps the one it
    // replaces, and the game can always be started.
    if (FileExists(path)) CopyFileMode(path, rebuilt);
    if (manifest.Executable && FileNameKey(*f.Path) == FileNameKey(*manifest.Executable))
      MarkExecutable(rebuilt);
  }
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
    CreateFolders(ParentFolder(path));
    MoveFile(placement.Rebuilt, path, true);
    receivers.insert(ParentFolder(path));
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
    RebuildFiles(plan, manifest, scratch);
    // Only now, with every rebuilt file verified, does any installed file change.
    Swap(plan, scratch);
    RemoveDownloadFolder(plan.DownloadFolder);
  }

  SaveState(manifest, RemoveLeavingFiles(plan, reserved));
  WriteLine(plan.Stale.empty() ? "Up to date (" + manifest.Version.value_or("") + ")."
                               : "Updated to " + manifest.Version.value_or("") + ".");
}

}  // namespace Tessaroy::Launcher
