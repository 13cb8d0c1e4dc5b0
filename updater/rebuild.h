#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "format/records.h"
#include "updater/update_plan.h"

namespace Tessaroy::Launcher {

// One stale file to make afresh beside its installed place.
struct RebuildJob {
  const ManifestFile* File = nullptr;  // complete: path, hash and chunk hashes present
  std::string Installed;               // where it goes at the swap; its mode is kept
  std::string Rebuilt;                 // where it is made; its folder exists
  bool Executable = false;             // the release's game executable
};

// Makes every job's file from the chunks that `reused` locates in old copies
// and the `downloaded` chunks' files (named by hash) in `downloadFolder`, checks each by its
// content hash as its bytes are written, gives it the mode of the file it
// replaces (and, for the executable, the right to run), and only then puts
// them all on the disk together. Several files are made at once. The chunk
// files it used are deleted once every file is made, so that none of them is
// flushed for nothing. Raises the first error met (a file that didn't come
// out right is InvalidDataError, and is deleted); the other rebuilt files are
// left for the caller to clear away.
void RebuildFiles(const std::vector<RebuildJob>& jobs,
                  const std::unordered_map<std::string, ChunkLocation>& reused,
                  const std::vector<ManifestChunk>& downloaded, const std::string& downloadFolder);

}  // namespace Tessaroy::Launcher
