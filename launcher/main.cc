#include "launcher/main.h"

#include "launcher/command_line.h"
#include "launcher/launcher_flow.h"
#include "publish/release.h"

namespace Tessaroy::Launcher {

std::int32_t Main(const std::vector<std::string>& words) {
  CommandLine commandLine(words);
  if (words.empty() || words.front() != "make-release") return RunLauncher(commandLine);

  // The key first, then the six in this order: the first missing one is reported.
  std::optional<std::string> signKey = commandLine.OptionalOption("--sign-key");
  std::string input = commandLine.Option("--input");
  std::string store = commandLine.Option("--store");
  std::string version = commandLine.Option("--version");
  std::string launcher = commandLine.Option("--launcher");
  std::string out = commandLine.Option("--out");
  std::string newChunks = commandLine.Option("--new-chunks");
  Release::Make(input, store, version, launcher, out, newChunks, signKey);
  return 0;
}

}  // namespace Tessaroy::Launcher
