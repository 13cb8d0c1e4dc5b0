#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Tessaroy::Launcher {

// Why Windows can't hold a file at this release path ("/" or a backslash
// between folder names): the first folder or file name that it would change
// (a trailing dot or blank), open as a device (CON, PRN, AUX, NUL, COM1 to
// COM9, LPT1 to LPT9, with any extension, in any letter case) or refuse (one
// of <>:"|?* or a control character), quoted, with the reason. None when
// Windows can hold it; "." and ".." are left to the caller.
std::optional<std::string> WindowsNameProblem(std::string_view releasePath);

}  // namespace Tessaroy::Launcher
