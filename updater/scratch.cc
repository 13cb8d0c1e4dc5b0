#include "updater/scratch.h"

#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "platform/errors.h"
#include "platform/file.h"

namespace Tessaroy::Launcher {

Scratch::Scratch() : unwinding_(std::uncaught_exceptions()) {}

Scratch::~Scratch() {
  if (std::uncaught_exceptions() <= unwinding_) return;
  for (const std::string& file : files_) {
    try {
      DeleteFile(file);
    } catch (const Error&) {
    }
  }
  try {
    if (folder_) DeleteFolderTree(*folder_);
  } catch (const Error&) {
  }
  try {
    if (state_ && state_->Content)
      ReplaceWholeFile(state_->Path, *state_->Content);
    else if (state_)
      DeleteFile(state_->Path);
  } catch (const Error&) {
  }
}

void Scratch::ReplacedState(const std::string& path, std::optional<Bytes> previous) {
  state_ = EarlierState{path, std::move(previous)};
}

void RemoveDownloadFolder(const std::string& folder) {
  try {
    DeleteFolderTree(folder);
  } catch (const FileError& error) {
    if (error.Code() != std::errc::directory_not_empty) throw;
  }
}

std::string ClearDownloadFolders(const std::string& folder) {
  constexpr int kFreshFolders = 7;
  std::optional<std::string> free;
  for (int number = 1; number <= kFreshFolders + 1; ++number) {
    std::string each = number == 1 ? folder : folder + "-" + std::to_string(number);
    RemoveDownloadFolder(each);
    if (!free && !FolderExists(each)) free = std::move(each);
  }
  return free.value_or(folder);
}

}  // namespace Tessaroy::Launcher
