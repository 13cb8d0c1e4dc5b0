#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace Tessaroy::Launcher::Testing {

// The stand-in game (tests/stand_in_game.cc): started normally it records its
// working folder and arguments beside its executable and ends; started with
// "--stay" and a number of milliseconds it runs that long and records nothing.
std::string StandInGameBinary();

struct StandInRun {
  int Id = 0;
  std::string WorkingFolder;
  std::vector<std::string> Arguments;
};

// The runs recorded by copies of the stand-in that lie in `folder`.
std::vector<StandInRun> StandInRuns(const std::string& folder);
// The recorded runs once there are at least `count`, or what there is when
// the limit passes first.
std::vector<StandInRun> WaitForStandInRuns(const std::string& folder, std::size_t count,
                                           std::chrono::milliseconds limit = std::chrono::seconds(20));

// Copies an executable with its access mode (creating the target's folders).
void CopyExecutable(const std::string& from, const std::string& to);

}  // namespace Tessaroy::Launcher::Testing
