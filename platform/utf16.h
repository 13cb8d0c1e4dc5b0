#pragma once

// Windows only: the system speaks UTF-16 at its boundary, the program UTF-8.

#include <optional>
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

// A text that a system call fills in, for calls that answer as
// GetFullPathNameW does: `call(buffer, size)` returns the length written
// without the closing NUL, the size needed with it when `size` is too small,
// or 0 when it fails (then none, with GetLastError() as the call left it).
template <class Call>
std::optional<std::wstring> SystemText(Call call) {
  std::wstring text;
  for (unsigned long size = 260;;) {
    text.assign(size, L'\0');
    unsigned long length = call(text.data(), size);
    if (length == 0) return std::nullopt;
    if (length < size) {
      text.resize(length);
      return text;
    }
    size = length;
  }
}

}  // namespace Tessaroy::Launcher
