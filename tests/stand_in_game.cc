// A stand-in for the game in tests. Started normally, it records where it was
// started and the arguments it received in "started/<pid>.txt" beside its own
// executable, then ends. Started with "--stay <milliseconds>" it records
// nothing and runs that long, so that it can be found among the processes.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/helpers/escaped.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--stay") {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(argv[2])));
    return 0;
  }
  const std::filesystem::path own = std::filesystem::read_symlink("/proc/self/exe");
  const std::filesystem::path folder = own.parent_path() / "started";
  std::filesystem::create_directories(folder);
  const std::string name = std::to_string(::getpid());
  {
    std::ofstream record(folder / (name + ".tmp"), std::ios::binary);
    record << Escaped(std::filesystem::current_path().string()) << '\n';
    for (int i = 1; i < argc; ++i) record << Escaped(argv[i]) << '\n';
    if (!record) return 3;
  }
  // Whole records only: a reader never sees one half written.
  std::filesystem::rename(folder / (name + ".tmp"), folder / (name + ".txt"));
  return 0;
}
