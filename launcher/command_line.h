#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Tessaroy::Launcher {

// The words of the command line, without the program's own name, and the
// launcher-mode split at the first "--".
struct CommandLine {
  std::vector<std::string> Words;
  std::vector<std::string> LauncherOptions;  // before the first "--" (all words without one)
  std::vector<std::string> GameArguments;    // after the first "--"

  explicit CommandLine(std::vector<std::string> words);

  // Publishing mode: the word after the first occurrence of `name` among all
  // words; raises Error "<name> is required" when there is none.
  std::string Option(const std::string& name) const;
  // Publishing mode: like Option, but none instead of an error.
  std::optional<std::string> OptionalOption(const std::string& name) const;
  // Launcher mode: the launcher option after the first launcher option equal
  // to `name`; none when absent or last.
  std::optional<std::string> Value(const std::string& name) const;
  // Launcher mode: true when some launcher option equals `name`.
  bool HasFlag(const std::string& name) const;
};

}  // namespace Tessaroy::Launcher
