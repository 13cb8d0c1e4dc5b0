#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/stand_in_game.h"

namespace Tessaroy::Launcher::Testing {
namespace {

// Turns \n, \r and \t back into their characters and any other escaped character into itself, so a
// doubled backslash becomes one. A lone backslash at the end is kept.
std::string Unescaped(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    switch (text[++i]) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      default:
        out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string StandInGameBinary() { return TESSAROY_STAND_IN_GAME; }

std::vector<StandInRun> StandInRuns(const std::string& folder) {
  std::vector<StandInRun> runs;
  // With an error code, a missing folder gives an empty range instead of an exception: no run has
  // been recorded yet.
  std::error_code code;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(folder) / "started", code)) {
    if (entry.path().extension() != ".txt") continue;
    std::ifstream record(entry.path(), std::ios::binary);
    StandInRun run;
    // "1234.txt" gives 1234; a name that doesn't start with a number throws.
    run.Id = std::stoi(entry.path().stem().string());
    std::getline(record, run.WorkingFolder);
    run.WorkingFolder = Unescaped(run.WorkingFolder);
    // Line breaks within an argument are escaped in the record, so each line is one whole
    // argument, and an empty line is an empty argument.
    for (std::string line; std::getline(record, line);) run.Arguments.push_back(Unescaped(line));
    runs.push_back(std::move(run));
  }
  return runs;
}

std::vector<StandInRun> WaitForStandInRuns(const std::string& folder, std::size_t count,
                                           std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::vector<StandInRun> runs = StandInRuns(folder);
    // The folder is read before the clock is checked, so even a limit of zero gets one look.
    if (runs.size() >= count || std::chrono::steady_clock::now() >= deadline) return runs;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void CopyExecutable(const std::string& from, const std::string& to) {
  std::filesystem::create_directories(std::filesystem::path(to).parent_path());
  // copy_file carries the permissions over, without which the copy couldn't be run.
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

}  // namespace Tessaroy::Launcher::Testing
