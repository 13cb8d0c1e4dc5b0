/*
 * Splits the process's UTF-16 command line and converts the words after the first; both parameters
 * go unused.
 */
#include <windows.h>
// shellapi.h needs the types of windows.h first.
#include <shellapi.h>

#include "platform/arguments.h"
#include "platform/utf16.h"

namespace Tessaroy::Launcher {

std::vector<std::string> OwnArguments(int, char**) {
  int count = 0;
  wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> result;
  // A failed split gives no words instead of an error.
  if (words == nullptr) return result;
  for (int i = 1; i < count; ++i) result.push_back(Narrow(words[i]));
  ::LocalFree(words);
  return result;
}

}  // namespace Tessaroy::Launcher
