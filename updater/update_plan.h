#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "format/records.h"
#include "updater/in_the_way.h"
#include "updater/reserved_paths.h"
#include "updater/updater.h"

namespace Tessaroy::Launcher {

// A file the updater knows of, with its full path as Updater::LocalPath
// gives it, worked out once.
struct OldFile {
  InstalledFile Entry;
  std::string Path;
};

struct PlannedFile {
  const ManifestFile* File = nullptr;
  std::string Path;
  // Its usable entry in the old install state, if any.
  const OldFile* Old = nullptr;
};

// A stale file: where it is rebuilt, and what the swap clears away for it.
struct Placement {
  const PlannedFile* Target = nullptr;
  std::string Rebuilt;
  std::optional<InTheWay> Blocker;
};

// Where an old copy already holds a chunk's bytes.
struct ChunkLocation {
  std::string Path;
  std::int64_t Offset = 0;
  std::int32_t Length = 0;
};

// Everything an update decides before it changes anything; the apply steps
// only carry it out. Refers to the manifest it was made for, which must
// outlive it; its own entries refer to each other, so it is never copied.
struct UpdatePlan {
  UpdatePlan() = default;
  UpdatePlan(const UpdatePlan&) = delete;
  UpdatePlan& operator=(const UpdatePlan&) = delete;

  std::string Root;  // the install folder ending in a separator
  std::string DownloadFolder;
  std::optional<std::string> OldVersion;
  // The old state's usable entries, in its order.
  std::vector<OldFile> Old;
  // Every file of the release, in manifest order.
  std::vector<PlannedFile> Files;
  // The stale files, in manifest order.
  std::vector<Placement> Stale;
  // The old files that left the release, and the same as a set for lookups.
  std::vector<const OldFile*> LeavingEntries;
  LeavingFiles Leaving;
  std::unordered_map<std::string, ChunkLocation> LocalChunks;
  std::vector<ManifestChunk> MissingChunks;
  // Rebuilt files that a stopped run left beside files that are now up to date.
  std::vector<std::string> Orphans;
};

// Reads the old install state and the install folder and decides. Changes
// nothing on disk; raises the in-the-way error of FindInTheWay when the
// player's own file stands where a release file must go. `manifest` has
// passed CheckRelease.
void PlanUpdate(const Updater& updater, const Manifest& manifest, const ReservedPaths& reserved,
                UpdatePlan& plan);

}  // namespace Tessaroy::Launcher
