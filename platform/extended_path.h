#pragma once

// Windows only: the forms that paths take at the file system's boundary.

#include <optional>
#include <string>

namespace Tessaroy::Launcher {

// The extended-length form of `path` ("\\?\C:\...", "\\?\UNC\server\share\..."),
// in which the system takes paths of up to 32,767 characters where plain ones
// stop at 260. The system takes such a path literally, so it is made full and
// normalised first, as FullPath does. A path already in that form, or a device
// path ("\\.\..."), passes unchanged; an empty one stays empty. Raises
// FileError as FullPath does. Messages show the path as given, never this form.
std::wstring ExtendedPath(const std::string& path);
// The same for a path that is already full and normalised.
std::wstring ExtendedForm(const std::wstring& fullPath);
// The path as users know it: without the extended-length prefix.
std::wstring UserForm(const std::wstring& path);
// The system's own full path, in the users' form, of what `extended` (in
// extended form) leads to: short names made long and links, junctions and
// SUBST drives resolved. None where the system can't open it or tell.
std::optional<std::wstring> SystemPath(const std::wstring& extended);

// An existing path as the file system spells it: each 8.3 short name
// ("TESSAR~1.EXE") replaced by the long one, and each name in the letter case
// that the file system holds ("TESSAROYLAUNCHER.EXE" becomes
// "TessaroyLauncher.exe"); the path unchanged where the system can't tell.
std::string LongForm(const std::string& path);

}  // namespace Tessaroy::Launcher
