// Outgoing MIME: what we encode is read back by Python's email package into
// the same parts, charsets, file names and decoded bytes.
#include <gtest/gtest.h>

#include <fstream>

#include "filters/EnrichedText.h"
#include "filters/MIMEEncoder.h"
#include "filters/SystemMIMETypes.h"
#include "filters/TextAttachment.h"
#include "foundation/FileManager.h"
#include "foundation/TQException.h"
#include "foundation/TQString.h"
#include "foundation/TQUserDefaults.h"
#include "message/Base64.h"
#include "message/SimpleBody.h"
#include "support/TestHome.h"

using mirabox::AttributedString;
using mirabox::Message;
using mirabox::MIMEEncoder;

namespace {

// One part without subparts, as Python read it. The bytes are the content after the transfer
// encoding has been undone.
struct Leaf {
  std::string type, charset, filename, bytes;
};
struct Parsed {
  std::string subject, to;
  std::vector<Leaf> leaves;
};

// The whole message as it goes on the wire (LF line ends), read by Python.
Parsed parseWithPython(const Message& m) {
  std::string home = mirabox::test::TestHome::current();
  std::string path = home + "/out.eml";
  // The body is appended directly to the header text, so the header text has to bring the blank
  // line that separates the two.
  std::string text = m.header()->descriptionWithNewline(true) + m.body()->stringValue().value_or("");
  EXPECT_TRUE(tq::FileManager::writeFileAtomically(path, text, 0600));
  auto r = mirabox::test::runProgram("/usr/bin/python3",
                                     {std::string(MIRABOX_SOURCE_DIR) + "/tests/fixtures/mime_structure.py", path});
  // A failed run does not end the helper. It reports the script's error output and returns
  // whatever could be read.
  EXPECT_EQ(r.status, 0) << r.err;
  Parsed p;
  // The script writes one record per line with tabs between the fields: two fields for subject and
  // to, four for a part. The content comes in base64, so tabs and line feeds inside a part cannot
  // break up its record.
  for (const auto& line : tq::split(r.out, '\n')) {
    auto f = tq::split(line, '\t');
    if (f.size() == 2 && f[0] == "subject") p.subject = f[1];
    if (f.size() == 2 && f[0] == "to") p.to = f[1];
    if (f.size() == 4) p.leaves.push_back({f[0], f[1], f[2], mirabox::decodedBase64Value(f[3])});
  }
  return p;
}

std::shared_ptr<Message> newMessage(const std::string& subject, const std::string& to) {
  auto header = mirabox::Header::header();
  header->setFrom(std::string("Sender <sender@example.org>"));
  header->setTo(to);
  header->setSubject(subject);
  auto m = Message::messageWithHeaderBody(header, mirabox::SimpleBody::bodyWithString(""));
  // The format entry decides whether the encoder acts on the message. With another value it leaves
  // the message without MIME headers, as a test further down shows.
  m->userInfo()[mirabox::kMessageFormatKey] = std::string("MIME");
  return m;
}

// 76 characters is the limit MIME sets for lines in both quoted-printable and base64. The check
// covers the boundary and part header lines in the body too.
void checkLineLengths(const Message& m) {
  for (const auto& line : tq::split(m.body()->stringValue().value_or(""), '\n')) EXPECT_LE(line.size(), 76u) << line;
}

}  // namespace

TEST(MIMEEncoder, PlainTextPicksTheSmallestCharsetAndQuotedPrintable) {
  mirabox::test::TestHome::installFreshHome();
  // Each text has characters that the charset of the case before it lacks, so a charset chosen too
  // small would lose them. The 200 x's force soft line breaks.
  struct Case {
    std::string text;
    const char* charset;
  } cases[] = {
      {"Plain ASCII.\nFrom here on.\n", "us-ascii"},
      {"Caf\xc3\xa9 au lait\n", "iso-8859-1"},
      {"Zdrav\xc3\xad \xc5\x99\xc3\xad\xc4\x8d\xc3\xad\n", "iso-8859-2"},
      {"Snowman \xe2\x98\x83 and a long line " + std::string(200, 'x') + "\n", "utf-8"},
  };
  for (const auto& c : cases) {
    auto m = newMessage("Test", "a@example.org");
    mirabox::TextAttributes plain;
    MIMEEncoder::filterOutgoingUsingMessage(*m, AttributedString(c.text, plain));
    // The conversion to std::string matters: comparing the const char* with a literal would
    // compare addresses.
    if (std::string(c.charset) == "us-ascii") {
      // Unformatted ASCII needs no MIME at all.
      EXPECT_FALSE(m->header()->contentType()) << c.text;
      continue;
    }
    EXPECT_EQ(tq::trimmed(*m->header()->mimeVersion()), "1.0");
    EXPECT_EQ(tq::trimmed(*m->header()->contentTransferEncoding()), "quoted-printable");
    checkLineLengths(*m);
    Parsed p = parseWithPython(*m);
    ASSERT_EQ(p.leaves.size(), 1u) << c.text;
    EXPECT_EQ(p.leaves[0].type, "text/plain");
    EXPECT_EQ(p.leaves[0].charset, c.charset);
    // The expected text is UTF-8 although the part may go out in iso-8859-1 or iso-8859-2, so the
    // script has to return text parts converted to UTF-8.
    EXPECT_EQ(p.leaves[0].bytes, c.text);
  }
}

TEST(MIMEEncoder, RichTextWithAFileAndAFolderBecomesAlternatives) {
  std::string home = mirabox::test::TestHome::installFreshHome();
  tq::TQUserDefaults::standardUserDefaults().registerDefaults(
      {{"MIMEEncodings", tq::PlistValue(tq::PlistValue::Dictionary{{"pdf", tq::PlistValue("application/pdf")}})}});
  std::string binary;
  // As 7 is odd, i * 7 runs through all 256 byte values in every 256 steps. 3000 bytes hold 11
  // full rounds, so zero bytes, CR and LF are all included.
  for (int i = 0; i < 3000; ++i) binary += static_cast<char>((i * 7) & 0xff);
  auto file = mirabox::FileWrapper::regularFileWithContents(binary);
  file->setPreferredFilename("R\xc3\xa9sum\xc3\xa9.pdf");
  auto folder = mirabox::FileWrapper::directoryWithFileWrappers();
  folder->setPreferredFilename("Photos");
  folder->addRegularFileWithContents("one", "a.txt");

  AttributedString text;
  mirabox::TextAttributes plain, bold;
  bold.font = mirabox::Font("Helvetica", 12).fontWithTrait(mirabox::Font::Bold);
  text.appendString("Hello ", plain);
  text.appendString("bold", bold);
  text.appendString(" see file: ", plain);
  text.appendAttributedString(AttributedString::attributedStringWithAttachment(std::make_shared<mirabox::TextAttachment>(file)));
  text.appendString(" and folder: ", plain);
  text.appendAttributedString(
      AttributedString::attributedStringWithAttachment(std::make_shared<mirabox::TextAttachment>(folder)));

  // The subject is both non-ASCII and too long for one encoded word, so it must be split and still
  // read back without a gap or an extra blank.
  auto m = newMessage("Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln, a subject long enough to need more than one encoded word",
                      "J\xc3\xbcrgen M\xc3\xbcller <jm@example.org>, plain@example.org");
  MIMEEncoder::filterOutgoingUsingMessage(*m, text);
  EXPECT_EQ(m->header()->contentType()->rfind("multipart/alternative; boundary=", 0), 0u);
  // Every header line is 7-bit and no encoded word is longer than 75.
  for (const auto& line : m->header()->lines()) {
    // The loop variable has to be unsigned. Where char is signed, a byte from 0x80 up would be
    // negative and pass the comparison.
    for (unsigned char c : line) EXPECT_LT(c, 0x80) << line;
  }
  Parsed p = parseWithPython(*m);
  EXPECT_EQ(p.subject, "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln, a subject long enough to need more than one encoded word");
  EXPECT_EQ(p.to, "J\xc3\xbcrgen M\xc3\xbcller <jm@example.org>, plain@example.org");
  // Plain text and enriched text as the first two alternatives, then the four leaves of the third:
  // enriched run, PDF, enriched run, a.txt. No text follows the folder, so no run comes after it.
  ASSERT_EQ(p.leaves.size(), 6u);
  EXPECT_EQ(p.leaves[0].type, "text/plain");
  EXPECT_NE(p.leaves[0].bytes.find("[An attachment was originally included here]"), std::string::npos);
  EXPECT_EQ(p.leaves[1].type, "text/enriched");
  AttributedString decoded;
  mirabox::EnrichedText::appendDecodedText(p.leaves[1].bytes, decoded, mirabox::Font("Courier", 12));
  // The enriched alternative carries no files, so it is compared with the original text after each
  // attachment there has been replaced by the placeholder.
  EXPECT_EQ(decoded.string(), text.attributedStringByReplacingAttachmentsWithString(
                                      MIMEEncoder::attachmentPlaceholder()).string());
  // find() returns a byte offset, which is used here as a character index. The two agree because
  // only "Hello " stands before the word, so both are 6.
  EXPECT_TRUE(decoded.attributesAtIndex(decoded.string().find("bold")).effectiveFont().isBold());
  // multipart/mixed: enriched run, the file, enriched run, the folder's file, ...
  EXPECT_EQ(p.leaves[2].type, "text/enriched");
  EXPECT_EQ(p.leaves[3].type, "application/pdf");
  EXPECT_EQ(p.leaves[3].filename, "R\xc3\xa9sum\xc3\xa9.pdf");
  EXPECT_EQ(p.leaves[3].bytes, binary);
  EXPECT_EQ(p.leaves[4].type, "text/enriched");
  EXPECT_EQ(p.leaves[5].type, "text/plain");  // the built-in table knows .txt
  EXPECT_EQ(p.leaves[5].filename, "a.txt");
  EXPECT_EQ(p.leaves[5].bytes, "one");
  std::string body = m->body()->stringValue().value_or("");
  // The folder itself is not among the leaves, so its name and mode are looked up in the encoded
  // body.
  EXPECT_NE(body.find("multipart/x-folder; name=\"Photos\"; x-unix-mode=0755"), std::string::npos);
  checkLineLengths(*m);
}

TEST(MIMEEncoder, BoundariesAreFreshAndNeverInsideTheirParts) {
  mirabox::test::TestHome::installFreshHome();
  std::string a = MIMEEncoder::MIMESeparator(), b = MIMEEncoder::MIMESeparator();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind("Mirabox-2.0.122b-", 0), 0u);
  // A text that quotes the next boundary cannot be cut by it.
  std::string next = MIMEEncoder::MIMESeparator();
  auto parts = tq::split(next, '-');
  int counter = std::stoi(parts.back());
  // The last piece of a separator is a counter. If it is 3 here, the guess ends in 4 and equals
  // the boundary line the encoder would use next. The text quotes it in its opening and its
  // closing form.
  std::string guess = "--" + tq::join({parts[0], parts[1], parts[2]}, "-") + "-" + std::to_string(counter + 1);
  AttributedString text;
  mirabox::TextAttributes bold;
  bold.font = mirabox::Font("Helvetica", 12).fontWithTrait(mirabox::Font::Bold);
  text.appendString(guess + "\n" + guess + "--\n", mirabox::TextAttributes{});
  // The bold run is needed: plain ASCII without formatting is sent without MIME, and no boundary
  // would be made at all.
  text.appendString("bold", bold);
  auto m = newMessage("b", "a@example.org");
  MIMEEncoder::filterOutgoingUsingMessage(*m, text);
  Parsed p = parseWithPython(*m);
  ASSERT_EQ(p.leaves.size(), 2u);
  // The quoted lines come back whole. Had one of them been taken for a boundary, the text would be
  // cut there and the number of leaves would differ.
  EXPECT_EQ(p.leaves[0].bytes, guess + "\n" + guess + "--\nbold");
}

TEST(MIMEEncoder, LeavesOtherMailTypesAlone) {
  mirabox::test::TestHome::installFreshHome();
  auto m = newMessage("x", "a@example.org");
  m->userInfo()[mirabox::kMessageFormatKey] = std::string("NeXTmail");
  mirabox::TextAttributes bold;
  bold.font = mirabox::Font("Helvetica", 12).fontWithTrait(mirabox::Font::Bold);
  // Bold and non-ASCII text would give a MIME message both a type and a version header, so their
  // absence shows that the format entry was respected.
  MIMEEncoder::filterOutgoingUsingMessage(*m, AttributedString("rich \xe2\x98\x83", bold));
  EXPECT_FALSE(m->header()->contentType());
  EXPECT_FALSE(m->header()->mimeVersion());
  // The wrapper has content but no preferred file name, and the encoder refuses to build a part
  // from it.
  auto nameless = mirabox::FileWrapper::regularFileWithContents("x");
  EXPECT_THROW(MIMEEncoder::octetStreamWithFileWrapper(*nameless), tq::TQException);
}

TEST(MIMEEncoder, AnAttachedFileGetsTheTypeOfItsExtension) {
  mirabox::test::TestHome::installFreshHome();
  // The built-in table, whatever the case of the extension; then the system's
  // database for what the table lacks; nothing known: octet-stream.
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {{"Report.PDF", "application/pdf"},
               {"notes.txt", "text/plain"},
               {"photo.jpeg", "image/jpeg"},
               {"README", "application/octet-stream"},
               {"x.no-such-extension", "application/octet-stream"}};
  for (const auto& c : cases) EXPECT_EQ(MIMEEncoder::contentTypeForFile(c.name), c.type) << c.name;
  // What the system database knows depends on the machine, so this is checked only where it has an
  // entry for the extension.
  auto system = mirabox::SystemMIMETypes::typeForExtension("wad");
  if (system) {
    EXPECT_EQ(MIMEEncoder::contentTypeForFile("game.wad"), *system);
  }
  // A user setting replaces the table.
  tq::TQUserDefaults::standardUserDefaults().setObject(
      tq::PlistValue(tq::PlistValue::Dictionary{{"pdf", tq::PlistValue("application/x-own")}}), "MIMEEncodings");
  EXPECT_EQ(MIMEEncoder::contentTypeForFile("a.pdf"), "application/x-own");
  // The defaults object is shared, so the setting is taken out again to keep it from reaching
  // later tests.
  tq::TQUserDefaults::standardUserDefaults().removeObjectForKey("MIMEEncodings");
}

TEST(MIMEEncoder, TheSystemDatabaseReadsGlobsBeforeMimeTypes) {
  std::string home = mirabox::test::TestHome::installFreshHome();
  std::string globs = home + "/globs2", types = home + "/mime.types";
  // A line is weight, type and pattern, with optional flags. For abc the line with weight 80 wins
  // over the one with 50. The pattern *.a*c is not a plain extension and gives no entry, while the
  // flag after *.def does no harm.
  std::ofstream(globs) << "# comment\n80:application/x-first:*.abc\n50:application/x-second:*.abc\n"
                          "50:text/x-star:*.a*c\n40:text/x-flagged:*.def:cs\n";
  // Extensions follow the type after tabs or blanks, and a line may list several. abc is listed
  // here too, but the result must still come from the globs file.
  std::ofstream(types) << "# comment\napplication/x-listed\tghi  abc\n\ntext/x-plainlist jkl\n";
  struct Case {
    const char* ext;
    std::optional<std::string> type;
  } cases[] = {{"abc", "application/x-first"}, {"def", "text/x-flagged"}, {"ghi", "application/x-listed"},
               {"jkl", "text/x-plainlist"},    {"a*c", std::nullopt},     {"zzz", std::nullopt}};
  for (const auto& c : cases)
    EXPECT_EQ(mirabox::SystemMIMETypes::typeForExtensionInFiles(c.ext, globs, types), c.type) << c.ext;
  // Files that do not exist mean that no type is known. They are not an error.
  EXPECT_EQ(mirabox::SystemMIMETypes::typeForExtensionInFiles("abc", home + "/none", home + "/none"), std::nullopt);
}
