#include "updater/rebuild.h"

#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_mode.h"
#include "platform/file_sync.h"
#include "platform/parallel.h"
#include "platform/sha256.h"

namespace Tessaroy::Launcher {
namespace {

// Each thread holds at most one chunk (4 MiB) at a time.
constexpr unsigned kRebuildThreads = 8;
// Less than this runs on the calling thread alone: threads would cost more
// than they save, and the run's steps stay in one order.
constexpr std::size_t kParallelFromFiles = 16;
constexpr std::int64_t kParallelFromBytes = std::int64_t{16} << 20;
constexpr std::size_t kReusedChunkBufferSize = 4096;
// From this size on a rebuilt file goes to the disk while the others are made.
constexpr std::int64_t kWriteBackFrom = std::int64_t{1} << 20;

Bytes ReadChunk(const ChunkLocation& from) {
  // Others may go on using an installed file: the rebuilt file's hash tells.
  FileReader source(from.Path, kReusedChunkBufferSize, true, Sharing::Everyone);
  source.Seek(from.Offset);
  Bytes bytes(static_cast<std::size_t>(from.Length));
  source.ReadExactly(bytes.data(), bytes.size());
  return bytes;
}

void Rebuild(const RebuildJob& job, const std::unordered_map<std::string, ChunkLocation>& reused,
             const std::string& downloadFolder) {
  const ManifestFile& file = *job.File;
  Sha256 hash;
  {
    // Chunks are written whole, so the writer needs no buffer of its own; it
    // closes itself when an error leaves this block.
    FileWriter out(job.Rebuilt, 0, Creation::Fresh);
    for (const std::optional<ManifestChunk>& chunk : *file.Chunks) {
      auto local = reused.find(*chunk->Hash);
      Bytes bytes = local != reused.end() ? ReadChunk(local->second)
                                          : ReadWholeFile(JoinPath(downloadFolder, *chunk->Hash));
      hash.Update(bytes);
      out.Write(bytes);
    }
    out.Close();
  }
  if (file.Size >= kWriteBackFrom) StartWritingBack(job.Rebuilt);
  if (ToHex(hash.Finish()) != *file.Hash) {
    DeleteFile(job.Rebuilt);
    throw InvalidDataError(*file.Path + " didn't come out right; run the launcher again");
  }
  // Releases carry no file modes: a rebuilt file keeps the one it replaces,
  // and the game can always be started.
  if (FileExists(job.Installed)) CopyFileMode(job.Installed, job.Rebuilt);
  if (job.Executable) MarkExecutable(job.Rebuilt);
}

}  // namespace

void RebuildFiles(const std::vector<RebuildJob>& jobs,
                  const std::unordered_map<std::string, ChunkLocation>& reused,
                  const std::vector<ManifestChunk>& downloaded, const std::string& downloadFolder) {
  std::int64_t bytes = 0;
  for (const RebuildJob& job : jobs) bytes += job.File->Size;
  const unsigned threads =
      jobs.size() >= kParallelFromFiles || bytes >= kParallelFromBytes ? kRebuildThreads : 1;
  ForEachInParallel(jobs.size(), threads, [&](std::size_t i) { Rebuild(jobs[i], reused, downloadFolder); });

  // Best effort: one that won't go now goes with the download folder.
  ForEachInParallel(downloaded.size(), threads, [&](std::size_t i) {
    try {
      DeleteFile(JoinPath(downloadFolder, *downloaded[i].Hash));
    } catch (const FileError&) {
    }
  });

  // On the disk before any installed file is replaced, so that a power cut
  // can't leave a file whose size and time pass the quick check over blocks
  // that never got written.
  std::vector<std::string> rebuilt;
  rebuilt.reserve(jobs.size());
  for (const RebuildJob& job : jobs) rebuilt.push_back(job.Rebuilt);
  SyncFiles(rebuilt);
}

}  // namespace Tessaroy::Launcher
