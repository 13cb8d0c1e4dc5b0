// Reference figures for the publish and update benchmarks: the time that
// zlib level 9 alone, or SHA-256 alone, takes over every file of a folder.
//   reference_bench zlib9 FOLDER    compresses 1 MiB pieces at level 9
//   reference_bench sha256 FOLDER   hashes every file
// Prints the seconds taken and the bytes read.
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/file.h"
#include "platform/sha256.h"

using namespace Tessaroy::Launcher;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: reference_bench zlib9|sha256 FOLDER\n");
    return 2;
  }
  std::string mode = argv[1];
  auto start = std::chrono::steady_clock::now();
  std::int64_t bytes = 0;
  Bytes block(1 << 20);
  Bytes out(compressBound(static_cast<uLong>(block.size())));
  for (const std::string& path : ListFilesRecursively(argv[2])) {
    FileReader reader(path);
    Sha256 sha;
    for (;;) {
      std::size_t got = reader.Read(block.data(), block.size());
      if (got == 0) break;
      bytes += static_cast<std::int64_t>(got);
      if (mode == "sha256") {
        sha.Update(ByteView(block.data(), got));
      } else {
        uLongf length = static_cast<uLongf>(out.size());
        compress2(out.data(), &length, block.data(), static_cast<uLong>(got), 9);
      }
    }
    sha.Finish();
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.3f %lld\n", seconds, static_cast<long long>(bytes));
  return 0;
}
