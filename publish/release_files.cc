#include "publish/release_files.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "format/own_names.h"
#include "format/records.h"
#include "format/release_paths.h"
#include "format/utf8.h"
#include "format/windows_names.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "publish/release_order.h"

namespace Tessaroy::Launcher {
namespace {

bool IsLauncherFile(const std::string& releasePath) {
  const std::string key = FoldReleaseCase(releasePath);
  return std::any_of(std::begin(kLauncherFileNames), std::end(kLauncherFileNames),
                     [&](std::string_view name) { return key == FoldReleaseCase(name); });
}

bool IsUtf8(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  char32_t codePoint;
  while (p < end) {
    std::size_t length = DecodeUtf8(p, end, codePoint);
    if (length == 0) return false;
    p += length;
  }
  return true;
}

[[noreturn]] void Refuse(const std::string& path, const std::string& why) {
  throw InvalidDataError("can't publish " + Printable(path) + ": " + why);
}

}  // namespace

std::vector<ReleaseFile> ListReleaseFiles(const std::string& buildFolder) {
  const std::size_t prefix = JoinPath(buildFolder, "").size();
  std::vector<std::string> relativePaths;
  std::unordered_map<std::string, ListedKind> kinds;
  for (ListedEntry& entry : ListFolderTree(buildFolder)) {
    std::string relative = entry.Path.substr(prefix);
    if (entry.Kind != ListedKind::File) kinds.emplace(relative, entry.Kind);
    relativePaths.push_back(std::move(relative));
  }
  // Checked in release order, so that the same build always gives the same refusal.
  SortInReleaseOrder(relativePaths);

  std::vector<ReleaseFile> files;
  std::map<std::string, std::size_t> byFoldedPath;
  for (const std::string& relative : relativePaths) {
    std::string releasePath = ToReleasePath(relative);
    if (IsLauncherFile(releasePath)) continue;
    std::string path = JoinPath(buildFolder, relative);
    if (!IsUtf8(relative)) Refuse(path, "its name isn't valid UTF-8");
    // Where "\" is no separator it would still become one in the release
    // path, which could then name another file of the build.
    if (kPathSeparator != '\\' && relative.find('\\') != std::string::npos)
      Refuse(path, "its name holds a backslash");
    if (auto problem = WindowsNameProblem(releasePath)) Refuse(path, *problem);
    if (auto problem = ShortNameProblem(releasePath)) Refuse(path, *problem);
    if (auto reserved = ReservedName(releasePath))
      Refuse(path, "the launcher keeps the name \"" + Printable(*reserved) + "\" for itself");
    if (auto kind = kinds.find(relative); kind != kinds.end()) {
      switch (kind->second) {
        case ListedKind::DanglingLink:
          Refuse(path, "it is a link that leads nowhere");
        case ListedKind::LinkLoop:
          Refuse(path, "it is a link that leads round in a loop");
        case ListedKind::Special:
          Refuse(path, "it is neither a file nor a folder");
        case ListedKind::File:
          break;
      }
    }
    // Windows can hold only one of them, and clients key their files so.
    auto [same, added] = byFoldedPath.emplace(FoldReleaseCase(releasePath), files.size());
    if (!added)
      throw InvalidDataError("can't publish " + Printable(files[same->second].Path) + " and " +
                             Printable(path) + ": their release paths are equal ignoring case");
    files.push_back({std::move(path), std::move(releasePath)});
  }
  // Nor can it hold a file and a folder whose names are equal ignoring case.
  for (const ReleaseFile& file : files) {
    for (std::size_t slash = file.ReleasePath.find('/'); slash != std::string::npos;
         slash = file.ReleasePath.find('/', slash + 1)) {
      auto same = byFoldedPath.find(FoldReleaseCase(file.ReleasePath.substr(0, slash)));
      if (same != byFoldedPath.end())
        throw InvalidDataError("can't publish " + Printable(files[same->second].Path) + " and " +
                               Printable(file.Path) + ": a file and a folder equal ignoring case");
    }
  }
  // Every client starts the game by this name; without it they would remove
  // the installed game.
  const std::string executable = *Manifest().Executable;
  if (std::none_of(files.begin(), files.end(),
                   [&](const ReleaseFile& f) { return f.ReleasePath == executable; }))
    throw InvalidDataError("can't publish " + Printable(buildFolder) + ": it holds no " + executable +
                           " at the top");
  return files;
}

}  // namespace Tessaroy::Launcher
