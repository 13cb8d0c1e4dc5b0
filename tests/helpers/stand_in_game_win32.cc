// The stand-in game of tests/stand_in_game.cc for Windows, in the same form:
// started normally it records its working folder and the arguments it
// received, one UTF-8 line each, in "started\<pid>.txt" beside its own
// executable, then ends. Started with "--stay <milliseconds>" it records
// nothing and runs that long, so that it can be found among the processes.

#include <windows.h>

#include <cstdio>
#include <string>

#include "tests/helpers/escaped.h"

namespace {

std::string Utf8(const std::wstring& text) {
  int length = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, narrow.data(), length, nullptr, nullptr);
  narrow.resize(narrow.size() - 1);
  return narrow;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wstring(argv[1]) == L"--stay") {
    ::Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
    return 0;
  }
  std::wstring own(32768, L'\0');
  own.resize(::GetModuleFileNameW(nullptr, own.data(), static_cast<DWORD>(own.size())));
  const std::wstring folder = own.substr(0, own.rfind(L'\\')) + L"\\started";
  ::CreateDirectoryW(folder.c_str(), nullptr);
  std::wstring current(32768, L'\0');
  current.resize(::GetCurrentDirectoryW(static_cast<DWORD>(current.size()), current.data()));

  std::string record = Escaped(Utf8(current)) + "\n";
  for (int i = 1; i < argc; ++i) record += Escaped(Utf8(argv[i])) + "\n";
  const std::wstring name = folder + L"\\" + std::to_wstring(::GetCurrentProcessId());
  // Whole records only: a reader never sees one half written.
  FILE* file = _wfopen((name + L".tmp").c_str(), L"wb");
  if (file == nullptr) return 2;
  const bool written = std::fwrite(record.data(), 1, record.size(), file) == record.size();
  if (std::fclose(file) != 0 || !written) return 3;
  if (!::MoveFileExW((name + L".tmp").c_str(), (name + L".txt").c_str(), MOVEFILE_REPLACE_EXISTING)) return 3;
  return 0;
}
