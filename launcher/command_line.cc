/*
 * Splits the words once, when built, then answers each lookup by a scan from the front. Publishing
 * lookups scan all words; launcher ones stop at the first "--", so a game argument is never taken
 * for a launcher option.
 */
#include "launcher/command_line.h"

#include <algorithm>

#include "platform/errors.h"

namespace Tessaroy::Launcher {
namespace {

// The word after the first occurrence of `name`; none when absent or last.
std::optional<std::string> WordAfter(const std::vector<std::string>& words, const std::string& name) {
  auto it = std::find(words.begin(), words.end(), name);
  // The end is tested first, as it + 1 must not pass it.
  if (it == words.end() || it + 1 == words.end()) return std::nullopt;
  return *(it + 1);
}

}  // namespace

CommandLine::CommandLine(std::vector<std::string> words) : Words(std::move(words)) {
  auto split = std::find(Words.begin(), Words.end(), "--");
  LauncherOptions.assign(Words.begin(), split);
  // Later "--" words stay: a -- b -- c leaves b -- c here. Without any, split + 1 would pass the
  // end.
  if (split != Words.end()) GameArguments.assign(split + 1, Words.end());
}

std::string CommandLine::Option(const std::string& name) const {
  auto value = WordAfter(Words, name);
  if (!value) throw Error(name + " is required");
  return *value;
}

std::optional<std::string> CommandLine::OptionalOption(const std::string& name) const {
  return WordAfter(Words, name);
}

std::optional<std::string> CommandLine::Value(const std::string& name) const {
  return WordAfter(LauncherOptions, name);
}

bool CommandLine::HasFlag(const std::string& name) const {
  return std::find(LauncherOptions.begin(), LauncherOptions.end(), name) != LauncherOptions.end();
}

}  // namespace Tessaroy::Launcher
