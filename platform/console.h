#pragma once

#include <optional>
#include <string>

namespace Tessaroy::Launcher {

// Console output is written and flushed at once, so that a partial line
// shows before a long wait. Callers never write from two threads at once.
// A write that fails (a full disk, a reader that has gone) raises
// PlatformError naming the stream.

// Called once at start-up, before any other thread runs: a write to a pipe
// whose reader has gone then fails instead of ending the process.
void PrepareConsole();
void SetConsoleTitle(const std::string& title);
void WriteLine(const std::string& line);
void WritePartial(const std::string& text);
void WriteErrorLine(const std::string& line);
// One line from standard input without its line end; none at the end of input.
std::optional<std::string> ReadLine();

}  // namespace Tessaroy::Launcher
