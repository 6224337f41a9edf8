/*
 * Tries the lock between two objects in one process, between a parent and a forked child, and on
 * roots without a lock file. Holder is asked before and after each change of owner.
 */
#include "device/root_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "device/test_folder.h"

namespace device {
namespace {

TEST(RootLock, SecondOwnerIsRefusedWithTheHolder) {
  testing::TestFolder root;
  RootLock first;
  std::string error;
  ASSERT_TRUE(first.Acquire(root.path(), &error)) << error;
  EXPECT_EQ(RootLock::Holder(root.path()), getpid());

  // Each Acquire opens the file anew, so flock() sets two objects of one process against each
  // other just as it does two processes.
  RootLock second;
  EXPECT_FALSE(second.Acquire(root.path(), &error));
  EXPECT_NE(error.find("in use by a running device"), std::string::npos) << error;
  EXPECT_NE(error.find(std::to_string(getpid())), std::string::npos) << error;

  first.Release();
  EXPECT_EQ(RootLock::Holder(root.path()), 0);
  EXPECT_TRUE(second.Acquire(root.path(), &error)) << error;
}

TEST(RootLock, DiesWithItsOwner) {
  testing::TestFolder root;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    RootLock lock;
    std::string error;
    char ok = lock.Acquire(root.path(), &error) ? 1 : 0;
    (void)!write(ready[1], &ok, 1);
    pause();
    _exit(0);
  }
  char ok = 0;
  // Blocks until the child reports, so Holder is not asked before the pid is written.
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 1);
  EXPECT_EQ(RootLock::Holder(root.path()), child);
  kill(child, SIGKILL);
  // Once the child is reaped its descriptors are closed, and the lock has gone without Release
  // having run.
  waitpid(child, nullptr, 0);
  EXPECT_EQ(RootLock::Holder(root.path()), 0) << "a killed device leaves no lock behind";
  RootLock mine;
  std::string error;
  EXPECT_TRUE(mine.Acquire(root.path(), &error)) << error;
  close(ready[0]);
  close(ready[1]);
}

TEST(RootLock, NoLockFileMeansNoDevice) {
  testing::TestFolder root;
  EXPECT_EQ(RootLock::Holder(root.path()), 0);
  EXPECT_EQ(RootLock::Holder(root / "missing"), 0);
}

}  // namespace
}  // namespace device
