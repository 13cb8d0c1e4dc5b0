#pragma once

#include <optional>
#include <string>

namespace Tessaroy::Launcher {

// Console output is written and flushed at once, so that a partial line
// shows before a long wait. Callers never write from two threads at once.
void SetConsoleTitle(const std::string& title);
void WriteLine(const std::string& line);
void WritePartial(const std::string& text);
void WriteErrorLine(const std::string& line);
// One line from standard input without its line end; none at the end of input.
std::optional<std::string> ReadLine();

}  // namespace Tessaroy::Launcher
