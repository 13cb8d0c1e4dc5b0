// Chunker throughput next to raw SHA-256 over the same bytes. Prints the
// ratios at the end: Split / SHA-256 (target >= 0.6), HashFile / SHA-256 (>= 0.9).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>

#include "format/chunker.h"
#include "platform/file.h"
#include "platform/sha256.h"

namespace {

using namespace Tessaroy::Launcher;

// 268,435,456 bytes, a multiple of 8, so the 8-byte copies that fill the buffer end exactly at its
// end.
constexpr std::size_t kBytes = 256u << 20;

// Built once, on the first call, and shared from then on. The fixed seed gives the same bytes, and
// so the same cuts, on each run.
const Bytes& Data() {
  static const Bytes data = [] {
    Bytes bytes(kBytes);
    std::mt19937_64 random(42);
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
      std::uint64_t value = random();
      std::memcpy(bytes.data() + i, &value, 8);
    }
    return bytes;
  }();
  return data;
}

// The first call writes the file. The benchmarks call this ahead of their timed loops, so neither
// generating nor writing the data is measured.
const std::string& DataFile() {
  static const std::string path = [] {
    std::string file = (std::filesystem::temp_directory_path() / "tessaroy-chunker-bench.bin").string();
    WriteWholeFile(file, Data());
    return file;
  }();
  return path;
}

void RawSha256(benchmark::State& state) {
  const Bytes& data = Data();
  for (auto _ : state) benchmark::DoNotOptimize(Sha256Of(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

void Split(benchmark::State& state) {
  const std::string& file = DataFile();
  for (auto _ : state) benchmark::DoNotOptimize(Chunker::Split(file));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

void HashFile(benchmark::State& state) {
  const std::string& file = DataFile();
  for (auto _ : state) benchmark::DoNotOptimize(Chunker::HashFile(file));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

// Real time matters because Split also works on a second thread, whose work the main thread's CPU
// time would leave out. MinTime and UseRealTime both become part of the reported name, which main
// looks up.
BENCHMARK(RawSha256)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(Split)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(HashFile)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

// Notes each benchmark's rate by name while the console output goes on as usual, so that main can
// compare rates after the runs.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      // SetBytesProcessed is what creates this counter; a run without it is left out of the map.
      auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) rates[run.benchmark_name()] = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The keys must match the registered names and options exactly. A missing key reads as 0:
  // without the SHA-256 rate no ratios are printed, which also avoids dividing by zero.
  double sha = reporter.rates["RawSha256/min_time:2.000/real_time"];
  if (sha > 0) {
    std::printf("Split / raw SHA-256:    %.2f (target >= 0.60)\n",
                reporter.rates["Split/min_time:2.000/real_time"] / sha);
    std::printf("HashFile / raw SHA-256: %.2f (target >= 0.90)\n",
                reporter.rates["HashFile/min_time:2.000/real_time"] / sha);
  }
  std::filesystem::remove(DataFile());
  benchmark::Shutdown();
  return 0;
}
