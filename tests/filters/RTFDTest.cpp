// RTFD documents and file wrappers on disk: round trips with attachments,
// confinement of names from outside, symbolic links, modes, atomic
// replacement and the RTFD data form.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "filters/RTFD.h"
#include "filters/RTFWriter.h"
#include "filters/TextView.h"
#include "foundation/FileManager.h"
#include "foundation/ProcessInfo.h"
#include "foundation/TQException.h"
#include "support/TestHome.h"

namespace mirabox {
namespace {

// Drives the RTFD reader and writer, the file wrappers below them and the text view above them
// against real directories. Each test starts in a new directory under a freshly installed home,
// builds wrappers or raw files there, passes them through the code under test, and then looks at
// the disk, the text read back, or both. The free helpers build attributes, attachments and named
// files; the members read, write and stat paths. Because the directory starts empty, whole
// listings can be compared, so a stray or renamed entry shows up as a failure.
class RTFDTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _dir = test::TestHome::installFreshHome() + "/rtfd";
    // A fatal failure in SetUp keeps the test body from running, so no test works in a directory
    // that could not be made.
    ASSERT_TRUE(tq::FileManager::createDirectoryWithPath(_dir));
  }
  std::string path(const std::string& name) const { return _dir + "/" + name; }
  // A failed read is recorded with its path but does not end the test; the caller gets s as it
  // then stands.
  static std::string read(const std::string& p) {
    std::string s;
    EXPECT_TRUE(tq::FileManager::readFile(p, s)) << p;
    return s;
  }
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the next line reads or renames it. Existing contents are truncated.
  static void write(const std::string& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
  // lstat looks at a link itself and not at its target. The mask strips the file type bits, so
  // 0100644 comes back as 0644.
  static mode_t modeOf(const std::string& p) {
    struct stat st;
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
  std::string _dir;
};

// Only the font is set. Tests compare whole attribute values after a round trip, so an attribute
// added by the reader would show.
TextAttributes helvetica() {
  TextAttributes a;
  a.font = Font("Helvetica", 12);
  return a;
}

std::shared_ptr<TextAttachment> attachment(std::shared_ptr<FileWrapper> w) {
  return std::make_shared<TextAttachment>(std::move(w));
}

// The name is only a preference: the writer may clean it or number it, as the first test shows
// with TXT.rtf.
std::shared_ptr<FileWrapper> file(const std::string& name, const std::string& contents, mode_t mode = 0644) {
  auto w = FileWrapper::regularFileWithContents(contents, mode);
  w->setPreferredFilename(name);
  return w;
}

TEST_F(RTFDTest, RoundTripWithFileAndFolderAttachments) {
  // The explicit length of 16 keeps the NUL and the byte after it, where a plain literal would
  // stop at the NUL. Mode 0755 is there to show that the execute bits are dropped on writing.
  auto report = attachment(file("report.pdf", std::string("%PDF-1.4 bytes\x00\xff", 16), 0755));
  auto folder = FileWrapper::directoryWithFileWrappers(
      {{"inner.txt", file("inner.txt", "inside")}, {"sub", FileWrapper::directoryWithFileWrappers()}}, 0700);
  folder->setPreferredFilename("Project");
  auto folderAttachment = attachment(folder);
  // The document keeps its own text under TXT.rtf, so this attachment has to give way and is
  // written as TXT-2.rtf.
  auto clash = attachment(file("TXT.rtf", "not the text"));
  auto hostile = attachment(file("../../evil.sh", "#!/bin/sh\n"));
  // With no file wrapper there is nothing to put on disk, so the writer leaves this one out of
  // both the folder and the text.
  auto button = attachment(nullptr);

  AttributedString text("See ", helvetica());
  text.appendAttributedString(AttributedString::attributedStringWithAttachment(report, helvetica()));
  text.appendString(" and\n", helvetica());
  text.appendAttributedString(AttributedString::attributedStringWithAttachment(folderAttachment, helvetica()));
  text.appendAttributedString(AttributedString::attributedStringWithAttachment(report, helvetica()));  // again
  text.appendAttributedString(AttributedString::attributedStringWithAttachment(clash, helvetica()));
  text.appendAttributedString(AttributedString::attributedStringWithAttachment(hostile, helvetica()));
  text.appendAttributedString(AttributedString::attributedStringWithAttachment(button, helvetica()));
  text.appendString(" end", helvetica());

  std::string doc = path("Letter.rtfd");
  std::string error;
  ASSERT_TRUE(RTFD::writeToPath(text, text.fullRange(), doc, false, &error)) << error;
  auto listing = tq::FileManager::directoryContents(doc);
  ASSERT_TRUE(listing);
  // Names are in byte order, capitals first and '-' before '.', so TXT-2.rtf precedes TXT.rtf. The
  // report was appended twice but gives one file, and ../../evil.sh is cut down to its last
  // component.
  EXPECT_EQ(*listing, (std::vector<std::string>{"Project", "TXT-2.rtf", "TXT.rtf", "evil.sh", "report.pdf"}));
  EXPECT_EQ(read(doc + "/report.pdf"), std::string("%PDF-1.4 bytes\x00\xff", 16));
  EXPECT_EQ(modeOf(doc + "/report.pdf"), 0644u);  // never an execute bit
  EXPECT_EQ(modeOf(doc + "/Project"), 0700u);
  EXPECT_EQ(read(doc + "/Project/inner.txt"), "inside");
  EXPECT_TRUE(tq::FileManager::fileExists(doc + "/Project/sub"));
  EXPECT_FALSE(tq::FileManager::fileExists(_dir + "/evil.sh"));
  EXPECT_EQ(read(doc + "/TXT-2.rtf"), "not the text");

  AttributedString back;
  ASSERT_TRUE(RTFD::readFromPath(doc, back, &error)) << error;
  std::string fffc = AttributedString::attachmentString();
  EXPECT_EQ(back.string(), "See " + fffc + " and\n" + fffc + fffc + fffc + fffc + " end");  // the button is gone
  // Indexes count characters, and an attachment is one character although it takes three bytes in
  // UTF-8. "See " fills 0 to 3, the report is at 4, " and" with its line feed fills 5 to 9, then
  // follow the folder at 10, the report again at 11, the clash at 12 and the hostile name at 13.
  auto wrapperAt = [&](uint64_t i) { return back.attributesAtIndex(i).attachment->fileWrapper(); };
  EXPECT_EQ(wrapperAt(4)->filename(), "report.pdf");
  EXPECT_EQ(wrapperAt(4)->regularFileContents(), std::string("%PDF-1.4 bytes\x00\xff", 16));
  EXPECT_EQ(wrapperAt(4), wrapperAt(11));  // one file for the attachment shown twice
  ASSERT_TRUE(wrapperAt(10)->isDirectory());
  EXPECT_EQ(wrapperAt(10)->fileWrapperNamed("inner.txt")->regularFileContents(), "inside");
  EXPECT_EQ(wrapperAt(12)->regularFileContents(), "not the text");
  EXPECT_EQ(wrapperAt(13)->filename(), "evil.sh");
  EXPECT_EQ(back.attributesAtIndex(0), helvetica());
  EXPECT_TRUE(back.containsFileWrappers());

  // Without leave to replace, an existing document stays as it was.
  AttributedString other("other", helvetica());
  EXPECT_FALSE(RTFD::writeToPath(other, other.fullRange(), doc, false, &error));
  EXPECT_TRUE(tq::FileManager::fileExists(doc + "/report.pdf"));
  ASSERT_TRUE(RTFD::writeToPath(other, other.fullRange(), doc, true, &error)) << error;
  // Replacing swaps the whole document: the attachments of the earlier text must not survive
  // beside the new TXT.rtf.
  EXPECT_EQ(*tq::FileManager::directoryContents(doc), (std::vector<std::string>{"TXT.rtf"}));
  EXPECT_EQ(*tq::FileManager::directoryContents(_dir), (std::vector<std::string>{"Letter.rtfd"}));  // no leftovers
}

TEST_F(RTFDTest, NamesInTheTextFindOnlyEntriesOfTheDocument) {
  write(path("secret"), "outside");
  std::string doc = path("Doc.rtfd");
  ASSERT_EQ(mkdir(doc.c_str(), 0700), 0);
  // Four placeholders name, in turn, a file in the parent directory, an absolute path, the
  // document's own text and an entry spelled in another case. Each group with the byte after it
  // yields one attachment character.
  write(doc + "/TXT.rtf",
        "{\\rtf1 {{\\NeXTGraphic ../secret \\width1}\xac}{{\\NeXTGraphic /etc/passwd \\width1}\xac}"
        "{{\\NeXTGraphic TXT.rtf \\width1}\xac}{{\\NeXTGraphic PIC.TIFF \\width1}\xac}}");
  write(doc + "/pic.tiff", "tiff");
  AttributedString text;
  std::string error;
  ASSERT_TRUE(RTFD::readFromPath(doc, text, &error)) << error;
  ASSERT_EQ(text.length(), 4u);
  // An unresolved name still leaves an attachment in the text, only without a wrapper, so the
  // reader of the text can see that something stood there.
  for (uint64_t i = 0; i < 3; ++i) EXPECT_FALSE(text.attributesAtIndex(i).attachment->fileWrapper()) << i;
  EXPECT_EQ(text.attributesAtIndex(3).attachment->fileWrapper()->regularFileContents(), "tiff");  // any case
}

TEST_F(RTFDTest, SymbolicLinksAreNeitherFollowedNorWrittenThrough) {
  std::string doc = path("Links.rtfd");
  ASSERT_EQ(mkdir(doc.c_str(), 0700), 0);
  write(path("target"), "private");
  write(doc + "/TXT.rtf", "{\\rtf1 x{{\\NeXTGraphic link \\width1}\xac}}");
  ASSERT_EQ(symlink(path("target").c_str(), (doc + "/link").c_str()), 0);
  // This link points at the directory that holds the document itself, so a reader that followed it
  // would come back to the same link without end.
  ASSERT_EQ(symlink(_dir.c_str(), (doc + "/dirlink").c_str()), 0);
  auto wrapper = FileWrapper::fileWrapperWithPath(doc);
  ASSERT_TRUE(wrapper);
  EXPECT_FALSE(wrapper->fileWrapperNamed("link"));
  EXPECT_FALSE(wrapper->fileWrapperNamed("dirlink"));
  AttributedString text;
  ASSERT_TRUE(RTFD::readFileWrapper(*wrapper, text));
  // The x is character 0 and the placeholder character 1. The link was left out of the wrapper, so
  // its name finds nothing.
  EXPECT_FALSE(text.attributesAtIndex(1).attachment->fileWrapper());

  // An entry that is a symbolic link is not opened through when writing.
  int dirfd = open(doc.c_str(), O_RDONLY | O_DIRECTORY);
  std::string error;
  // The entry is named relative to an open directory, and the existing link makes the write fail;
  // the target's contents are checked afterwards.
  EXPECT_FALSE(FileWrapper::regularFileWithContents("overwrite")->writeToDirectory(dirfd, "link", &error));
  close(dirfd);
  EXPECT_EQ(read(path("target")), "private");
}

TEST_F(RTFDTest, WrappersReadFromDiskLoadLazilyAndRefuseASwappedFile) {
  write(path("a.txt"), "first");
  auto w = FileWrapper::fileWrapperWithPath(path("a.txt"));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->fileSize(), 5u);
  EXPECT_EQ(w->filename(), "a.txt");
  EXPECT_EQ(w->permissions(), modeOf(path("a.txt")));
  EXPECT_EQ(w->regularFileContents(), "first");
  // Both files hold 5 bytes, so the size alone cannot tell them apart. The rename puts a different
  // file under the same path, which the wrapper has to notice.
  write(path("b.txt"), "other");
  ASSERT_EQ(rename(path("b.txt").c_str(), path("a.txt").c_str()), 0);
  std::string contents, error;
  // The contents were read successfully a moment ago, yet the wrapper must refuse now. This call
  // reports through its result and error, while regularFileContents has only its return value and
  // so throws.
  EXPECT_FALSE(w->readContents(contents, &error));
  EXPECT_NE(error.find("replaced"), std::string::npos) << error;
  EXPECT_THROW(w->regularFileContents(), tq::TQException);
  EXPECT_FALSE(FileWrapper::fileWrapperWithPath(path("missing"), &error));
  EXPECT_FALSE(error.empty());
}

TEST_F(RTFDTest, DirectoriesMakeNamesSafeAndUniqueIgnoringCase) {
  auto dir = FileWrapper::directoryWithFileWrappers();
  EXPECT_EQ(dir->addRegularFileWithContents("1", "Notes.txt"), "Notes.txt");
  // Clashes are judged without regard to case, and the number goes before the extension, which
  // keeps the caller's spelling.
  EXPECT_EQ(dir->addRegularFileWithContents("2", "notes.TXT"), "notes-2.TXT");
  // The path is reduced to Notes.txt, which is taken. Notes-2.txt equals notes-2.TXT when case is
  // ignored, so the count goes on to 3.
  EXPECT_EQ(dir->addRegularFileWithContents("3", "../Notes.txt"), "Notes-3.txt");
  EXPECT_EQ(dir->addRegularFileWithContents("4", ""), "Untitled");
  EXPECT_EQ(dir->addRegularFileWithContents("5", "\x01\x02"), "Untitled-2");
  EXPECT_EQ(dir->fileWrapperNamed("NOTES.txt")->regularFileContents(), "1");
  auto removed = dir->fileWrapperNamed("Untitled");
  EXPECT_TRUE(dir->removeFileWrapper(removed));
  // An empty key means that the wrapper is not in the directory.
  EXPECT_EQ(dir->keyForFileWrapper(removed), "");

  // Names handed in directly are made safe when written.
  auto tree = FileWrapper::directoryWithFileWrappers({{"../up", file("x", "x")}, {"ok", file("ok", "ok")}});
  std::string error;
  ASSERT_TRUE(tree->writeToPath(path("tree"), false, &error)) << error;
  EXPECT_EQ(*tq::FileManager::directoryContents(path("tree")), (std::vector<std::string>{"ok", "up"}));
}

TEST_F(RTFDTest, ReadsNeXTmailDocumentsAndRefusesOthers) {
  std::string doc = path("Mail.attach");
  ASSERT_EQ(mkdir(doc.c_str(), 0700), 0);
  write(doc + "/index.rtf", "{\\rtf1 from index}");
  AttributedString text;
  std::string error;
  ASSERT_TRUE(RTFD::readFromPath(doc, text, &error)) << error;
  EXPECT_EQ(text.string(), "from index");
  write(doc + "/TXT.rtf", "{\\rtf1 from TXT}");
  // With both files present TXT.rtf wins over index.rtf, and the text read replaces the earlier
  // text instead of being added to it.
  ASSERT_TRUE(RTFD::readFromPath(doc, text, &error));
  EXPECT_EQ(text.string(), "from TXT");

  std::string empty = path("Empty.rtfd");
  ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
  EXPECT_FALSE(RTFD::readFromPath(empty, text, &error));
  write(empty + "/TXT.rtf", "plain words");
  // The right file name is not enough: its contents must be RTF. Both failures leave the caller's
  // text as the last good read left it.
  EXPECT_FALSE(RTFD::readFromPath(empty, text, &error));
  EXPECT_EQ(text.string(), "from TXT");  // untouched
  write(path("single.rtf"), "{\\rtf1 single file}");
  ASSERT_TRUE(RTFD::readFromPath(path("single.rtf"), text, &error));
  EXPECT_EQ(text.string(), "single file");
}

TEST_F(RTFDTest, RTFDDataRoundTripAndMalformedData) {
  // The 8 bytes include CR, LF and 0x1a, which any treatment of the data as text would be likely
  // to change.
  auto pic = attachment(file("pic.png", std::string("\x89PNG\r\n\x1a\n", 8)));
  AttributedString text("before ", helvetica());
  text.appendAttributedString(AttributedString::attributedStringWithAttachment(pic, helvetica()));
  text.appendString(" after", helvetica());
  std::string data, error;
  ASSERT_TRUE(RTFD::dataFromRange(text, text.fullRange(), data, &error)) << error;
  AttributedString back;
  ASSERT_TRUE(RTFD::attributedStringWithData(data, back, &error)) << error;
  EXPECT_EQ(back.string(), text.string());
  EXPECT_EQ(back.attributesAtIndex(7).attachment->fileWrapper()->regularFileContents(),
            std::string("\x89PNG\r\n\x1a\n", 8));

  // Every cut of the data, and a few damaged forms, fail cleanly.
  for (size_t n = 0; n < data.size(); n += 7) {
    AttributedString t;
    // Starting from no bytes at all and going up by 7, n stays below the full size, so each piece
    // lacks at least one byte and must be refused.
    EXPECT_FALSE(RTFD::attributedStringWithData(std::string_view(data).substr(0, n), t, &error)) << n;
  }
  std::string damaged = data;
  // The opening line "MiraboxRTFD1" with its line feed takes bytes 0 to 12, so 13 is the first
  // byte after it, the place where the hand-built forms below have their D.
  damaged[13] = 'X';
  EXPECT_FALSE(RTFD::attributedStringWithData(damaged, back, &error));
  EXPECT_FALSE(RTFD::attributedStringWithData(data + "tail", back, &error));
  // Read with the low byte first, the last four bytes are a count of 2147483647, and nothing
  // follows them. Reserving room by such a count before checking the data would ask for far too
  // much memory.
  std::string hugeCount = "MiraboxRTFD1\nD\xff\xff\xff\xff" + std::string(8, '\0') + "\xff\xff\xff\x7f";
  EXPECT_FALSE(RTFD::attributedStringWithData(hugeCount, back, &error));
  std::string deep = "MiraboxRTFD1\n";
  // Each turn adds a D record with a count of 1 and the one-letter name a, so the next record lies
  // inside it, 100 levels deep. The strings need explicit lengths because they contain NUL bytes.
  for (int i = 0; i < 100; ++i)
    deep += std::string("D\xff\xff\xff\xff", 5) + std::string(8, '\0') + std::string("\x01\0\0\0", 4) +
            std::string("\x01\0\0\0a", 5);
  EXPECT_FALSE(RTFD::attributedStringWithData(deep, back, &error));
}

TEST_F(RTFDTest, TextViewReadsAndWritesRTFD) {
  auto view = TextView::temporaryTextView();
  EXPECT_TRUE(view->isRichText());
  EXPECT_TRUE(view->importsGraphics());
  EXPECT_EQ(view->font(), Font("Courier", 12));
  view->setString("Dear reader,\nsee attached.");
  EXPECT_EQ(view->textStorage().attributesAtIndex(3).font, Font("Courier", 12));
  auto att = attachment(file("notes.txt", "notes"));
  // A range of length 0 at the end inserts without replacing anything. The text is 26 characters
  // long, so the attachment becomes character 26.
  view->replaceCharactersInRangeWithAttributedString(
      TextRange{view->textStorage().length(), 0},
      AttributedString::attributedStringWithAttachment(att, view->typingAttributes()));
  std::string doc = path("View.rtfd"), error;
  ASSERT_TRUE(view->writeRTFDToFile(doc, &error)) << error;
  ASSERT_TRUE(view->writeRTFDToFile(doc, &error)) << error;  // replaces
  TextView other;
  ASSERT_TRUE(other.readRTFDFromFile(doc, &error)) << error;
  EXPECT_EQ(other.string(), view->string());
  EXPECT_EQ(other.textStorage().attributesAtIndex(26).attachment->fileWrapper()->regularFileContents(), "notes");
  EXPECT_FALSE(other.readRTFDFromFile(path("nothing"), &error));
  // A failed read must leave the view's text alone.
  EXPECT_EQ(other.string(), view->string());

  // RTFD data of a range replaces another range, attachments included.
  std::string data = view->RTFDFromRange(TextRange{13, 14});
  ASSERT_FALSE(data.empty());
  TextView target;
  target.setString("[]");
  ASSERT_TRUE(target.replaceCharactersInRangeWithRTFD(TextRange{1, 0}, data));
  EXPECT_EQ(target.string(), "[see attached." + AttributedString::attachmentString() + "]");
  EXPECT_TRUE(target.textStorage().containsFileWrappers());
  EXPECT_FALSE(target.replaceCharactersInRangeWithRTFD(TextRange{0, 0}, "garbage"));
  // The single character replaced is the opening bracket, and "Dear" takes its place directly
  // before "see".
  ASSERT_TRUE(target.replaceCharactersInRangeWithRTF(TextRange{0, 1}, view->RTFFromRange(TextRange{0, 4})));
  EXPECT_EQ(target.string().substr(0, 7), "Dearsee");
}

}  // namespace
}  // namespace mirabox
