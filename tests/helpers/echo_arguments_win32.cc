// A stand-in for the game in the Windows tests: writes what it was started
// with to "arguments.txt" in its working folder, one UTF-8 line each: the
// command line as the system gave it, then every word of argv as the C
// runtime split it. It then stays running while a file "hold" lies beside
// it (at most 60 seconds), so that tests can find and wait for it.

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string Utf8(const wchar_t* text) {
  int length = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), length, nullptr, nullptr);
  narrow.resize(narrow.size() - 1);
  return narrow;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::string report = Utf8(::GetCommandLineW()) + "\n";
  for (int i = 1; i < argc; ++i) report += Utf8(argv[i]) + "\n";
  // Written under another name and renamed, so that a reader never sees half.
  FILE* file = _wfopen(L"arguments.tmp", L"wb");
  if (file == nullptr) return 2;
  std::fwrite(report.data(), 1, report.size(), file);
  std::fclose(file);
  if (!::MoveFileExW(L"arguments.tmp", L"arguments.txt", MOVEFILE_REPLACE_EXISTING)) return 3;
  for (int waited = 0; waited < 600 && ::GetFileAttributesW(L"hold") != INVALID_FILE_ATTRIBUTES; ++waited)
    ::Sleep(100);
  return 0;
}
