// TQFile, TQMutableFile and TQFileEnumerator: reading ranges and lines,
// 64-bit offsets on a sparse file past 4 GiB, the registry, atomic range
// replacement that keeps the file's mode, and copying between files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "foundation/FileManager.h"
#include "foundation/TQException.h"
#include "foundation/TQFile.h"
#include "foundation/TQFileEnumerator.h"
#include "foundation/TQMutableFile.h"
#include "support/TestHome.h"

using tq::TQFile;
using tq::TQMutableFile;
using tq::TQRange;

namespace {

// Gives each test a fresh home directory, so fixed names such as "box" do not clash between tests.
class TQFileTest : public ::testing::Test {
 protected:
  void SetUp() override { _dir = mirabox::test::TestHome::installFreshHome(); }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value.
  std::string make(const std::string& name, const std::string& contents, mode_t mode = 0600) {
    std::string path = _dir + "/" + name;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
    // open filters the mode through the umask and ignores it for a file that already exists, as
    // when "box" is made again with another mode, so the mode is set explicitly.
    fchmod(fd, mode);
    close(fd);
    return path;
  }

  // Reads by path and not through the TQFile under test, so it sees what has reached the file, not
  // what is still buffered.
  static std::string contentsOf(const std::string& path) {
    std::string s;
    tq::FileManager::readFile(path, s);
    return s;
  }

  // Runs f, checks the exception's name and returns its reason. If nothing is thrown it records a
  // failure and returns an empty string, so the caller's comparison fails too.
  template <typename F>
  static std::string reasonOf(F&& f, const char* name) {
    try {
      f();
    } catch (const tq::TQException& e) {
      EXPECT_EQ(e.name(), name);
      return e.reason();
    }
    ADD_FAILURE() << "no exception";
    return {};
  }

  std::string _dir;
};

}  // namespace

TEST_F(TQFileTest, ReadsLinesRangesAndPositions) {
  // The lines start at offsets 0, 4, 8 and 9, for 13 bytes in all.
  std::string path = make("box", "one\ntwo\n\nlast");
  auto f = TQFile::fileWithPath(path);
  EXPECT_EQ(f->size(), 13u);
  EXPECT_EQ(f->nextString(), "one\n");
  EXPECT_EQ(f->currentPosition(), 4u);
  EXPECT_EQ(f->size(), 13u);
  EXPECT_EQ(f->currentPosition(), 4u);  // size leaves the position alone
  EXPECT_EQ(f->nextString(), "two\n");
  EXPECT_EQ(f->nextString(), "\n");
  EXPECT_EQ(f->nextString(), "last");
  EXPECT_TRUE(f->isAtEnd());
  EXPECT_EQ(f->nextString(), std::nullopt);

  EXPECT_EQ(f->stringWithRange(TQRange{4, 3}), "two");
  // A range read leaves the position at the end of the range: 4 + 3 = 7.
  EXPECT_EQ(f->currentPosition(), 7u);
  EXPECT_EQ(f->dataWithRange(TQRange{9, 4}), "last");  // ends exactly at the end
  EXPECT_EQ(reasonOf([&] { f->stringWithRange(TQRange{9, 5}); }, tq::kRangeException),
            "TQFile stringWithRange:: range position (14) lies beyond end of file (13)");
  // The whole file comes back although the position was no longer at the start.
  EXPECT_EQ(f->dataValue(), "one\ntwo\n\nlast");
  EXPECT_TRUE(f->isAtEnd());

  // 13 - 4 = 9, the start of "last"; below, 1 + 3 = 4 is the start of "two".
  f->setCurrentPositionRelativeTo(-4, TQFile::kFromEnd);
  EXPECT_EQ(f->nextString(), "last");
  f->setCurrentPosition(1);
  f->setCurrentPositionRelativeTo(3, TQFile::kFromCurrent);
  EXPECT_EQ(f->nextString(), "two\n");
}

TEST_F(TQFileTest, LineBuffersGrowByTheirInitialCapacity) {
  std::string longLine(700, 'x');
  // The length of 4 keeps the zero byte, which would otherwise end the literal, so the third line
  // is a zero byte, z and a newline.
  std::string path = make("lines", "ab\n" + longLine + std::string("\n\0z\n", 4) + "tail");
  auto f = TQFile::fileWithPath(path);
  size_t capacity = 2, length = 0;
  // The buffer comes from malloc and is passed by address because the call may have to enlarge it;
  // the caller frees whatever it ends up pointing to.
  char* buffer = static_cast<char*>(malloc(capacity));
  ASSERT_TRUE(f->getNextStringArraySizeLength(&buffer, &capacity, &length));
  EXPECT_EQ(std::string(buffer, length), "ab\n");
  EXPECT_EQ(capacity % 2, 0u);
  ASSERT_TRUE(f->getNextStringArraySizeLength(&buffer, &capacity, &length));
  EXPECT_EQ(length, 701u);
  // 700 characters and the newline make 701, plus one byte for the terminator.
  EXPECT_GE(capacity, 702u);
  EXPECT_EQ(capacity % 2, 0u);
  free(buffer);

  EXPECT_EQ(reasonOf([&] { f->getNextStringArraySizeLength(nullptr, &capacity, &length); },
                     tq::kInvalidArgumentException),
            "-[TQFile getNextString:arraySize:length:]: addresses to arguments must not be NULL");
  // A valid address holding a null buffer is a different error from a null address, with its own
  // message.
  char* none = nullptr;
  EXPECT_EQ(reasonOf([&] { f->getNextStringArraySizeLength(&none, &capacity, &length); },
                     tq::kInvalidArgumentException),
            "-[TQFile getNextString:arraySize:length:]: arguments must not be zero or NULL");

  // The enumerator: lines with their ends, zero bytes kept, nothing at the end.
  auto again = TQFile::fileWithPath(path);
  auto e = again->objectEnumerator();
  EXPECT_EQ(e.nextObject(), "ab\n");
  size_t n = 0;
  ASSERT_NE(e.nextStringWithLength(&n), nullptr);
  EXPECT_EQ(n, 701u);
  EXPECT_GE(e.bufferLength(), 702u);
  EXPECT_EQ(e.nextObject(), std::string("\0z\n", 3));
  EXPECT_EQ(e.nextObject(), "tail");
  EXPECT_EQ(e.nextObject(), std::nullopt);
  EXPECT_EQ(e.nextString(), nullptr);
}

TEST_F(TQFileTest, OffsetsPastFourGigabytes) {
  // A sparse file: 5 GiB long, with text at 4.5 GiB.
  std::string path = _dir + "/big";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  const uint64_t at = (uint64_t{9} << 29);  // 4.5 GiB
  const uint64_t total = uint64_t{5} << 30;
  // Extending with ftruncate sets the length without writing data, so the test needs little disk
  // space where sparse files are supported. Cut to 32 bits, the 4.5 GiB offset would become 0.5
  // GiB and miss the text.
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(total)), 0);
  ASSERT_EQ(pwrite(fd, "From a\nbody\n", 12, static_cast<off_t>(at)), 12);
  close(fd);

  auto f = TQFile::fileWithPath(path);
  EXPECT_EQ(f->size(), total);
  f->setCurrentPosition(at);
  EXPECT_EQ(f->currentPosition(), at);
  EXPECT_EQ(f->nextString(), "From a\n");
  EXPECT_EQ(f->currentPosition(), at + 7);
  EXPECT_EQ(f->stringWithRange(TQRange{at + 7, 5}), "body\n");
  EXPECT_EQ(f->currentPosition(), at + 12);
  // The range ends at total + 1, one byte past the end; the message must show the full 64-bit
  // values.
  EXPECT_EQ(reasonOf([&] { f->stringWithRange(TQRange{total - 1, 2}); }, tq::kRangeException),
            "TQFile stringWithRange:: range position (5368709121) lies beyond end of file (5368709120)");

  // Writing and copying there too.
  auto m = TQMutableFile::fileWithPath(path);
  // Offset 2 within "From" is the o, so "ON" overwrites "om" and the length stays the same.
  m->setCurrentPosition(at + 2);
  m->writeString("ON");
  m->flush();
  EXPECT_EQ(m->stringWithRange(TQRange{at, 7}), "FrON a\n");
  auto out = TQMutableFile::fileWithPath(_dir + "/copy");
  out->writeBytesFromFileRange(*m, TQRange{at, 12});
  out->flush();
  EXPECT_EQ(contentsOf(_dir + "/copy"), "FrON a\nbody\n");
  // Copying moves the source's own position to the end of the copied range.
  EXPECT_EQ(m->currentPosition(), at + 12);
}

TEST_F(TQFileTest, OpeningFailuresAndTheRegistry) {
  std::string missing = _dir + "/missing";
  EXPECT_EQ(reasonOf([&] { TQFile::fileWithPath(missing); }, tq::kFileException),
            "Unable to open file " + missing + ": No such file or directory");
  // An empty path is refused as a bad argument, not reported as a failed open.
  EXPECT_EQ(reasonOf([&] { TQFile::fileWithPath(""); }, tq::kInvalidArgumentException),
            "TQFile initWithPath:: Invalid argument");

  std::string path = make("box", "x");
  EXPECT_EQ(TQFile::cachedFileForPath(path), nullptr);
  auto first = TQFile::fileWithPath(path);
  EXPECT_EQ(TQFile::cachedFileForPath(path), first);
  auto second = TQFile::fileWithFile(*first);
  EXPECT_EQ(TQFile::cachedFileForPath(path), second);  // the most recent one
  // Dropping the newest file does not bring the older one back: first is still open here, yet the
  // lookup finds nothing.
  second.reset();
  EXPECT_EQ(TQFile::cachedFileForPath(path), nullptr);  // the registry holds nothing open
  first.reset();
  EXPECT_EQ(TQFile::cachedFileForPath(path), nullptr);

  // A wrapped stream is closed only when asked to be.
  FILE* stream = fopen(path.c_str(), "r");
  { auto wrapped = TQFile::fileWithUnixFile(stream, false); EXPECT_EQ(wrapped->dataValue(), "x"); }
  EXPECT_EQ(fgetc(stream), EOF);  // still open: reading works (at its end)
  fclose(stream);
}

TEST_F(TQFileTest, MutableFileCreatesPrivateFilesAndResolvesLinks) {
  // Under this mask an ordinary 0666 creation would give 0644, so the 0600 below must come from
  // the class itself.
  mode_t old = umask(022);
  auto m = TQMutableFile::fileWithPath(_dir + "/new");
  struct stat st;
  ASSERT_EQ(stat((_dir + "/new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  m->writeString("hello\n");
  m->writeData("world\n");
  EXPECT_EQ(m->size(), 12u);
  m->setCurrentPosition(0);
  EXPECT_EQ(m->nextString(), "hello\n");
  // Reading the first line left the position at 6, so this replaces the w of "world" with no seek
  // by the caller.
  m->writeString("W");  // reading then writing in turn
  m->flush();
  EXPECT_EQ(contentsOf(_dir + "/new"), "hello\nWorld\n");
  m->truncateFileAtOffset(6);
  EXPECT_EQ(m->size(), 6u);

  symlink((_dir + "/new").c_str(), (_dir + "/link").c_str());
  auto viaLink = TQMutableFile::fileWithPath(_dir + "/link");
  // The expected path is resolved too, since the home directory may itself lie behind a link.
  // realpath allocates the result, which is freed below.
  char* real = realpath((_dir + "/new").c_str(), nullptr);
  EXPECT_EQ(viaLink->path(), real);
  free(real);
  auto copy = TQFile::fileWithPath(_dir + "/new")->mutableCopy();
  EXPECT_EQ(copy->className(), std::string("TQMutableFile"));
  umask(old);
}

TEST_F(TQFileTest, ReplacingARangeRewritesAtomicallyKeepingTheMode) {
  mode_t old = umask(022);
  struct Case {
    TQRange range;
    std::string with;
    std::string expected;
  };
  // The text is 16 bytes with "world" at 6 to 10. A range of {16, 0} starts exactly at the end and
  // is still valid, which makes it an append.
  const std::vector<Case> cases = {
      {{6, 5}, "everyone out there", "hello everyone out there\nbye\n"},  // grows
      {{0, 6}, "", "world\nbye\n"},                                       // shrinks
      {{16, 0}, "!", "hello world\nbye\n!"},                              // appends at the end
      {{0, 16}, "", ""},                                                  // empties
  };
  for (mode_t mode : {0600, 0640, 0644}) {
    for (const auto& c : cases) {
      std::string path = make("box", "hello world\nbye\n", mode);
      struct stat before, after;
      stat(path.c_str(), &before);
      auto m = TQMutableFile::fileWithPath(path);
      // Position 12 lies past the end in the shrinking case (10 bytes left) and the emptying case
      // (0 left), and must still be kept.
      m->setCurrentPosition(12);
      m->replaceBytesInRangeWithString(c.range, c.with);
      EXPECT_EQ(m->currentPosition(), 12u);  // the same offset, whatever moved
      // No flush comes first: the replacement itself must have put the new contents on disk.
      EXPECT_EQ(contentsOf(path), c.expected);
      EXPECT_EQ(m->size(), c.expected.size());
      ASSERT_EQ(stat(path.c_str(), &after), 0);
      EXPECT_EQ(after.st_mode & 07777, mode);
      EXPECT_NE(after.st_ino, before.st_ino);  // a new file renamed into place
      // The reattached stream reads and writes the new file.
      m->setCurrentPosition(0);
      EXPECT_EQ(m->dataValue(), c.expected);
    }
  }
  // Nothing is left beside the file.
  auto names = tq::FileManager::directoryContents(_dir);
  ASSERT_TRUE(names.has_value());
  for (const auto& n : *names) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;

  std::string path = make("box", "abc");
  auto m = TQMutableFile::fileWithPath(path);
  // 2 + 2 = 4 exceeds the size of 3, and the refusal must leave the file as it was.
  EXPECT_EQ(reasonOf([&] { m->replaceBytesInRangeWithString(TQRange{2, 2}, "x"); }, tq::kRangeException),
            "TQMutableFile replaceBytesInRange:withString:: range position (4) lies beyond end of file (3)");
  EXPECT_EQ(contentsOf(path), "abc");
  umask(old);
}

TEST_F(TQFileTest, CopyingRangesBetweenFiles) {
  std::string from = make("from", std::string(20000, 'a') + "tail");
  auto source = TQFile::fileWithPath(from);
  auto dest = TQMutableFile::fileWithPath(_dir + "/to");
  dest->writeString(">");
  // The source is 20004 bytes, so this takes the last two a's and "tail", which after the ">"
  // makes 7 bytes.
  dest->writeBytesFromFileRange(*source, TQRange{19998, 6});
  dest->writeBytesFromFileRange(*source, TQRange{0, 17000});  // more than one chunk
  dest->flush();
  std::string got = contentsOf(_dir + "/to");
  EXPECT_EQ(got.substr(0, 7), ">aatail");
  EXPECT_EQ(got.size(), 7u + 17000u);
  // The second copy started at 0, so the source now stands at 17000, wherever the first one left
  // it.
  EXPECT_EQ(source->currentPosition(), 17000u);
  EXPECT_EQ(reasonOf([&] { dest->writeBytesFromFileRange(*source, TQRange{20000, 5}); }, tq::kRangeException),
            "Postion (20005) in file " + from + " lies beyond end of file (20004)");
}
