#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Tessaroy::Launcher {

// Why Windows can't hold a file at this release path ("/" or a backslash
// between folder names): the first folder or file name that it would change
// (a trailing dot or blank), open as a device (CON, PRN, AUX, NUL, CONIN$,
// CONOUT$, COM and LPT with a digit or a superscript 1, 2 or 3; with any
// extension, blanks before it, in any letter case) or refuse (one
// of <>:"|?* or a control character), quoted, with the reason. None when
// Windows can hold it; "." and ".." are left to the caller.
std::optional<std::string> WindowsNameProblem(std::string_view releasePath);

// The first name of the path that has the form Windows gives the short (8.3)
// name of a long one, quoted, with the reason: a base of at most 8 characters
// whose last "~", neither its first nor its last character, is followed by
// letters and digits only, and an extension of at most 3. Where a volume keeps
// short names such a name may lead to another file. None otherwise.
std::optional<std::string> ShortNameProblem(std::string_view releasePath);

}  // namespace Tessaroy::Launcher
