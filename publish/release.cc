#include "publish/release.h"

#include <exception>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "format/chunk_object.h"
#include "format/chunker.h"
#include "format/launcher_json.h"
#include "format/megabytes.h"
#include "format/signing.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/parallel.h"
#include "platform/version.h"
#include "publish/release_files.h"
#include "publish/release_places.h"

namespace Tessaroy::Launcher {
namespace {

// Files read at once: each read already keeps three threads busy, and
// holds two windows of the chunker in memory.
constexpr unsigned kFilesAtOnce = 2;

// What a publishing run adds to the store, shared by the files being read.
struct RunState {
  explicit RunState(const std::string& storeFolder)
      : store(storeFolder), chunkFolder(JoinPath(storeFolder, "chunks")) {}
  ChunkStore store;
  std::string chunkFolder;
  std::mutex addedMutex;
  // Every object this run wrote, with its length.
  std::unordered_map<std::string, std::int64_t> added;
};

void StoreChunk(RunState& run, const Chunk& chunk, ByteView bytes) {
  if (auto written = run.store.Add(chunk.Hash, bytes)) {
    std::lock_guard lock(run.addedMutex);
    run.added.emplace(chunk.Hash, *written);
  }
}

std::int32_t StoredLength(const RunState& run, const std::string& hash) {
  std::optional<std::int64_t> length = run.store.StoredLength(hash);
  if (!length)
    throw InvalidDataError("the chunk object " +
                           JoinPath(JoinPath(run.chunkFolder, hash.substr(0, 2)), hash) +
                           " is missing from the store");
  return static_cast<std::int32_t>(*length);
}

ManifestFile ReadReleaseFile(RunState& run, const ReleaseFile& releaseFile) {
  const std::string& path = releaseFile.Path;
  ManifestFile file;
  file.Path = releaseFile.ReleasePath;
  if (!FileExists(path)) throw InvalidDataError(path + " went away while the release was being made");
  // One read gives the hash and the chunks; a file that changes during it
  // would give a size, a hash and chunks that disagree. A writer may keep
  // the size and set the time back, but not the change time.
  FileReader reader(path, Chunker::kFileBufferSize);
  const FileStamp before = reader.Stamp();
  file.Size = before.Size;
  CutFile cut = Chunker::SplitAndHash(
      [&reader](std::uint8_t* data, std::size_t size) { return reader.Read(data, size); },
      [&run](const Chunk& chunk, ByteView bytes) { StoreChunk(run, chunk, bytes); });
  std::int64_t cutBytes = 0;
  for (const Chunk& chunk : cut.Chunks) cutBytes += chunk.Length;
  if (cutBytes != before.Size || reader.Stamp() != before)
    throw InvalidDataError(path + " changed while the release was being made");
  file.Hash = std::move(cut.Hash);
  for (const Chunk& chunk : cut.Chunks) {
    ManifestChunk entry;
    entry.Hash = chunk.Hash;
    entry.Size = chunk.Length;
    entry.Stored = StoredLength(run, chunk.Hash);
    file.Chunks->push_back(std::move(entry));
  }
  return file;
}

}  // namespace

void Release::Make(const std::string& buildFolder, const std::string& storeFolder, const std::string& version,
                   const std::string& launcherPath, const std::string& manifestPath,
                   const std::string& newChunksPath, const std::optional<std::string>& signKeyPath) {
  const std::string build = FullPath(buildFolder);
  RunState run(storeFolder);

  Manifest manifest;
  manifest.Version = version;
  manifest.PublishedAt = DateTime{UtcNowTicks(), DateTimeKind::Utc};
  manifest.LauncherVersion = std::string(kOwnVersion);

  // Everything that can refuse the build is done before the first object is
  // stored, and a refused run leaves the store and the outputs as they were.
  CheckReleasePlaces({build, storeFolder, launcherPath, manifestPath, newChunksPath, signKeyPath});
  std::optional<EcdsaKey> signKey;
  if (signKeyPath && !signKeyPath->empty()) signKey = Signing::ReadSigningKey(*signKeyPath);
  manifest.LauncherHash = FileExists(launcherPath) ? Chunker::HashFile(launcherPath) : std::string();
  std::vector<ReleaseFile> releaseFiles = ListReleaseFiles(build);
  CreateFolders(run.chunkFolder);
  for (const std::string& output : {manifestPath, newChunksPath})
    if (std::string folder = ParentFolder(output); !folder.empty()) CreateFolders(folder);

  // Read a few at a time, each into its own place: the manifest, the list of
  // new objects and a refusal come out as one file after another gives them.
  std::vector<ManifestFile> files(releaseFiles.size());
  std::vector<std::exception_ptr> errors(releaseFiles.size());
  try {
    ForEachInParallel(releaseFiles.size(), kFilesAtOnce, [&](std::size_t i) {
      try {
        files[i] = ReadReleaseFile(run, releaseFiles[i]);
      } catch (...) {
        errors[i] = std::current_exception();
        throw;
      }
    });
  } catch (...) {
    for (const std::exception_ptr& error : errors)
      if (error) std::rethrow_exception(error);
    throw;
  }

  std::int64_t totalBytes = 0;
  std::int64_t storedBytes = 0;
  std::vector<std::string> newChunks;
  std::int64_t uploadBytes = 0;
  std::unordered_set<std::string> listed;
  for (ManifestFile& file : files) {
    totalBytes += file.Size;
    for (const std::optional<ManifestChunk>& chunk : *file.Chunks) {
      storedBytes += chunk->Stored;
      auto added = run.added.find(*chunk->Hash);
      if (added != run.added.end() && listed.insert(*chunk->Hash).second) {
        newChunks.push_back(ChunkObjectPath(*chunk->Hash));
        uploadBytes += added->second;
      }
    }
    manifest.Files->push_back(std::move(file));
  }

  // No manifest names an object that isn't on the disk under its final name.
  run.store.Finish();
  // Written beside their places and moved there at the end, so that a run
  // that fails leaves the previous run's outputs whole.
  const std::string json = LauncherJson::Write(manifest, LauncherJson::Manifest());
  std::vector<std::pair<std::string, std::string>> outputs = {{manifestPath, json}};
  if (signKey) outputs.emplace_back(manifestPath + ".sig", Signing::Sign(AsBytes(json), *signKey));
  std::string list;
  for (const std::string& entry : newChunks) list += entry + "\r\n";
  outputs.emplace_back(newChunksPath, std::move(list));
  for (const auto& [path, text] : outputs) {
    FileWriter writer(TemporaryOf(path), 1 << 16, Creation::Fresh);
    writer.Write(AsBytes(text));
    writer.SyncAndClose();
  }
  for (const auto& [path, text] : outputs) MoveFile(TemporaryOf(path), path, true);

  WriteLine("Release " + version + ": " + std::to_string(releaseFiles.size()) + " files, " +
            FormatMegabytes(totalBytes, 0) + " MB (" + FormatMegabytes(storedBytes, 0) + " MB stored); " +
            std::to_string(newChunks.size()) + " new chunks, " + FormatMegabytes(uploadBytes, 1) +
            " MB to upload");
}

}  // namespace Tessaroy::Launcher
