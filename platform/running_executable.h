#pragma once

#include <string>

namespace Tessaroy::Launcher {

// Puts the file at `replacement` in place of the running executable at
// `path`, keeping the running one at `keptAs` (replacing what was there).
// On Linux `keptAs` is made first, as a hard link or else a copy, and the
// replacement then takes `path` in one rename: there is a file at `path` at
// every instant. On Windows, where a running image can be renamed but not
// replaced, it moves to `keptAs` first and is moved back when the second
// move fails. Raises FileError; what already stood at `keptAs` may be gone.
void ReplaceRunningExecutable(const std::string& path, const std::string& replacement,
                              const std::string& keptAs);

}  // namespace Tessaroy::Launcher
