// The crash handler's list of held lock files: a lock taken is listed
// until it is released, and the handler's removal takes away only the
// files still the ones created (one put in its place by another program
// stays).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "foundation/FileManager.h"
#include "foundation/TQHeldLockPaths.h"
#include "foundation/TQLockFile.h"
#include "support/TestHome.h"

using tq::TQHeldLockPaths;

TEST(TQHeldLockPaths, ALockIsListedWhileHeldAndOnlyTheCreatedFileIsRemoved) {
  std::string home = mirabox::test::TestHome::installFreshHome();
  std::string guarded = home + "/box";
  ASSERT_TRUE(tq::FileManager::writeFileAtomically(guarded, "x", 0600));
  int before = TQHeldLockPaths::count();
  {
    tq::TQLockFile lock(guarded);
    ASSERT_TRUE(lock.lock());
    EXPECT_EQ(TQHeldLockPaths::count(), before + 1);
    ASSERT_TRUE(lock.unlock());
    EXPECT_EQ(TQHeldLockPaths::count(), before);
  }

  // What the handler does: the listed files that are still ours go.
  std::string ours = home + "/ours.lock", replaced = home + "/replaced.lock";
  struct stat st;
  ASSERT_TRUE(tq::FileManager::writeFileAtomically(ours, "1", 0600));
  ASSERT_EQ(stat(ours.c_str(), &st), 0);
  int oursSlot = TQHeldLockPaths::add(ours, st.st_dev, st.st_ino);
  ASSERT_TRUE(tq::FileManager::writeFileAtomically(replaced, "1", 0600));
  ASSERT_EQ(stat(replaced.c_str(), &st), 0);
  int replacedSlot = TQHeldLockPaths::add(replaced, st.st_dev, st.st_ino);
  ASSERT_TRUE(tq::FileManager::writeFileAtomically(replaced, "another program's", 0600));  // a new inode
  EXPECT_GE(TQHeldLockPaths::removeAllFiles(), 1);
  EXPECT_FALSE(tq::FileManager::fileExists(ours));
  EXPECT_TRUE(tq::FileManager::fileExists(replaced));
  TQHeldLockPaths::remove(oursSlot);
  TQHeldLockPaths::remove(replacedSlot);
  EXPECT_EQ(TQHeldLockPaths::add(std::string(TQHeldLockPaths::kPathSize, 'a'), 0, 0), -1);  // too long to list
}
