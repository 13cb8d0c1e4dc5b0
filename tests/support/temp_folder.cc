/*
 * Makes a uniquely named folder for a test, writes files below it, and removes the whole tree when
 * the object goes.
 */
#include "tests/support/temp_folder.h"

#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "platform/file.h"

namespace Tessaroy::Launcher::Testing {

TempFolder::TempFolder() {
  // A random name, taken only when creating the folder succeeds, so that
  // tests running at once never share one (Windows has no mkdtemp).
  std::random_device random;
  const std::filesystem::path parent = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[40];
    // 14 characters of prefix, 16 hex digits and the ending zero make 31, which fits the 40.
    std::snprintf(name, sizeof name, "tessaroy-test-%08x%08x", random(), random());
    std::error_code code;
    // A name already taken gives false without an error, and the loop tries another. A real error,
    // such as a parent that can't be written to, sets `code` and ends the tries, since another
    // name wouldn't help.
    if (std::filesystem::create_directory(parent / name, code)) {
      path_ = (parent / name).string();
      return;
    }
    if (code) break;
  }
  throw std::runtime_error("can't make a temporary folder");
}

TempFolder::~TempFolder() {
  // A destructor must not throw, so a failure to delete is ignored and may leave files behind.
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
