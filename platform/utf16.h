#pragma once

// Windows only: the system speaks UTF-16 at its boundary, the program UTF-8.

#include <string>
#include <system_error>

namespace Tessaroy::Launcher {

// Invalid sequences become U+FFFD rather than failing: a name that cannot be
// converted still shows up in messages.
std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);
std::string Narrow(const wchar_t* text);

// The system's description of a Windows error code, as one line of UTF-8.
std::string WindowsErrorText(unsigned long code);
// A portable code for a Windows file error, so that callers can tell "not
// found", "access denied" and "exists" apart from other failures.
std::error_code FileErrorCode(unsigned long code);

}  // namespace Tessaroy::Launcher
