#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/bytes.h"

namespace Tessaroy::Launcher {

// What a run made that only a finished run clears away. A run that fails
// takes it along on its way out, best effort, so that a disk it filled does
// not stay full; before its swap it also puts the install state back, so the
// installed files and their state stay as they were. Used on one thread, and
// lives within one update.
class Scratch {
 public:
  Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch();

  void UseFolder(const std::string& folder) { folder_ = folder; }
  void Made(const std::string& file) { files_.push_back(file); }
  // The run has written its interim state over the one at `path`, which held
  // `previous` (none: there was no state file).
  void ReplacedState(const std::string& path, std::optional<Bytes> previous);
  // Installed files change from here on, and the interim state that lists
  // what they may leave behind stays.
  void SwapBegins() { state_.reset(); }

 private:
  struct EarlierState {
    std::string Path;
    std::optional<Bytes> Content;
  };
  int unwinding_;
  std::optional<std::string> folder_;
  std::vector<std::string> files_;
  std::optional<EarlierState> state_;
};

// Deletes the download folder. Chunk files that another program still holds
// (an indexer, say) keep it: it goes on a later run, and the chunk files
// written next to them are still made afresh.
void RemoveDownloadFolder(const std::string& folder);

// Removes the download folder `folder` and the fresh ones that earlier runs
// used beside it ("download-2", ...), as RemoveDownloadFolder does, and
// returns the folder to download into: `folder`, or, where a file that
// another program holds without delete sharing keeps it, the first fresh one
// that is free, since a chunk file of this run may need the held file's name.
std::string ClearDownloadFolders(const std::string& folder);

}  // namespace Tessaroy::Launcher
