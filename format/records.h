#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/date_time.h"

namespace Tessaroy::Launcher {

// A text, list or list element read from a JSON null is absent, which is
// not the same as empty; it is written back as null.
using Text = std::optional<std::string>;
template <class T>
using List = std::optional<std::vector<std::optional<T>>>;

struct ManifestChunk {
  Text Hash = std::string();
  std::int32_t Size = 0;
  std::int32_t Stored = 0;
};

struct ManifestFile {
  Text Path = std::string();
  std::int64_t Size = 0;
  Text Hash = std::string();
  List<ManifestChunk> Chunks = std::vector<std::optional<ManifestChunk>>();
};

struct Manifest {
  std::int32_t Format = 1;
  Text Version = std::string();
  DateTime PublishedAt;
  Text Executable = std::string("Tessaroy.exe");
  Text LauncherVersion = std::string();
  Text LauncherHash = std::string();
  List<ManifestFile> Files = std::vector<std::optional<ManifestFile>>();
};

struct InstalledFile {
  Text Path = std::string();
  std::int64_t Size = 0;
  DateTime Modified;
  Text Hash = std::string();
};

struct InstallState {
  Text Version = std::string();
  List<InstalledFile> Files = std::vector<std::optional<InstalledFile>>();
};

}  // namespace Tessaroy::Launcher
