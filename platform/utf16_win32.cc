/*
 * Converts text between UTF-8 and the UTF-16 of Windows calls, and turns Windows error codes into
 * readable text or portable codes. Both conversions call the system twice, first to measure and
 * then to fill a string of that size. WindowsErrorText passes the system's message through Narrow,
 * so its result is UTF-8 as well.
 */
#include <windows.h>

#include "platform/utf16.h"

namespace Tessaroy::Launcher {

std::wstring Widen(const std::string& text) {
  // The system call treats a length of 0 as an error, so empty text is answered here.
  if (text.empty()) return {};
  // With the length passed explicitly, NULs inside the text are converted too, and the result
  // counts no closing NUL.
  int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string Narrow(const std::wstring& text) {
  if (text.empty()) return {};
  int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                     nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), length,
                        nullptr, nullptr);
  return narrow;
}

std::string Narrow(const wchar_t* text) {
  return text == nullptr ? std::string() : Narrow(std::wstring(text));
}

std::string WindowsErrorText(unsigned long code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in buffer, hence the
  // cast; LocalFree must release it. IGNORE_INSERTS leaves placeholders such as %1 as they are,
  // because no arguments are passed to fill them. MAX_WIDTH_MASK leaves out the message's own soft
  // line breaks.
  DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                  nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length != 0 && buffer != nullptr) text = Narrow(std::wstring(buffer, length));
  if (buffer != nullptr) ::LocalFree(buffer);
  // The system's texts end in a full stop and blanks; messages add their own ending.
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '.' || text.back() == '\r' || text.back() == '\n'))
    text.pop_back();
  // A code the system has no text for still gives a usable message, such as "error 99999".
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

std::error_code FileErrorCode(unsigned long code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    // A missing drive or network share counts as not found, just like a missing file.
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return std::make_error_code(std::errc::permission_denied);
    // Windows reports an existing target with either code, depending on the call: creating a file
    // gives the first, creating a folder the second.
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return std::make_error_code(std::errc::file_exists);
    case ERROR_DIRECTORY:
      return std::make_error_code(std::errc::not_a_directory);
    case ERROR_DIR_NOT_EMPTY:
      return std::make_error_code(std::errc::directory_not_empty);
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return std::make_error_code(std::errc::invalid_argument);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return std::make_error_code(std::errc::no_space_on_device);
    default:
      // Sharing and lock violations among them: another program holds the file.
      return std::make_error_code(std::errc::io_error);
  }
}

}  // namespace Tessaroy::Launcher
