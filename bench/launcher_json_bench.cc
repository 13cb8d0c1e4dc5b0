// Writing and reading a manifest of 100,000 chunks over 1,000 files, in MB/s
// of JSON (targets: read >= 300, write >= 600), and the heap that the read
// record holds next to the JSON's size (target: record_per_json_byte <= 3).
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "format/launcher_json.h"

namespace {

using namespace Tessaroy::Launcher;

constexpr int kFiles = 1'000;
constexpr int kChunksPerFile = 100;

// Each 64-bit draw gives 16 digits, lowest four bits first, so four draws fill the 64 characters.
// A draw ending in 0x1F starts its group with "f1".
std::string RandomHash(std::mt19937_64& random) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hash(64, '0');
  for (int i = 0; i < 64; i += 16) {
    std::uint64_t bits = random();
    for (int j = 0; j < 16; ++j, bits >>= 4) hash[static_cast<std::size_t>(i + j)] = kHex[bits & 0xF];
  }
  return hash;
}

// Made once from a fixed seed, so both benchmarks work on the same record. Adding, removing or
// reordering draws changes all the values after them, and the figures are then no longer
// comparable with earlier ones.
const Manifest& Sample() {
  static const Manifest manifest = [] {
    std::mt19937_64 random(7);
    Manifest made;
    made.Version = "1.42.0";
    made.PublishedAt = {638'452'192'891'234'567, DateTimeKind::Utc};
    made.LauncherVersion = "1.1.0";
    made.LauncherHash = RandomHash(random);
    for (int f = 0; f < kFiles; ++f) {
      ManifestFile file;
      // Fifty files share a folder: file 123 becomes data/pack2/asset123.pak.
      file.Path = "data/pack" + std::to_string(f / 50) + "/asset" + std::to_string(f) + ".pak";
      file.Hash = RandomHash(random);
      for (int c = 0; c < kChunksPerFile; ++c) {
        // The size runs from 262,145 to 4,194,304, since the remainder is at most 3,932,159.
        const auto size = static_cast<std::int32_t>(262'145 + random() % 3'932'160);
        // The stored length is above half the size and at most the size. For 262,145 the draw
        // takes off at most 131,071, leaving at least 131,074.
        const auto stored = static_cast<std::int32_t>(size - random() % (size / 2));
        file.Chunks->push_back(ManifestChunk{RandomHash(random), size, stored});
        file.Size += size;
      }
      made.Files->push_back(std::move(file));
    }
    return made;
  }();
  return manifest;
}

// glibc's heap block for a request: 8 bytes of header, 16-byte steps, 32 at least.
std::size_t HeapBlock(std::size_t request) { return std::max<std::size_t>(32, (request + 8 + 15) / 16 * 16); }

// Counts only what the text holds outside itself; the string object is already part of the record
// or vector element around it. The extra byte is the terminating zero, so a capacity of 64 is a
// request for 65.
std::size_t HeapOf(const Text& text) {
  if (!text) return 0;
  const char* data = text->data();
  const auto* self = reinterpret_cast<const char*>(&*text);
  // Short texts live inside the string object.
  if (data >= self && data < self + sizeof(std::string)) return 0;
  return HeapBlock(text->capacity() + 1);
}

// Uses the capacity, not the size, because slots left over from growth take memory too. The
// elements' own fields are counted here, so callers add only what those fields point to.
template <class T>
std::size_t HeapOfVector(const std::vector<T>& vector) {
  return vector.capacity() == 0 ? 0 : HeapBlock(vector.capacity() * sizeof(T));
}

// Walks the whole record and adds up estimated blocks; it doesn't ask the allocator. Absent lists,
// files and chunks add nothing beyond the slot that their vector already counts.
std::size_t HeapOf(const Manifest& manifest) {
  std::size_t bytes = sizeof manifest + HeapOf(manifest.Version) + HeapOf(manifest.Executable) +
                      HeapOf(manifest.LauncherVersion) + HeapOf(manifest.LauncherHash);
  if (!manifest.Files) return bytes;
  bytes += HeapOfVector(*manifest.Files);
  for (const auto& file : *manifest.Files) {
    if (!file) continue;
    bytes += HeapOf(file->Path) + HeapOf(file->Hash);
    if (!file->Chunks) continue;
    bytes += HeapOfVector(*file->Chunks);
    for (const auto& chunk : *file->Chunks)
      if (chunk) bytes += HeapOf(chunk->Hash);
  }
  return bytes;
}

void WriteManifest(benchmark::State& state) {
  const Manifest& manifest = Sample();
  std::size_t size = 0;
  for (auto _ : state) {
    std::string json = LauncherJson::Write(manifest, LauncherJson::Manifest());
    // Kept for after the loop, where the byte total and the counter need it. The same record is
    // written in each iteration, so the last size stands for all.
    size = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["json_bytes"] = static_cast<double>(size);
}

void ReadManifest(benchmark::State& state) {
  // Written once outside the timed loop, so that only reading is measured. The record is destroyed
  // inside the loop, so the time includes freeing it.
  const std::string json = LauncherJson::Write(Sample(), LauncherJson::Manifest());
  for (auto _ : state) {
    std::optional<Manifest> manifest = LauncherJson::Read(json, LauncherJson::Manifest());
    benchmark::DoNotOptimize(manifest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
  // Measured on a separate read after timing. The temporary record lives until the end of this
  // statement, long enough for HeapOf to walk it.
  const std::size_t record = HeapOf(*LauncherJson::Read(json, LauncherJson::Manifest()));
  state.counters["json_bytes"] = static_cast<double>(json.size());
  state.counters["record_bytes"] = static_cast<double>(record);
  state.counters["record_per_json_byte"] = static_cast<double>(record) / static_cast<double>(json.size());
}

BENCHMARK(WriteManifest)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadManifest)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
