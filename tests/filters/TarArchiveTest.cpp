// tar archives: what we write GNU tar unpacks to the same files, what GNU
// tar writes (in its three formats, compressed by compress) we read, and
// hostile archives are read safely: names leaving the folder, links,
// devices, a claimed size of 10 GB and a million empty files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "filters/CompressCodec.h"
#include "filters/TarArchive.h"
#include "support/TestHome.h"

namespace mirabox {
namespace {

// Checks TarArchive in both directions against the system's tar and compress programs, then
// against archives put together block by block. Trees are compared by flattening each FileWrapper
// into a map from path to contents, so entry order plays no part. The raw entries come from header
// and file, and a stream too long to hold comes from a streambuf. Two outcomes are kept apart
// throughout: an entry left out is named in the refused list while the read goes on, but a broken
// or oversized archive gives no wrapper and an error text.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every path under a wrapper with its contents ("dir/" for a folder).
void flatten(const FileWrapper& w, const std::string& base, std::map<std::string, std::string>& out) {
  for (const auto& [name, child] : w.fileWrappers()) {
    if (child->isDirectory()) {
      // A folder gets an entry of its own, so an empty one still counts in the comparison, and the
      // slash keeps it distinct from a file of the same name.
      out[base + name + "/"] = "";
      flatten(*child, base + name + "/", out);
    } else {
      out[base + name] = child->regularFileContents();
    }
  }
}

std::map<std::string, std::string> flat(const FileWrapper& w) {
  std::map<std::string, std::string> out;
  flatten(w, "", out);
  return out;
}

std::shared_ptr<FileWrapper> sampleDocument() {
  auto inner = FileWrapper::directoryWithFileWrappers();
  inner->addRegularFileWithContents("nested\n", "note.txt");
  inner->addRegularFileWithContents("", "empty");
  auto deeper = FileWrapper::directoryWithFileWrappers();
  // The full path is 16 + 41 + 94 = 151 bytes. It still fits a ustar header when split at the last
  // slash, as 56 bytes of prefix and 94 of name.
  deeper->addRegularFileWithContents("deep", std::string(90, 'n') + ".txt");  // path over 100 bytes
  // addFileWrapper takes no name, so the wrapper has to carry one before it is added.
  deeper->setPreferredFilename(std::string(40, 'd'));
  inner->addFileWrapper(deeper);
  inner->setPreferredFilename("Pictures folder");
  auto doc = FileWrapper::directoryWithFileWrappers();
  doc->addRegularFileWithContents("{\\rtf1 Hello}", "index.rtf");
  std::string binary;
  // Since 7 is odd, every 256 bytes run through all byte values, NUL and newline included. The
  // length is no multiple of 512: the last block holds 368 bytes and needs 144 of padding.
  for (int i = 0; i < 70000; ++i) binary.push_back(static_cast<char>(i * 7 % 256));
  doc->addRegularFileWithContents(binary, "picture.tiff");
  doc->addFileWrapper(inner);
  return doc;
}

TEST(TarArchive, WhatWeWriteGnuTarUnpacksToTheSameFiles) {
  const std::string dir = test::TestHome::installFreshHome();
  auto doc = sampleDocument();
  std::string archive, error;
  ASSERT_TRUE(TarArchive::archiveWithFileWrapper(*doc, archive, &error)) << error;
  EXPECT_EQ(archive.size() % TarArchive::kRecordSize, 0u);
  { std::ofstream(dir + "/doc.tar.Z", std::ios::binary) << CompressCodec::compress(archive); }
  mkdir((dir + "/out").c_str(), 0700);
  // The folder is passed as $0 and not pasted into the script, so the shell does not parse its
  // characters. The status is that of tar, the last command of the pipe.
  auto r = test::runProgram("/bin/sh", {"-c", "uncompress -c \"$0/doc.tar.Z\" | tar -xf - -C \"$0/out\"", dir});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // no warnings from tar either
  auto unpacked = FileWrapper::fileWrapperWithPath(dir + "/out", &error);
  ASSERT_TRUE(unpacked) << error;
  EXPECT_EQ(flat(*unpacked), flat(*doc));
}

TEST(TarArchive, ReadsWhatGnuTarWritesInEachFormat) {
  const std::string dir = test::TestHome::installFreshHome();
  auto doc = sampleDocument();
  ASSERT_TRUE(doc->writeToPath(dir + "/doc", false));
  // Names of 150 bytes need GNU's long-name entries or pax headers.
  std::string longName = std::string(150, 'L') + ".txt";
  // The unnamed stream is destroyed at the end of the statement, which closes the file before tar
  // reads it.
  std::ofstream(dir + "/doc/" + longName) << "long";
  // Read back from the disk and not taken from doc, so that the long-named file is included.
  auto expected = flat(*FileWrapper::fileWrapperWithPath(dir + "/doc"));
  for (const char* format : {"gnu", "ustar", "posix", "oldgnu"}) {
    SCOPED_TRACE(format);
    // The name is 154 bytes without a slash. A ustar header can split a path only at a slash, and
    // the part after it has 100 bytes.
    const bool longNameFits = std::strcmp(format, "ustar") != 0;
    // Under ustar tar complains about the long name and fails. Its message is thrown away, and the
    // pipe's status is that of compress, so the check below still passes. The -f makes compress
    // write its output even where it saves nothing.
    auto r = test::runProgram("/bin/sh", {"-c",
                                          std::string("cd \"$0/doc\" && tar --format=") + format +
                                              " -cf - . 2>/dev/null | compress -f -c > \"$0/doc.tar.Z\"",
                                          dir});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string tar, error;
    ASSERT_TRUE(CompressCodec::decompress(readFile(dir + "/doc.tar.Z"), tar, &error)) << error;
    std::vector<std::string> refused;
    auto read = TarArchive::fileWrapperWithArchiveData(tar, {}, &refused, &error);
    ASSERT_TRUE(read) << error;
    EXPECT_TRUE(refused.empty());
    auto got = flat(*read);
    if (longNameFits) {
      EXPECT_EQ(got, expected);
    } else {
      // ustar cannot hold the long name: tar leaves it out and says so.
      auto withoutLong = expected;
      withoutLong.erase(longName);
      EXPECT_EQ(got, withoutLong);
    }
  }
}

// A raw header block, for archives no tar program would write.
std::string header(const std::string& name, char type, const std::string& sizeField = "00000000000",
                   const std::string& link = "") {
  // Zeroed first, so fields not set below are empty and shorter names end in NUL. A name of 100
  // bytes fills its field with no NUL, and a longer one is cut.
  char h[512] = {};
  std::memcpy(h, name.data(), std::min<size_t>(name.size(), 100));
  std::memcpy(h + 100, "0000644", 7);
  std::memcpy(h + 108, "0000000", 7);
  std::memcpy(h + 116, "0000000", 7);
  // Copied as given, up to all 12 bytes of the field, so that a test can pass a binary or
  // malformed size.
  std::memcpy(h + 124, sizeField.data(), std::min<size_t>(sizeField.size(), 12));
  std::memcpy(h + 136, "00000000000", 11);
  h[156] = type;
  std::memcpy(h + 157, link.data(), std::min<size_t>(link.size(), 100));
  // Six bytes, to take in the literal's closing NUL, which belongs to the magic. The version after
  // it has none.
  std::memcpy(h + 257, "ustar", 6);
  std::memcpy(h + 263, "00", 2);
  // The checksum is defined with its own eight bytes counted as spaces, so this comes after the
  // other fields are filled and before the sum. The largest sum, 512 * 255, fits six octal digits.
  // The snprintf then writes those and a NUL, leaving the eighth byte a space.
  std::memset(h + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  snprintf(h + 148, 8, "%06o", sum);
  return std::string(h, 512);
}

// Builds a regular file entry, its contents padded with NULs to whole blocks: 4 bytes take one
// block, 512 also take one, and none take none, leaving the header alone.
std::string file(const std::string& name, const std::string& contents) {
  char size[16];
  snprintf(size, sizeof size, "%011o", static_cast<unsigned>(contents.size()));
  std::string data = contents;
  data.resize((contents.size() + 511) / 512 * 512, '\0');
  return header(name, '0', size) + data;
}

TEST(TarArchive, KeepsOnlyHarmlessFilesOfAHostileArchive) {
  const std::string dir = test::TestHome::installFreshHome();
  // A scratch file for the links to aim at.
  std::ofstream(dir + "/scratch") << "scratch";
  // Refused and acceptable entries are mixed, so a refusal must not end the read or lose what
  // follows. The 1024 zero bytes at the end are the two empty blocks that close a tar archive.
  std::string archive =
      file("../escape.txt", "out") + file("a/../../escape2.txt", "out") + file("/tmp/absolute.txt", "abs") +
      header("link", '2', "00000000000", dir + "/scratch") + header("hard", '1', "00000000000", dir + "/scratch") +
      header("tty", '3') + header("disk", '4') + header("fifo", '6') + file("./good/./kept.txt", "kept") +
      file("-rf", "dash") + file("bad\nname", "ctl") + header("folder/", '5') + std::string(1024, '\0');
  std::vector<std::string> refused;
  std::string error;
  auto read = TarArchive::fileWrapperWithArchiveData(archive, {}, &refused, &error);
  ASSERT_TRUE(read) << error;
  // No entry exists for "good/": it appears because kept.txt needs it, and the "." components
  // vanish. Names that are merely awkward are cleaned and kept, while those that lead out are
  // refused and not trimmed to their last part.
  std::map<std::string, std::string> expected{
      {"good/", ""}, {"good/kept.txt", "kept"}, {"_rf", "dash"}, {"badname", "ctl"}, {"folder/", ""}};
  EXPECT_EQ(flat(*read), expected);
  std::string all;
  // Joined into one text, so the checks do not depend on the order of the refusals.
  for (const auto& r : refused) all += r + "\n";
  for (const char* why : {"\"../escape.txt\" left out: a name that leads out of its folder",
                          "\"a/../../escape2.txt\" left out: a name that leads out of its folder",
                          "\"/tmp/absolute.txt\" left out: an absolute name", "\"link\" left out: a symbolic link",
                          "\"hard\" left out: a hard link", "\"tty\" left out: a device", "\"disk\" left out: a device",
                          "\"fifo\" left out: a FIFO"})
    EXPECT_NE(all.find(why), std::string::npos) << why << "\nin:\n" << all;

  // Written out, the files are the user's alone and nothing left the folder.
  ASSERT_TRUE(read->writeToPath(dir + "/doc", false, &error)) << error;
  struct stat st;
  ASSERT_EQ(lstat((dir + "/doc/good/kept.txt").c_str(), &st), 0);
  // The header says 0644, so 0600 shows that the mode does not come from the archive.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(lstat((dir + "/doc/good").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // Unlike stat, lstat does not follow links, so even a dangling link at this path would count as
  // present and fail the check.
  EXPECT_NE(lstat((dir + "/escape.txt").c_str(), &st), 0);
  EXPECT_NE(lstat((dir + "/doc/link").c_str(), &st), 0);
  EXPECT_EQ(readFile(dir + "/scratch"), "scratch");
}

TEST(TarArchive, ASymbolicLinkMadeByGnuTarIsLeftOut) {
  const std::string dir = test::TestHome::installFreshHome();
  std::ofstream(dir + "/scratch") << "scratch";
  mkdir((dir + "/doc").c_str(), 0700);
  std::ofstream(dir + "/doc/index.rtf") << "{\\rtf1 x}";
  ASSERT_EQ(symlink((dir + "/scratch").c_str(), (dir + "/doc/index.rtf.link").c_str()), 0);
  auto r = test::runProgram("/bin/sh", {"-c", "cd \"$0/doc\" && tar -cf \"$0/doc.tar\" .", dir});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> refused;
  std::string error;
  auto read = TarArchive::fileWrapperWithArchiveData(readFile(dir + "/doc.tar"), {}, &refused, &error);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(flat(*read), (std::map<std::string, std::string>{{"index.rtf", "{\\rtf1 x}"}}));
  ASSERT_EQ(refused.size(), 1u);
  // The message quotes the name as the archive holds it, with the "./" that tar adds when run on
  // ".", while the tree that was read has plain "index.rtf".
  EXPECT_EQ(refused[0], "\"./index.rtf.link\" left out: a symbolic link");
}

TEST(TarArchive, RefusesArchivesOverACapOrDamaged) {
  TarLimits small;
  // Each 2000-byte file fits under 3000 alone, but two make 4000. The path "a/b/c/d" has four
  // components against a depth of three.
  small.maximumTotalSize = 3000;
  small.maximumDepth = 3;
  const std::string big(2000, 'b');
  // Octal 120000000000 is 8^11 + 2 * 8^10 = 10737418240. The base-256 form holds the same number
  // as the bytes 02 80 00 00 00, with the top bit of the first byte marking the format; its string
  // needs an explicit length because of the NULs. The first cut leaves a header and 488 of 2000
  // bytes. In the second, the whole entry is 1024 bytes, so the 100 letters after it make a
  // partial header.
  struct Case {
    const char* name;
    std::string archive;
    TarLimits limits;
    const char* error;  // empty: reads, with the named entry refused
  } cases[] = {
      {"10 GB in octal", header("huge", '0', "120000000000"), {}, "\"huge\" in the tar archive is larger than"},
      {"10 GB in base-256",
       header("huge", '0', std::string("\x80\0\0\0\0\0\0\x02\x80\0\0\0", 12)),
       {},
       "\"huge\" in the tar archive is larger than"},
      {"a huge link", header("link", '2', "120000000000"), {}, "damaged size"},
      {"total over the cap", file("one", big) + file("two", big), small, "larger than 3000 bytes"},
      {"bad checksum",
       [] {
         // The checksum was computed for 'x', so changing the name afterwards leaves the sum two
         // short.
         auto h = file("x", "y");
         h[0] = 'z';
         return h;
       }(),
       {},
       "damaged tar header at byte 0"},
      {"bad size digits", header("x", '0', "12345678x"), {}, "damaged size"},
      {"cut inside the data", file("x", big).substr(0, 1000), {}, "ends inside an entry"},
      {"cut inside a header", file("x", "y").substr(0, 1024 + 100) + std::string(100, 'q'), {}, "ends inside a header"},
      {"too deep", file("a/b/c/d", "x"), small, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> refused;
    std::string error;
    auto read = TarArchive::fileWrapperWithArchiveData(c.archive, c.limits, &refused, &error);
    if (*c.error) {
      EXPECT_FALSE(read) << c.name;
      EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    } else {
      ASSERT_TRUE(read) << c.name << ": " << error;
      // The parents go with the refused entry: a leftover folder "a" would show up here.
      EXPECT_TRUE(read->fileWrappers().empty()) << c.name;
      EXPECT_EQ(refused.size(), 1u) << c.name;
    }
  }
}

// A tar stream of a million empty files, made as it is read, so the test
// holds none of it.
class EmptyFilesBomb : public std::streambuf {
 public:
  explicit EmptyFilesBomb(uint64_t files) : _files(files) {}
  uint64_t blocksMade() const { return _made; }

 protected:
  // Called when the last block is used up. Each call makes one header of size 0, so no data blocks
  // follow it.
  int_type underflow() override {
    if (_made >= _files) return traits_type::eof();
    // Kept in a member because setg stores pointers into it, which must stay valid until the
    // reader has used all 512 bytes.
    _block = header("f" + std::to_string(_made), '0');
    ++_made;
    setg(_block.data(), _block.data(), _block.data() + _block.size());
    return traits_type::to_int_type(_block[0]);
  }

 private:
  uint64_t _files;
  uint64_t _made = 0;
  std::string _block;
};

TEST(TarArchive, StopsAMillionEmptyFilesAtTheEntryCap) {
  EmptyFilesBomb bomb(1000000);
  std::istream in(&bomb);
  std::string error;
  auto read = TarArchive::fileWrapperWithArchive(in, {}, nullptr, &error);
  EXPECT_FALSE(read);
  EXPECT_EQ(error, "the tar archive holds more than 10000 entries");
  // An entry over the cap must be read to be noticed, which makes 10001 blocks; the bound leaves
  // room for one more.
  EXPECT_LE(bomb.blocksMade(), 10002u);  // it stopped reading at the cap
}

}  // namespace
}  // namespace mirabox
