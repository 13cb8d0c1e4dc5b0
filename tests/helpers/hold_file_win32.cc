// Holds a file open as another program would, for the Windows tests:
//   hold_file FILE MODE SIGNAL_FOLDER [MILLISECONDS]
// MODE says how: "share-delete" reads it and lets others read, write and
// delete it (an indexer); "no-delete-sharing" lets them read and write it;
// "share-read" lets them only read it (a virus scanner looking at a new
// file); "writer" writes to it and lets others read, write and delete it.
// Once the file is open it creates "held" in SIGNAL_FOLDER and keeps the file
// open while "hold" lies there (at most 60 seconds), or for MILLISECONDS when
// given. On its way out it closes the file, then deletes "held".

#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4 && argc != 5) return 2;
  const std::wstring mode = argv[2];
  DWORD access = GENERIC_READ;
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  if (mode == L"no-delete-sharing") {
    share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  } else if (mode == L"share-read") {
    share = FILE_SHARE_READ;
  } else if (mode == L"writer") {
    access = GENERIC_WRITE;
  } else if (mode != L"share-delete") {
    return 2;
  }
  const std::wstring signals = argv[3];
  const std::wstring held = signals + L"\\held";
  const std::wstring hold = signals + L"\\hold";
  const int limit = argc == 5 ? std::stoi(argv[4]) / 10 : 6000;
  HANDLE file = ::CreateFileW(argv[1], access, share, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  HANDLE marker = ::CreateFileW(held.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (marker == INVALID_HANDLE_VALUE) return 4;
  ::CloseHandle(marker);
  for (int waited = 0; waited < limit && ::GetFileAttributesW(hold.c_str()) != INVALID_FILE_ATTRIBUTES;
       ++waited)
    ::Sleep(10);
  ::CloseHandle(file);
  ::DeleteFileW(held.c_str());
  return 0;
}
