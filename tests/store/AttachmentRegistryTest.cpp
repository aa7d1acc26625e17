// The attachment registry: where the files of displayed parts go, how a
// second display finds them again, how names are kept apart and confined,
// and the emptying at termination.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/FileManager.h"
#include "foundation/NotificationCenter.h"
#include "foundation/ProcessInfo.h"
#include "foundation/TQException.h"
#include "foundation/TQString.h"
#include "message/Header.h"
#include "store/AttachmentRegistry.h"

namespace mirabox {
namespace {

// Gives a test its own registry over a directory in the temporary directory, named after the
// process ID so that two test processes running at once do not share one. The tests of one process
// do share that path, one after another, so the directory is removed on both sides of a test.
// Tests reach the registry through write() or directly, and then compare the names and bytes found
// on disk.
class AttachmentRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = tq::appendPathComponent(tq::ProcessInfo::temporaryDirectory(),
                                   tq::stringWithFormat("registry-%d", static_cast<int>(getpid())));
    // A run that ended early may have left files under a process ID that is now in use again. They
    // would turn an expected "report.doc" into a numbered name and spoil the exact directory
    // listing checked below.
    tq::FileManager::removeFile(path);
    registry = std::make_unique<AttachmentRegistry>(path);
  }
  void TearDown() override {
    // The registry goes before its directory does, so no live registry is left pointing at a
    // removed path.
    registry.reset();
    tq::FileManager::removeFile(path);
  }

  // Writes a part's file and answers its path.
  std::string write(const AttachmentOwner& owner, const std::string& part, const std::string& name,
                    const std::string& contents) {
    std::string existing, error;
    auto writer = registry->writerForPart(owner, part, name, &existing, &error);
    // A null writer is how the registry says that the part already has a file, whose path it has
    // put in existing. A test can therefore call write() twice for one part and compare the paths.
    if (!writer) return existing;
    EXPECT_TRUE(writer->write(contents));
    auto committed = writer->commit();
    EXPECT_TRUE(committed) << writer->error();
    return committed ? *committed : "";
  }

  static std::string contents(const std::string& file) {
    std::string s;
    tq::FileManager::readFile(file, s);
    return s;
  }

  std::string path;
  std::unique_ptr<AttachmentRegistry> registry;
};

// Each call makes a new Header object, and the tests depend on that: two calls with the same ID
// give two different owners. A test that means the same message again must keep the owner and
// reuse it.
AttachmentOwner ownerWithID(const std::string& id) {
  return AttachmentOwner{"repo", Header::headerWithString("Message-ID: " + id + "\n")};
}

TEST_F(AttachmentRegistryTest, PartsAreKeyedByMessageObjectAndPartNotByTheirIDs) {
  auto first = ownerWithID("<same@x>");
  auto second = ownerWithID("<same@x>");  // a sender may reuse any ID
  std::string a = write(first, "1", "report.doc", "first");
  std::string b = write(second, "1", "report.doc", "second");
  EXPECT_EQ(tq::lastPathComponent(a), "report.doc");
  // Both parts ask for "report.doc" in one directory, so the second gets a number, placed before
  // the extension.
  EXPECT_EQ(tq::lastPathComponent(b), "report-1.doc");
  // Asking again answers the file already there, unchanged.
  std::string existing, error;
  EXPECT_EQ(registry->writerForPart(first, "1", "report.doc", &existing, &error), nullptr);
  EXPECT_EQ(existing, a);
  EXPECT_EQ(contents(a), "first");
  EXPECT_EQ(*registry->attachmentPathForPart(second, "1"), b);
  // The lookup ignores case and goes by the name the part was given, not by the name on disk:
  // "REPORT.DOC" finds the file stored as "report-1.doc".
  EXPECT_EQ(*registry->attachmentPathForMessageFilename(second, "REPORT.DOC"), b);
  EXPECT_FALSE(registry->attachmentPathForPart(second, "2"));
  // The same header in another repository is another message.
  AttachmentOwner elsewhere{"other", first.message};
  EXPECT_FALSE(registry->attachmentPathForPart(elsewhere, "1"));
  struct stat st;
  ASSERT_EQ(lstat(a.c_str(), &st), 0);
  // The mask 07777 takes in the set-ID and sticky bits as well, so the mode must be 0600 and
  // nothing more.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(AttachmentRegistryTest, NamesStayInsideTheDirectoryAndReplaceNothing) {
  auto owner = ownerWithID("<n@x>");
  std::string error, existing;
  // The three ways to create something in a directory must refuse the same names. Part "1" can be
  // asked for in each round because a refused name leaves no file recorded for it.
  for (const char* bad : {"", ".", "..", "../x", "a/b"}) {
    EXPECT_EQ(registry->writerForPart(owner, "1", bad, &existing, &error), nullptr) << bad;
    EXPECT_EQ(AttachmentRegistry::writerInDirectory(path, bad, &error), nullptr) << bad;
    EXPECT_FALSE(AttachmentRegistry::folderInDirectory(path, bad, &error)) << bad;
  }
  // A link planted under the name is neither followed nor replaced.
  std::string target = path + "-target";
  // The target does not exist, so the link dangles. A plain open with O_CREAT would follow it and
  // create the target outside the directory; the fileExists check below would catch that.
  ASSERT_EQ(symlink(target.c_str(), (path + "/planted").c_str()), 0);
  std::string file = write(owner, "2", "planted", "data");
  EXPECT_EQ(tq::lastPathComponent(file), "planted-1");
  EXPECT_FALSE(tq::FileManager::fileExists(target));
  // A writer given up leaves nothing behind.
  {
    // The writer is destroyed at the end of this block without a commit. The exact listing
    // afterwards would show a leftover partial file under whatever name it had.
    auto writer = registry->writerForPart(owner, "3", "abandoned", &existing, &error);
    ASSERT_TRUE(writer);
    writer->write("partial");
  }
  auto names = *tq::FileManager::directoryContents(path);
  EXPECT_EQ(names, (std::vector<std::string>{"planted", "planted-1"}));
}

TEST_F(AttachmentRegistryTest, FoldersAndGeneratedNames) {
  auto owner = ownerWithID("<f@x>");
  bool created = false;
  std::string error;
  auto folder = registry->folderForPart(owner, "1", "Project", &created, &error);
  ASSERT_TRUE(folder) << error;
  EXPECT_TRUE(created);
  struct stat st;
  ASSERT_EQ(lstat(folder->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // created is still true from the first call, so the check below also proves that the registry
  // sets it to false when it finds the folder already made.
  EXPECT_EQ(*registry->folderForPart(owner, "1", "Project", &created, &error), *folder);
  EXPECT_FALSE(created);
  // Numbers are kept per directory: "Project" inside "Project" keeps its plain name because
  // nothing in the inner directory has taken it.
  auto inner = AttachmentRegistry::folderInDirectory(*folder, "Project", &error);
  EXPECT_EQ(*inner, *folder + "/Project");
  auto writer = AttachmentRegistry::writerInDirectory(*inner, "file.txt", &error);
  ASSERT_TRUE(writer);
  writer->write("x");
  EXPECT_EQ(*writer->commit(), *inner + "/file.txt");

  // "<seconds>_<counter>": two in one second differ in the counter.
  std::string one = registry->uniqueFileNameAtAttachmentPath(), two = registry->uniqueFileNameAtAttachmentPath();
  EXPECT_NE(one, two);
  for (const auto& name : {one, two}) {
    size_t underscore = name.find('_');
    ASSERT_NE(underscore, std::string::npos) << name;
    EXPECT_EQ(name.find_first_not_of("0123456789_"), std::string::npos) << name;
  }
}

TEST_F(AttachmentRegistryTest, ManyFilesOfOneNameAreNumberedInOrderUpToTheLimitThenRefusedAndReported) {
  auto owner = ownerWithID("<many@x>");
  // The list of failures is static and outlives a registry, so whatever earlier tests left is
  // drained before this one counts its own.
  AttachmentRegistry::takeNamingFailures();
  // A limit of 4 counts the plain name too: "same.bin" and then the numbers 1 to 3.
  AttachmentRegistry::setNumberLimit(4);
  std::vector<std::string> names;
  std::string error, existing;
  for (int i = 0; i < 6; ++i) {
    auto writer = registry->writerForPart(owner, std::to_string(i), "same.bin", &existing, &error);
    // Even the fifth and sixth writers are handed out. The name is settled at commit, so that is
    // where the refusal comes, with the reason in writer->error().
    ASSERT_TRUE(writer) << error;
    writer->write("x");
    auto committed = writer->commit();
    names.push_back(committed ? tq::lastPathComponent(*committed) : "refused: " + writer->error());
  }
  bool created = false;
  std::vector<std::string> folders;
  for (int i = 0; i < 5; ++i) {
    // A folder has no later commit, so a refusal shows at once as an empty result.
    auto folder = registry->folderForPart(owner, "f" + std::to_string(i), "Folder", &created, &error);
    folders.push_back(folder ? tq::lastPathComponent(*folder) : "refused");
  }
  // The limit is static as well and would carry over into later tests. Zero does not mean "no
  // names": the parts written further down still get theirs, a numbered one among them.
  AttachmentRegistry::setNumberLimit(0);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
            (std::vector<std::string>{"same.bin", "same-1.bin", "same-2.bin", "same-3.bin"}));
  for (size_t i = 4; i < names.size(); ++i) EXPECT_NE(names[i].find("no free name for same.bin"), std::string::npos);
  EXPECT_EQ(folders, (std::vector<std::string>{"Folder", "Folder-1", "Folder-2", "Folder-3", "refused"}));
  auto failures = AttachmentRegistry::takeNamingFailures();
  // Two refused files (i = 4 and 5) and one refused folder (i = 4) make three. Taking the list
  // also empties it, as the second call shows.
  ASSERT_EQ(failures.size(), 3u);
  EXPECT_NE(failures[0].find(path), std::string::npos) << failures[0];
  EXPECT_TRUE(AttachmentRegistry::takeNamingFailures().empty());

  // An emptied directory starts the numbers again.
  registry->flushAttachments();
  EXPECT_EQ(tq::lastPathComponent(write(ownerWithID("<again@x>"), "1", "same.bin", "y")), "same.bin");

  // So does a folder that was inside it, made again: its files take their
  // own names, not the numbers the first folder of that name had used.
  for (int round = 0; round < 2; ++round) {
    auto folder = registry->folderForPart(ownerWithID("<round@x>"), "1", "Inner", &created, &error);
    ASSERT_TRUE(folder) << error;
    EXPECT_EQ(tq::lastPathComponent(*folder), "Inner") << round;
    for (const char* expected : {"readme.txt", "readme-1.txt"}) {
      auto writer = AttachmentRegistry::writerInDirectory(*folder, "readme.txt", &error);
      ASSERT_TRUE(writer) << error;
      writer->write("r");
      auto committed = writer->commit();
      ASSERT_TRUE(committed) << writer->error();
      EXPECT_EQ(tq::lastPathComponent(*committed), expected) << round;
    }
    registry->flushAttachments();
  }
}

TEST_F(AttachmentRegistryTest, TerminationEmptiesTheDirectory) {
  auto owner = ownerWithID("<t@x>");
  std::string file = write(owner, "1", "a.txt", "a");
  bool created;
  std::string error;
  auto folder = registry->folderForPart(owner, "2", "dir", &created, &error);
  ASSERT_TRUE(folder);
  // The registry is not called here; it must be listening for this notification itself. The
  // directory stays and only its contents go, so the same registry can go on writing afterwards.
  tq::NotificationCenter::defaultCenter().post("TQProcessWillTerminate", nullptr);
  bool isDirectory = false;
  EXPECT_TRUE(tq::FileManager::fileExists(path, &isDirectory));
  EXPECT_TRUE(isDirectory);
  EXPECT_TRUE(tq::FileManager::directoryContents(path)->empty());
  // A part asked for again is written again.
  EXPECT_EQ(write(owner, "1", "a.txt", "again"), file);
  // This is the check that proves the part was forgotten. Had the registry still remembered it,
  // write() would have answered the same old path, but there would be no file with the new
  // contents.
  EXPECT_EQ(contents(file), "again");
}

TEST_F(AttachmentRegistryTest, TheDirectoryMustBeARealDirectoryOfOurs) {
  std::string link = path + "-link";
  unlink(link.c_str());
  // The link points at the directory SetUp made, which is a good one, so it can only be refused
  // for being a link.
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  try {
    AttachmentRegistry bad(link);
    FAIL() << "accepted a symbolic link as the attachment directory";
  } catch (const tq::TQException& e) {
    EXPECT_EQ(e.reason(), "Unable to create attachment path: " + link);
  }
  unlink(link.c_str());
  // The default registry keeps a directory of this process's own.
  std::string def = AttachmentRegistry::defaultRegistry().attachmentPath();
  EXPECT_EQ(tq::lastPathComponent(def), std::to_string(getpid()));
  bool isDirectory = false;
  EXPECT_TRUE(tq::FileManager::fileExists(def, &isDirectory) && isDirectory);
}

}  // namespace
}  // namespace mirabox
