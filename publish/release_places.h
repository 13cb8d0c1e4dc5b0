#pragma once

#include <optional>
#include <string>

namespace Tessaroy::Launcher {

// The files and folders that one make-release run reads and writes, as the
// command line gives them.
struct ReleasePlaces {
  std::string Build;
  std::string Store;
  std::string Launcher;  // may name no file, or be empty
  std::string Manifest;
  std::string NewChunks;
  std::optional<std::string> SignKey;  // none or empty: an unsigned release
};

// The temporary file that an output is written to before it is moved into place.
std::string TemporaryOf(const std::string& output);

// Raises InvalidDataError, with one line naming the option and its path, when
// the run would write over one of its own inputs or outputs or publish its
// outputs with the next run: when the manifest, its signature, the new-chunks
// list (each with its temporary file), the key and the launcher are not
// different files as the file system resolves them (links followed), when an
// output is a folder, when the store, an output or the key lies inside the
// build folder, or the build folder inside the store. Reads no file's content.
void CheckReleasePlaces(const ReleasePlaces& places);

}  // namespace Tessaroy::Launcher
