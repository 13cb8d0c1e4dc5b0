#pragma once

#include <string>

namespace Tessaroy::Launcher {

// Puts the new launcher, written and verified at `ownPath` + ".new", in place
// of the running one, which moves to `ownPath` + ".old". When the second move
// fails, the running launcher is moved back before the error goes on, so a
// launcher always stays at `ownPath`. Raises FileError.
void SwapInLauncher(const std::string& ownPath);

}  // namespace Tessaroy::Launcher
