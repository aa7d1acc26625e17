// The file-manager helpers added for mail files: unique names beside an
// existing file and byte counts for display.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/FileManager.h"
#include "support/TestHome.h"

using tq::FileManager;

namespace {
void touch(const std::string& path) { close(open(path.c_str(), O_WRONLY | O_CREAT, 0600)); }
}  // namespace

TEST(FileManager, UniquePathWithPath) {
  std::string dir = mirabox::test::TestHome::installFreshHome();
  EXPECT_EQ(FileManager::uniquePathWithPath(dir + "/report.txt"), dir + "/report.txt");
  touch(dir + "/report.txt");
  EXPECT_EQ(FileManager::uniquePathWithPath(dir + "/report.txt"), dir + "/report-1.txt");
  touch(dir + "/report-1.txt");
  EXPECT_EQ(FileManager::uniquePathWithPath(dir + "/report.txt"), dir + "/report-2.txt");
  touch(dir + "/notes");
  EXPECT_EQ(FileManager::uniquePathWithPath(dir + "/notes"), dir + "/notes-1");
  // A dangling symbolic link is in the way too.
  ASSERT_EQ(symlink((dir + "/nowhere").c_str(), (dir + "/link.gif").c_str()), 0);
  EXPECT_EQ(FileManager::uniquePathWithPath(dir + "/link.gif"), dir + "/link-1.gif");
}

TEST(FileManager, StringForBytes) {
  const std::vector<std::pair<uint64_t, std::string>> cases = {
      {0, "0.0KB"},
      {1536, "1.5KB"},
      {102399, "100.0KB"},
      {102400, "0.098MB"},
      {1048575, "1.000MB"},
      {1048576, "1.00MB"},
      {10485759, "10.00MB"},
      {10485760, "10.0MB"},
      {104857599, "100.0MB"},
      {104857600, "100MB"},
      {1073741823, "1023MB"},
      {1073741824, "1.00GB"},
      {10737418239ULL, "10.00GB"},
      {10737418240ULL, "10.0GB"},
      {107374182399ULL, "100.0GB"},
      {107374182400ULL, "100GB"},
      {UINT64_MAX, "17179869183GB"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(FileManager::stringForBytes(n), text) << n;
}
