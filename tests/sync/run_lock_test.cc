#include "sync/run_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "platform/posix/file_system_posix.h"
#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

// The lock of another run is held through the real file system; a second taker must answer at
// once, never wait for it.
TEST(FileRunLockTest, HeldElsewhereGivesNoLockAtOnce) {
  testing::TempDir dir;
  PosixFileSystem files;
  const std::string path = dir.file("state/agent.lock");
  FileRunLock runLock(path, files);

  ErrorOr<std::unique_ptr<FileLock>> first = runLock.tryLock();
  ASSERT_TRUE(first.ok()) << first.error().description;
  ASSERT_NE(first.value(), nullptr);

  std::future<bool> second = std::async(std::launch::async, [&] {
    ErrorOr<std::unique_ptr<FileLock>> taken = runLock.tryLock();
    return taken.ok() && taken.value() == nullptr;
  });
  // Generous: it only matters when the call waits for the holder.
  const bool answered = second.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  first.value().reset();  // lets a waiting call end, so that the test itself ends
  ASSERT_TRUE(answered) << "tryLock waited for the holder";
  EXPECT_TRUE(second.get()) << "a lock held elsewhere must give a null lock";

  ErrorOr<std::unique_ptr<FileLock>> again = runLock.tryLock();
  ASSERT_TRUE(again.ok());
  EXPECT_NE(again.value(), nullptr) << "released when the holder is destroyed";
}

TEST(FileRunLockTest, MakesItsPrivateFolderOrSaysWhyThereIsNone) {
  testing::TempDir dir;
  PosixFileSystem files;
  {
    FileRunLock runLock(dir.file("a/b/agent.lock"), files);
    ErrorOr<std::unique_ptr<FileLock>> taken = runLock.tryLock();
    ASSERT_TRUE(taken.ok()) << taken.error().description;
    EXPECT_NE(taken.value(), nullptr);
    struct stat info {};
    ASSERT_EQ(stat(dir.file("a/b").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
  }
  {
    const Error refused{"test", 1, "the state folder resolves to /"};
    FileRunLock runLock(refused, files);
    ErrorOr<std::unique_ptr<FileLock>> taken = runLock.tryLock();
    ASSERT_FALSE(taken.ok());
    EXPECT_EQ(taken.error(), refused);
  }
  {
    // A file where the folder should be: the lock cannot be used at all.
    testing::writeFileOrDie(dir.file("file"), "x");
    FileRunLock runLock(dir.file("file/agent.lock"), files);
    EXPECT_FALSE(runLock.tryLock().ok());
  }
}

}  // namespace
}  // namespace quorvel
