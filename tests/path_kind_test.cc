#include "platform/path_kind.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/file.h"
#include "tests/support/temp_folder.h"

namespace Tessaroy::Launcher {
namespace {

using Testing::TempFolder;

TEST(PathKind, TellsWhatStandsAtAPathItself) {
  TempFolder folder;
  const std::string file = folder.Write("file.txt", "text");
  CreateFolders(folder / "folder");
  EXPECT_EQ(KindAt(file), PathKind::File);
  EXPECT_EQ(KindAt(folder / "folder"), PathKind::Folder);
  EXPECT_EQ(KindAt(folder / "missing"), PathKind::Missing);
  // Below a file is nothing, not an error.
  EXPECT_EQ(KindAt(JoinPath(file, "below")), PathKind::Missing);
}

#ifndef _WIN32  // links need a privilege on Windows
TEST(PathKind, ALinkIsDeletedItselfAndItsTargetStays) {
  TempFolder folder;
  const std::string target = folder.Write("target/kept.txt", "kept");
  std::filesystem::create_directory_symlink(folder / "target", folder / "to-folder");
  std::filesystem::create_symlink(target, folder / "to-file");
  std::filesystem::create_symlink(folder / "nowhere", folder / "dangling");
  for (const char* link : {"to-folder", "to-file", "dangling"}) {
    EXPECT_EQ(KindAt(folder / link), PathKind::Link) << link;
    DeleteLink(folder / link);
    EXPECT_EQ(KindAt(folder / link), PathKind::Missing) << link;
  }
  EXPECT_TRUE(FileExists(target));
  DeleteLink(folder / "to-file");  // nothing there: nothing to do
}
#endif

}  // namespace
}  // namespace Tessaroy::Launcher
