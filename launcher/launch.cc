#include "launcher/launch.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "platform/console.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_mode.h"
#include "platform/final_path.h"
#include "platform/fold_case.h"

namespace Tessaroy::Launcher {
namespace {

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithIgnoringCase(const std::string& text, const std::string& start) {
  return text.size() >= start.size() &&
         std::equal(start.begin(), start.end(), text.begin(),
                    [](char a, char b) { return AsciiLower(a) == AsciiLower(b); });
}

// A path that cannot be looked at counts as no file, like a folder does.
bool IsFile(const std::string& path) {
  try {
    return FileExists(path);
  } catch (const Error&) {
    return false;
  }
}

}  // namespace

std::int32_t LaunchOrWait(const std::string& installFolder, const std::string& executable,
                          const CommandLine& commandLine, bool offline) {
  const std::string game = JoinPath(installFolder, executable);
  if (IsFile(game)) {
    if (commandLine.HasFlag("--no-launch")) return 0;
    WriteLine(offline ? "Starting the game you have." : "Starting Tessaroy...");
    // Releases carry no modes: a game that lost its own since it was rebuilt
    // can still be started.
    MarkExecutable(game);
    StartProcess(game, ArgumentLine(commandLine.GameArguments), installFolder);
    return 0;
  }
  WriteLine(offline ? "The game isn't installed yet, and the server can't be reached. Try again later."
                    : executable + " is missing.");
  WriteLine("Press Enter to close.");
  ReadLine();
  return 1;
}

bool IsGame(const ProcessEntry& process, const std::string& installFolder) {
  // A launcher saved under any name is never the game it waits for.
  if (process.Id == OwnProcessId()) return false;
  // Names first: only a would-be game is opened to look at its executable.
  if (!StartsWithIgnoringCase(process.Name, "Tessaroy")) return false;
  if (StartsWithIgnoringCase(process.Name, "TessaroyLauncher")) return false;
  try {
    std::optional<std::string> path = MainExecutablePath(process);
    // Both as the system resolves them: the folder may be named by its short
    // 8.3 form, a junction or a SUBST drive, the image path comes back long.
    return path && FoldCase(FinalPath(*path)).starts_with(FoldCase(FinalPath(installFolder)));
  } catch (const std::exception&) {
    return false;
  }
}

// The inverse of the Windows rules by which the receiver splits the line.
std::string Quote(const std::string& word) {
  if (!word.empty() && word.find_first_of(" \t\"") == std::string::npos) return word;
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : word) {
    // Backslashes count double only before a double quote.
    if (c == '"') quoted.append(backslashes + 1, '\\');
    backslashes = c == '\\' ? backslashes + 1 : 0;
    quoted += c;
  }
  quoted.append(backslashes, '\\');
  return quoted + '"';
}

std::string ArgumentLine(const std::vector<std::string>& words) {
  std::string line;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) line += ' ';
    line += Quote(words[i]);
  }
  return line;
}

}  // namespace Tessaroy::Launcher
