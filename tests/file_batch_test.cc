#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_sync.h"
#include "platform/parallel.h"
#include "tests/support/temp_folder.h"

namespace Tessaroy::Launcher {
namespace {

TEST(ForEachInParallel, CallsEveryIndexOnceAndRaisesTheFirstError) {
  for (std::size_t count : {0u, 1u, 7u, 1000u}) {
    std::vector<std::atomic<int>> calls(count);
    ForEachInParallel(count, 8, [&](std::size_t i) { ++calls[i]; });
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(calls[i].load(), 1) << i << " of " << count;
  }
  // After a failure no further index starts; what was started ends first.
  std::atomic<int> started{0};
  EXPECT_THROW(ForEachInParallel(100'000, 4,
                                 [&](std::size_t i) {
                                   ++started;
                                   if (i == 10) throw std::runtime_error("ten");
                                 }),
               std::runtime_error);
  EXPECT_LT(started.load(), 100'000);
}

// Both ways of flushing: file by file, and the whole file system for a large batch.
TEST(SyncFiles, FlushesBatchesSmallAndLargeAndNamesAFileItCantOpen) {
  Testing::TempFolder folder;
  for (std::size_t count : {1u, 3u, 600u}) {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < count; ++i) {
      paths.push_back(folder / (std::to_string(count) + "-" + std::to_string(i)));
      WriteWholeFile(paths.back(), AsBytes("x"));
    }
    SyncFiles(paths);
    paths.push_back(folder / "missing");
    try {
      SyncFiles(paths);
      ADD_FAILURE() << "a missing file in a batch of " << count << " was not an error";
    } catch (const FileError& error) {
      EXPECT_NE(std::string(error.what()).find(folder / "missing"), std::string::npos) << error.what();
    }
  }
}

TEST(FullPath, ResolvesDotsAndSeparatorsAsWritten) {
  if (kPathSeparator != '/') GTEST_SKIP() << "Windows forms are tested with the Windows platform";
  struct Case {
    std::string Path, Full;
  } cases[] = {
      {"/", "/"},
      {"/a/b", "/a/b"},
      {"/a//b/", "/a/b/"},
      {"/a/./b/.", "/a/b"},
      {"/a/b/../c", "/a/c"},
      {"/../..", "/"},
      {"/a/..", "/"},
      {"/a/b/../../", "/"},
      {"//a///b", "/a/b"},
      {"/a/.../b", "/a/.../b"},
      {"/a/b/..x", "/a/b/..x"},
  };
  for (const Case& c : cases) EXPECT_EQ(FullPath(c.Path), c.Full) << c.Path;
  EXPECT_EQ(FullPath("x/../y/"), JoinPath(CurrentFolder(), "y/"));
  EXPECT_EQ(FullPath("."), CurrentFolder());
  EXPECT_THROW(FullPath(""), FileError);
}

}  // namespace
}  // namespace Tessaroy::Launcher
