#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>

#include "platform/errors.h"
#include "platform/file.h"
#include "tests/support/temp_folder.h"

namespace Tessaroy::Launcher {
namespace {

using Testing::TempFolder;

TEST(FileLock, OneHolderAtATimeAndTheFileStays) {
  TempFolder folder;
  const std::string path = folder / "lock";
  std::optional<FileLock> first = FileLock::TryTake(path);
  ASSERT_TRUE(first);
  EXPECT_TRUE(FileExists(path));
  EXPECT_FALSE(FileLock::TryTake(path));

  // Moved, it is still held; released, the next one gets it.
  FileLock moved = std::move(*first);
  first.reset();
  EXPECT_FALSE(FileLock::TryTake(path));
  moved = *FileLock::TryTake(folder / "other");
  EXPECT_TRUE(FileLock::TryTake(path));
  EXPECT_TRUE(FileExists(path));
}

TEST(FileLock, TakeWaitsForTheHolderToLetGo) {
  TempFolder folder;
  const std::string path = folder / "lock";
  std::optional<FileLock> held = FileLock::TryTake(path);
  ASSERT_TRUE(held);
  std::promise<void> started;
  std::future<bool> taken = std::async(std::launch::async, [&] {
    started.set_value();
    FileLock lock = FileLock::Take(path);
    return true;
  });
  started.get_future().wait();
  held.reset();
  EXPECT_TRUE(taken.get());
  EXPECT_TRUE(FileLock::TryTake(path));
}

TEST(FileLock, AFolderThatIsMissingIsAFileError) {
  TempFolder folder;
  EXPECT_THROW(FileLock::TryTake(folder / "missing/lock"), FileError);
}

}  // namespace
}  // namespace Tessaroy::Launcher
