// Holds a file open as another program would, for the Windows tests:
//   hold_file FILE share-delete|no-delete-sharing SIGNAL_FOLDER
// opens FILE for reading (others may read, write and, with share-delete,
// delete it), then creates "held" in SIGNAL_FOLDER and keeps the file open
// while "hold" lies there (at most 60 seconds). On its way out it closes the
// file, then deletes "held".

#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  const bool shareDelete = std::wstring(argv[2]) == L"share-delete";
  const std::wstring signals = argv[3];
  const std::wstring held = signals + L"\\held";
  const std::wstring hold = signals + L"\\hold";
  HANDLE file = ::CreateFileW(argv[1], GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | (shareDelete ? FILE_SHARE_DELETE : 0),
                              nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  HANDLE marker = ::CreateFileW(held.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (marker == INVALID_HANDLE_VALUE) return 4;
  ::CloseHandle(marker);
  for (int waited = 0; waited < 600 && ::GetFileAttributesW(hold.c_str()) != INVALID_FILE_ATTRIBUTES;
       ++waited)
    ::Sleep(100);
  ::CloseHandle(file);
  ::DeleteFileW(held.c_str());
  return 0;
}
