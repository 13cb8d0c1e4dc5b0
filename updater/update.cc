#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "format/chunker.h"
#include "format/utf8.h"
#include "format/windows_names.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_mode.h"
#include "platform/file_names.h"
#include "platform/path_prefix.h"
#include "updater/updater.h"

namespace Tessaroy::Launcher {
namespace {

constexpr std::size_t kRebuildBufferSize = 1 << 20;
constexpr std::size_t kReusedChunkBufferSize = 4096;
constexpr const char* kStateFolder = ".tessaroy";
constexpr const char* kDownloadFolder = "download";
constexpr const char* kRebuiltSuffix = ".tessaroy-new";

// Release paths compare ignoring case, so they are kept under this key.
std::string PathKey(const std::string& path) { return FoldCase(path); }

// Where an old copy already holds a chunk's bytes.
struct ChunkLocation {
  std::string Path;
  std::int64_t Offset = 0;
  std::int32_t Length = 0;
};

// The old state's entries by release path. Fails, before anything is shown or
// touched, on an entry the state can't mean: absent, without a path, or a
// path it lists twice.
std::unordered_map<std::string, const InstalledFile*> IndexOldFiles(const InstallState& state) {
  if (!state.Files) throw InvalidDataError("the install state has no file list");
  std::unordered_map<std::string, const InstalledFile*> files;
  for (const std::optional<InstalledFile>& entry : *state.Files) {
    if (!entry) throw InvalidDataError("the install state has an empty entry in its file list");
    if (!entry->Path) throw InvalidDataError("the install state lists a file without a path");
    if (!files.emplace(PathKey(*entry->Path), &*entry).second)
      throw InvalidDataError("the install state lists " + *entry->Path + " twice");
  }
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

void CopyChunk(const ChunkLocation& from, FileWriter& to) {
  FileReader source(from.Path, kReusedChunkBufferSize);
  source.Seek(from.Offset);
  Bytes bytes(static_cast<std::size_t>(from.Length));
  source.ReadExactly(bytes.data(), bytes.size());
  to.Write(bytes);
}

}  // namespace

void Updater::Update(const Manifest& manifest) const {
  const InstallState oldState = LoadState();
  const auto oldFiles = IndexOldFiles(oldState);
  RequireComplete(manifest);
  if constexpr (kWindowsFileNames)
    for (const std::optional<ManifestFile>& file : *manifest.Files)
      if (auto problem = WindowsNameProblem(*file->Path))
        throw InvalidDataError("the release file " + Printable(*file->Path) +
                               " can't be installed: " + *problem);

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

  if (!stale.empty()) {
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

    const std::string downloadFolder = JoinPath(JoinPath(InstallFolder, kStateFolder), kDownloadFolder);
    CreateFolders(downloadFolder);
    Download(missingChunks, downloadFolder);

    WriteLine("Updating " + std::to_string(stale.size()) + (stale.size() == 1 ? " file..." : " files..."));
    for (const ManifestFile* f : stale) {
      std::string path = LocalPath(f->Path);
      CreateFolders(ParentFolder(path));
      std::string rebuilt = path + kRebuiltSuffix;
      // One left by an earlier run may carry a mode that forbids writing it.
      DeleteFile(rebuilt);
      {
        // The writer closes itself when an error leaves this block.
        FileWriter out(rebuilt, kRebuildBufferSize);
        for (const std::optional<ManifestChunk>& chunk : *f->Chunks) {
          auto local = localChunks.find(*chunk->Hash);
          if (local != localChunks.end())
            CopyChunk(local->second, out);
          else
            out.Write(ReadWholeFile(JoinPath(downloadFolder, *chunk->Hash)));
        }
        out.Close();
      }
      if (Chunker::HashFile(rebuilt) != *f->Hash) {
        DeleteFile(rebuilt);
        throw InvalidDataError(*f->Path + " didn't come out right; run the launcher again");
      }
      // Releases carry no file modes: a rebuilt file keeps the one it
      // replaces, and the game can always be started.
      if (FileExists(path)) CopyFileMode(path, rebuilt);
      if (manifest.Executable && PathKey(*f->Path) == PathKey(*manifest.Executable)) MarkExecutable(rebuilt);
    }

    // Only now, with every rebuilt file verified, does any installed file change.
    for (const ManifestFile* f : stale) {
      std::string path = LocalPath(f->Path);
      MoveFile(path + kRebuiltSuffix, path, true);
    }
    DeleteFolderTree(downloadFolder);
  }

  std::unordered_set<std::string> keep;
  // An old path spelt another way ("./a.pak") can still name a file of the
  // release: such a file is never deleted.
  std::unordered_set<std::string> keepFiles;
  for (const std::optional<ManifestFile>& f : *manifest.Files) {
    keep.insert(PathKey(*f->Path));
    keepFiles.insert(PathKey(LocalPath(f->Path)));
  }
  for (const std::optional<InstalledFile>& old : *oldState.Files) {
    if (keep.contains(PathKey(*old->Path))) continue;
    std::string path = LocalPath(old->Path);
    if (keepFiles.contains(PathKey(path))) continue;
    if (FileExists(path)) DeleteFile(path);
  }

  SaveState(manifest);
  WriteLine(stale.empty() ? "Up to date (" + manifest.Version.value_or("") + ")."
                          : "Updated to " + manifest.Version.value_or("") + ".");
}

}  // namespace Tessaroy::Launcher
