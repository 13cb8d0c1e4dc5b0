#include "tests/support/temp_folder.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include "platform/file.h"

namespace Tessaroy::Launcher::Testing {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tessaroy-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("can't make a temporary folder");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempFolder::operator/(const std::string& relative) const { return JoinPath(path_, relative); }

std::string TempFolder::Write(const std::string& relative, ByteView data) const {
  std::string path = *this / relative;
  CreateFolders(ParentFolder(path));
  WriteWholeFile(path, data);
  return path;
}

std::string TempFolder::Write(const std::string& relative, const std::string& text) const {
  return Write(relative, AsBytes(text));
}

}  // namespace Tessaroy::Launcher::Testing
