#include "publish/release.h"

#include <algorithm>

#include "format/chunk_object.h"
#include "format/chunker.h"
#include "format/launcher_json.h"
#include "format/megabytes.h"
#include "format/signing.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/version.h"
#include "publish/release_order.h"

namespace Tessaroy::Launcher {
namespace {

constexpr const char* kLauncherFileName = "TessaroyLauncher.exe";

bool EqualsIgnoringAsciiCase(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// What a publishing run adds to the store, shared with StoreChunk.
struct RunState {
  std::string storeFolder;
  std::string chunkFolder;
  std::vector<std::string> newChunks;
  std::int64_t uploadBytes = 0;
};

void StoreChunk(RunState& run, const Chunk& chunk, ByteView bytes) {
  if (auto written = AddChunkObject(run.storeFolder, chunk.Hash, bytes)) {
    run.newChunks.push_back(ChunkObjectPath(chunk.Hash));
    run.uploadBytes += *written;
  }
}

std::int32_t StoredLength(const RunState& run, const std::string& hash) {
  std::string path = JoinPath(JoinPath(run.chunkFolder, hash.substr(0, 2)), hash);
  FileAttributes object = QueryFile(path);
  if (!object.Exists) throw InvalidDataError("the chunk object " + path + " is missing from the store");
  return static_cast<std::int32_t>(object.Size);
}

}  // namespace

std::int32_t Release::Make(const std::string& buildFolder, const std::string& storeFolder,
                           const std::string& version, const std::string& launcherPath,
                           const std::string& manifestPath, const std::string& newChunksPath,
                           const std::optional<std::string>& signKeyPath) {
  const std::string build = FullPath(buildFolder);
  RunState run;
  run.storeFolder = storeFolder;
  run.chunkFolder = JoinPath(storeFolder, "chunks");
  CreateFolders(run.chunkFolder);

  Manifest manifest;
  manifest.Version = version;
  manifest.PublishedAt = DateTime{UtcNowTicks(), DateTimeKind::Utc};
  manifest.LauncherVersion = std::string(kOwnVersion);
  manifest.LauncherHash = FileExists(launcherPath) ? Chunker::HashFile(launcherPath) : std::string();

  std::vector<std::string> relativePaths;
  for (const std::string& file : ListFilesRecursively(build)) {
    relativePaths.push_back(file.substr(JoinPath(build, "").size()));
  }
  SortInReleaseOrder(relativePaths);

  std::int64_t totalBytes = 0;
  std::int64_t storedBytes = 0;
  std::int64_t fileCount = 0;
  for (const std::string& relative : relativePaths) {
    // Where "\" is no separator it would still become one in the release
    // path, which could then name another file of the build.
    if (kPathSeparator != '\\' && relative.find('\\') != std::string::npos)
      throw InvalidDataError("can't publish " + JoinPath(build, relative) + ": its name holds a backslash");
    std::string releasePath = ToReleasePath(relative);
    if (EqualsIgnoringAsciiCase(releasePath, kLauncherFileName)) continue;
    std::string path = JoinPath(build, relative);

    ManifestFile file;
    file.Path = releasePath;
    FileAttributes attributes = QueryFile(path);
    if (!attributes.Exists) throw InvalidDataError(path + " went away while the release was being made");
    file.Size = attributes.Size;
    file.Hash = Chunker::HashFile(path);
    std::vector<Chunk> chunks =
        Chunker::Split(path, [&run](const Chunk& chunk, ByteView bytes) { StoreChunk(run, chunk, bytes); });
    for (const Chunk& chunk : chunks) {
      ManifestChunk entry;
      entry.Hash = chunk.Hash;
      entry.Size = chunk.Length;
      entry.Stored = StoredLength(run, chunk.Hash);
      storedBytes += entry.Stored;
      file.Chunks->push_back(std::move(entry));
    }
    totalBytes += file.Size;
    ++fileCount;
    manifest.Files->push_back(std::move(file));
  }

  WriteWholeFile(manifestPath, AsBytes(LauncherJson::Write(manifest, LauncherJson::Manifest())));
  if (signKeyPath && !signKeyPath->empty()) {
    Bytes written = ReadWholeFile(manifestPath);
    WriteWholeFile(manifestPath + ".sig", AsBytes(Signing::Sign(written, *signKeyPath)));
  }
  std::string list;
  for (const std::string& entry : run.newChunks) list += entry + "\r\n";
  WriteWholeFile(newChunksPath, AsBytes(list));

  WriteLine("Release " + version + ": " + std::to_string(fileCount) + " files, " +
            FormatMegabytes(totalBytes, 0) + " MB (" + FormatMegabytes(storedBytes, 0) + " MB stored); " +
            std::to_string(run.newChunks.size()) + " new chunks, " + FormatMegabytes(run.uploadBytes, 1) +
            " MB to upload");
  return 0;
}

}  // namespace Tessaroy::Launcher
