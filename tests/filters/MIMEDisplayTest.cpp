// Showing MIME messages through the display chain: inline text in its
// charset, the choice among alternatives, HTML-only mail, attachments and
// folders written safely through the attachment registry, enclosed
// messages, and what hostile structure does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "filters/FilterController.h"
#include "filters/MIME.h"
#include "filters/MIMEParser.h"
#include "filters/MessageTextAttachment.h"
#include "filters/TextView.h"
#include "foundation/FileManager.h"
#include "foundation/TQLogCenter.h"
#include "foundation/TQString.h"
#include "message/Base64.h"
#include "message/Charset.h"
#include "message/SimpleBody.h"
#include "store/AttachmentRegistry.h"

namespace mirabox {
namespace {

// Keeps the text of each log record, so that a test can check for a warning by a part of its
// wording.
class Recorder : public tq::TQLogDestination {
 public:
  std::string className() const override { return "Recorder"; }
  void handleLog(const tq::TQLog& record) override { messages.push_back(record.message()); }
  bool contains(std::string_view text) const {
    for (const auto& m : messages)
      if (m.find(text) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> messages;
};

// What one showing produced. The message is kept so that a test can show the same object a second
// time, which is how reuse of attachment files is checked.
struct Shown {
  std::shared_ptr<Message> message;
  std::unique_ptr<TextView> view;
  std::string text;
  std::vector<std::shared_ptr<MessageTextAttachment>> attachments;
};

// The two views point into raw, and the body is copied into a string of its own. The bytes get no
// charset conversion here; that is left to the display code.
std::shared_ptr<Message> messageWithText(std::string_view raw) {
  std::string_view header, body;
  MIMEParser::splitHeaderBody(raw, &header, &body);
  return Message::messageWithHeaderBody(Header::headerWithString(header), SimpleBody::bodyWithData(std::string(body)));
}

// What the message list window does: the body as plain text, then the chain.
Shown show(const std::shared_ptr<Message>& message) {
  Shown shown;
  shown.message = message;
  shown.view = std::make_unique<TextView>();
  // The view starts out with the whole undecoded body. For a MIME message the chain has to replace
  // it, so leftover source text in a result means that a decoder did not clear it.
  shown.view->setString(Charset::fromUnlabeled(*message->body()->stringValue()));
  FilterController::filterIncomingUsingMessageRepresentation(message, *shown.view);
  const auto& storage = shown.view->textStorage();
  shown.text = storage.string();
  // Goes through the text character by character, so the attachments come out in reading order. A
  // character without an attachment gives a null pointer from the cast and is skipped.
  for (uint64_t i = 0; i < storage.length(); ++i)
    if (auto a = std::dynamic_pointer_cast<MessageTextAttachment>(storage.attributesAtIndex(i).attachment))
      shown.attachments.push_back(a);
  return shown;
}

Shown show(std::string_view raw) { return show(messageWithText(raw)); }

// No status is returned, so a failed read surfaces as a mismatch with the expected text, which is
// not empty in these tests.
std::string contentsOf(const std::string& path) {
  std::string s;
  tq::FileManager::readFile(path, s);
  return s;
}

class MIMEDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a log center and recorder of its own, so a warning logged by an earlier test
    // cannot satisfy contains().
    recorder = std::make_shared<Recorder>();
    auto center = std::make_shared<tq::TQLogCenter>();
    center->addDestination(recorder);
    tq::TQLogCenter::setDefaultCenter(center);
    directory = AttachmentRegistry::defaultRegistry().attachmentPath();
  }
  // The registry is shared by the whole process. Without the flush, a file left by one test would
  // occupy its name, and a later test could get a numbered name instead of the plain one it
  // expects.
  void TearDown() override { AttachmentRegistry::defaultRegistry().flushAttachments(); }

  std::shared_ptr<Recorder> recorder;
  std::string directory;
};

// The object replacement character, U+FFFC, which stands in the text where an attachment is. It is
// three bytes in this string but one character in the text storage.
const char kAttachment[] = "\xEF\xBF\xBC";

TEST_F(MIMEDisplay, PlainMailAndCharsets) {
  // No Content-Type: the text the caller put there stays.
  EXPECT_EQ(show("Subject: x\n\nplain \xE9 text\n").text, "plain \xC3\xA9 text\n");
  struct Case {
    const char* raw;
    const char* text;
  } cases[] = {
      {"Content-Type: text/plain; charset=ISO-8859-1\n\ncaf\xE9\n", "caf\xC3\xA9\n"},
      {"Content-Type: text/plain; charset=iso-8859-15\n\n\xA4\n", "\xE2\x82\xAC\n"},
      {"Content-Type: text/plain; charset=\"KOI8-R\"\nContent-Transfer-Encoding: base64\n\n8NLJ18XU\n",
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"Content-Type: text/plain\nContent-Transfer-Encoding: quoted-printable\n\n=E2=82=AC soft=\nbreak=0D=0A",
       "\xE2\x82\xAC softbreak\n"},
      // Unlabeled 8-bit text: UTF-8 when valid, else windows-1252.
      {"Content-Type: text/plain\n\n\x93quoted\x94\r\n", "\xE2\x80\x9Cquoted\xE2\x80\x9D\n"},
  };
  // In the quoted-printable case the "=" at the line end joins "soft" and "break", and the encoded
  // CR LF pair ends up as a single line feed.
  for (const auto& c : cases) EXPECT_EQ(show(c.raw).text, c.text) << c.raw;
}

TEST_F(MIMEDisplay, AlternativesPreferTheLastPartShownAsText) {
  // Each part's body names its position and its type, so the text shown tells which part was
  // chosen. The line feed before a boundary line belongs to the boundary, which is why the
  // expected texts have no line feed at the end.
  auto alternative = [](const std::string& a, const std::string& b) {
    return "Content-Type: multipart/alternative; boundary=\"alt\"\n\n--alt\nContent-Type: " + a + "\n\nfirst " + a +
           "\n--alt\nContent-Type: " + b + "\n\nsecond " + b + "\n--alt--\n";
  };
  // Plain text and HTML, in either order: the text part alone, no file.
  for (auto [a, b] : {std::pair<std::string, std::string>{"text/plain", "text/html"}, {"text/html", "text/plain"}}) {
    auto shown = show(alternative(a, b));
    // With text/html first and text/plain second, the expected text is "second text/plain": the
    // type decides here, not the position.
    EXPECT_EQ(shown.text, (a == "text/plain" ? "first " : "second ") + std::string("text/plain")) << a;
    EXPECT_TRUE(shown.attachments.empty());
  }
  // Two parts of unknown types: the first.
  auto unknown = show(alternative("application/x-one", "application/x-two"));
  // One attachment, not two: even when neither type can be shown as text, just one alternative is
  // used.
  ASSERT_EQ(unknown.attachments.size(), 1u);
  EXPECT_EQ(contentsOf(unknown.attachments[0]->fileWrapper()->path()), "first application/x-one");
  // text/enriched reads as text too, and is decoded as enriched text.
  EXPECT_EQ(show(alternative("text/plain", "text/enriched")).text, "second text/enriched");
  // In enriched text "<<" stands for a literal "<", so "<<x" reads as "<x".
  EXPECT_EQ(show("Content-Type: text/enriched\n\n<bold>big</bold> <<x\n").text,
            "big <x ");  // a lone line end is a blank
  // A decoder registered later replaces the built-in one.
  MIME::registerDecoder(
      "MIME", "decodeRichText:representation:",
      [](const std::shared_ptr<Message>&, TextView* view) {
        // Appends at the end of the text by replacing an empty range there. The replacement
        // decoder is not taken out again in this test, so the checks of the built-in enriched
        // decoder have to come before it.
        if (view) view->replaceCharactersInRangeWithString(TextRange{view->textStorage().length(), 0}, "RICH");
      },
      true);
  EXPECT_EQ(show(alternative("text/plain", "text/enriched")).text, "RICH");
}

TEST_F(MIMEDisplay, HTMLOnlyMailShowsItsTextAndKeepsTheHTML) {
  // Title, style and script must leave no trace in the text, the image is represented by its alt
  // text, and the list items have no closing tags.
  std::string html =
      "<html><head><title>T</title><style>p{}</style></head><body><p>Hello&nbsp;<b>there</b> &amp; "
      "&#8364;</p><script>alert(1)</script><img src=\"http://x/y.png\" alt=\"logo\"><ul><li>one<li>two</ul>"
      "</body></html>";
  auto shown =
      show("Content-Type: text/html; charset=utf-8\nContent-Transfer-Encoding: base64\n\n" + encodedBase64Value(html));
  EXPECT_EQ(shown.text,
            "Hello there & \xE2\x82\xAC\n\n[logo]\n\xE2\x80\xA2 one\n\xE2\x80\xA2 two\n" + std::string(kAttachment));
  ASSERT_EQ(shown.attachments.size(), 1u);
  const auto& wrapper = shown.attachments[0]->fileWrapper();
  // The part has no name, so one is generated and only its extension can be checked.
  EXPECT_TRUE(tq::hasSuffix(wrapper->preferredFilename(), ".html"));
  // The file holds the decoded HTML unchanged, including the script and style that the text leaves
  // out.
  EXPECT_EQ(contentsOf(wrapper->path()), html);
  // As an attachment it is only the file.
  auto attached = show("Content-Type: text/html\nContent-Disposition: attachment; filename=page.htm\n\n<p>x</p>");
  EXPECT_EQ(attached.text, kAttachment);
  // A name given by the sender keeps its own extension, here .htm and not .html.
  EXPECT_EQ(attached.attachments[0]->fileWrapper()->preferredFilename(), "page.htm");
}

TEST_F(MIMEDisplay, AttachmentsAreWrittenSafely) {
  // Four ways to name a file: a path in the name parameter, a percent-encoded filename*, an
  // encoded word inside a quoted filename, and no name at all. The line "intro" before the first
  // boundary is preamble and is not shown.
  std::string raw =
      "Content-Type: multipart/mixed; boundary=b\n\nintro\n"
      "--b\nContent-Type: text/plain\n\nHello\n"
      "--b\nContent-Type: application/octet-stream; name=\"../../escape.sh\"; x-unix-mode=4755\n"
      "Content-Transfer-Encoding: base64\n\nIyEvYmluL3NoCg==\n"
      "--b\nContent-Type: application/pdf\nContent-Disposition: attachment;\n"
      " filename*=UTF-8''r%C3%A9sum%C3%A9%2Epdf\n\n%PDF\n"
      "--b\nContent-Type: image/png\nContent-Disposition: attachment; filename=\"=?utf-8?q?Gr=C3=BC=C3=9Fe?=.png\"\n\n"
      "PNG\n"
      "--b\nContent-Type: application/zip\n\nPK\n"
      "--b--\n";
  auto shown = show(raw);
  ASSERT_EQ(shown.attachments.size(), 4u);
  EXPECT_EQ(shown.text,
            "Hello\n" + std::string(kAttachment) + " " + kAttachment + " " + kAttachment + " " + kAttachment);
  std::vector<std::string> names;
  for (const auto& a : shown.attachments) {
    const std::string& path = a->fileWrapper()->path();
    // The parent must be the attachment directory itself, so a path in the sender's name may
    // contribute neither a parent nor a subdirectory.
    EXPECT_EQ(tq::deletingLastPathComponent(path), directory) << path;
    struct stat st;
    // lstat does not follow a symbolic link, so a link at this path would fail the regular file
    // check even if it pointed to a regular file.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mask covers the set-id and sticky bits as well as the permissions. The first part asks
    // for 4755 and still gets 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << path;  // no execute, set-id or group bits from the sender
    names.push_back(tq::lastPathComponent(path));
    EXPECT_EQ(a->message()->header()->contentType().has_value(), true);
  }
  // From "../../escape.sh" only the last path component remains.
  EXPECT_EQ(names[0], "escape.sh");
  EXPECT_EQ(contentsOf(shown.attachments[0]->fileWrapper()->path()), "#!/bin/sh\n");
  EXPECT_EQ(names[1], "r\xC3\xA9sum\xC3\xA9.pdf");
  EXPECT_EQ(names[2],
            "Gr\xC3\xBC\xC3\x9F"
            "e.png");
  // No name: a generated one, and a warning saying so.
  EXPECT_NE(names[3].find('_'), std::string::npos);
  EXPECT_TRUE(recorder->contains("Message did not specify file name"));
  // Nothing landed outside the attachment directory.
  EXPECT_FALSE(
      tq::FileManager::fileExists(tq::appendPathComponent(tq::deletingLastPathComponent(directory), "escape.sh")));
}

TEST_F(MIMEDisplay, ShowingAgainReusesTheFiles) {
  std::string raw =
      "Message-ID: <same@x>\nContent-Type: multipart/mixed; boundary=b\n\n"
      "--b\nContent-Type: application/msword; name=report.doc\n\nfirst\n--b--\n";
  auto message = messageWithText(raw);
  auto first = show(message);
  ASSERT_EQ(first.attachments.size(), 1u);
  std::string path = first.attachments[0]->fileWrapper()->path();
  struct stat before, after;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  auto again = show(message);
  ASSERT_EQ(again.attachments.size(), 1u);
  EXPECT_EQ(again.attachments[0]->fileWrapper()->path(), path);
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  // The same inode shows that the existing file was used again. A new file renamed over the old
  // one would have the same path but another inode.
  EXPECT_EQ(before.st_ino, after.st_ino);
  // Another message that claims the same Message-ID gets a file of its own.
  std::string forged = raw;
  // Only the content changes. Message-ID and file name stay the same, so neither of them is enough
  // to identify a file for reuse.
  tq::replaceAll(forged, "first", "forged");
  auto other = show(forged);
  ASSERT_EQ(other.attachments.size(), 1u);
  // The number goes before the extension: report.doc is taken, so the second file becomes
  // report-1.doc.
  EXPECT_EQ(tq::lastPathComponent(other.attachments[0]->fileWrapper()->path()), "report-1.doc");
  EXPECT_EQ(contentsOf(path), "first");
  // The file came back as it was written; flushing empties the directory.
  AttachmentRegistry::defaultRegistry().flushAttachments();
  EXPECT_TRUE(tq::FileManager::directoryContents(directory)->empty());
  // The registry has handled this message before, but its file is gone. It has to write the file
  // again and may not just hand out the old path.
  auto rewritten = show(message);
  EXPECT_EQ(contentsOf(rewritten.attachments[0]->fileWrapper()->path()), "first");
}

TEST_F(MIMEDisplay, FoldersBecomeDirectories) {
  // Three folders inside each other. The outer name carries a path and asks for mode 0777, a file
  // in the second tries to climb out with "../main.c", and the innermost folder is named "..".
  std::string raw =
      "Content-Type: multipart/x-folder; boundary=f1; name=\"../../Project\"; x-unix-mode=0777\n\n"
      "--f1\nContent-Type: text/plain; name=readme.txt\n\nread me\n"
      "--f1\nContent-Type: multipart/x-folder; boundary=f2; name=src\n\n"
      "--f2\nContent-Type: application/octet-stream; name=../main.c\n\nint main;\n"
      "--f2\nContent-Type: multipart/x-folder; boundary=f3; name=..\n\n--f3\nContent-Type: text/plain; "
      "name=deep\n\nd\n--f3--\n"
      "--f2--\n"
      "--f1--\n";
  auto shown = show(raw);
  ASSERT_EQ(shown.attachments.size(), 1u);  // only the top-level folder has an icon
  std::string top = shown.attachments[0]->fileWrapper()->path();
  EXPECT_EQ(top, tq::appendPathComponent(directory, "Project"));
  struct stat st;
  ASSERT_EQ(lstat(top.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The requested mode 0777 is reduced to access for the owner alone.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(contentsOf(top + "/readme.txt"), "read me");
  EXPECT_EQ(contentsOf(top + "/src/main.c"), "int main;");
  auto inner = tq::FileManager::directoryContents(top + "/src");
  ASSERT_TRUE(inner);
  // If the name ".." were used as it stands, the innermost folder would not add an entry to src,
  // and deep would land in the folder above.
  EXPECT_EQ(inner->size(), 2u);  // main.c and the folder whose name was ".."
  EXPECT_TRUE(shown.attachments[0]->fileWrapper()->isDirectory());
  // Showing again reuses the folder.
  EXPECT_EQ(show(shown.message).attachments[0]->fileWrapper()->path(), top);
}

TEST_F(MIMEDisplay, EnclosedMessagesRunThroughTheWholeChain) {
  // The enclosed message is decoded by its own header: =FC and =DF become the right letters only
  // through the quoted-printable encoding and the iso-8859-1 charset named there.
  auto shown = show(
      "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nSee below.\n"
      "--b\nContent-Type: message/rfc822\n\n"
      "Subject: inner\nContent-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n\n"
      "Gr=FC=DFe\n--b--\n");
  std::string rule;
  for (int i = 0; i < 10; ++i) rule += "\xE2\x80\x94";
  // The enclosed message's own Subject (its only field of From, Date and
  // Subject) stands above its text.
  EXPECT_EQ(shown.text, "See below.\n" + rule +
                            "\n\nSubject: inner\n\nGr\xC3\xBC\xC3\x9F"
                            "e");
}

TEST_F(MIMEDisplay, HostileStructureIsContained) {
  // Nesting far deeper than anyone writes: decoded down to the limit, the
  // rest kept as a file.
  std::string deep;
  // Each level has its own boundary, n0 to n59, and none of them is closed, so decoding also has
  // to cope with parts that end where the data ends.
  for (int i = 0; i < 60; ++i)
    deep += "Content-Type: multipart/mixed; boundary=n" + std::to_string(i) + "\n\n--n" + std::to_string(i) + "\n";
  deep += "Content-Type: text/plain\n\nbottom\n";
  auto shown = show(deep);
  // All levels below the limit end up together in one file, not in one file per level.
  EXPECT_EQ(shown.attachments.size(), 1u);
  EXPECT_TRUE(recorder->contains("nested too deeply"));
  std::string enclosed;
  // Enclosed messages nest without any boundary, so the depth limit for multiparts alone would not
  // cover them. Here the test asks only that showing them does not throw.
  for (int i = 0; i < 60; ++i) enclosed += "Content-Type: message/rfc822\n\n";
  enclosed += "Content-Type: text/plain\n\nbottom\n";
  EXPECT_NO_THROW(show(enclosed));

  // A multipart without its separators is shown as text, with a warning.
  auto broken = show("Content-Type: multipart/mixed; boundary=zz\n\nno parts here\n");
  EXPECT_EQ(broken.text, "no parts here\n");
  EXPECT_TRUE(recorder->contains("did not contain proper multipart separators"));
}

TEST_F(MIMEDisplay, AttachmentBytesStreamToTheirFile) {
  // The fixed seed makes each run use the same bytes. There are 3 << 20 of them, 3145728, so zero
  // bytes and line ends occur among them and must survive.
  std::mt19937_64 rng(3);
  std::string bytes(3 << 20, '\0');
  for (auto& c : bytes) c = static_cast<char>(rng());
  // The closing boundary follows the encoded data directly, so that data has to end in a line feed
  // for the boundary to stand on a line of its own.
  auto shown = show(
      "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: image/jpeg; name=big.jpg\n"
      "Content-Transfer-Encoding: base64\n\n" +
      encodedBase64Value(bytes) + "--b--\n");
  ASSERT_EQ(shown.attachments.size(), 1u);
  EXPECT_EQ(shown.view->textStorage().length(), 1u);
  EXPECT_EQ(contentsOf(shown.attachments[0]->fileWrapper()->path()), bytes);
}

TEST_F(MIMEDisplay, AMalformedTableEntryIsLoggedByTheChain) {
  // The table is shared by the whole process. The test changes a copy and puts the original back,
  // or later showings would use the altered entries.
  auto directives = MIME::dynamicMIMEDirectives();
  auto broken = directives;
  // An entry is a pair of class and selector. With one element it fails the count check, and the
  // chain logs the exception instead of passing it on to the caller.
  broken["MIMEDecodings"].dictionary()["text/plain"] = tq::PlistValue(tq::PlistValue::Array{tq::PlistValue("MIME")});
  MIME::setDynamicMIMEDirectives(broken);
  auto shown = show("Content-Type: text/plain\n\nbody\n");
  MIME::setDynamicMIMEDirectives(directives);
  EXPECT_TRUE(recorder->contains("Received exception while filtering message"));
  EXPECT_TRUE(recorder->contains("[classAndSelector count] == 2"));
  // An entry that suppresses a type shows nothing for it.
  broken = directives;
  broken["MIMEDecodings"].dictionary()["text/plain"] =
      tq::PlistValue(tq::PlistValue::Array{tq::PlistValue("MIME"), tq::PlistValue("ignore")});
  MIME::setDynamicMIMEDirectives(broken);
  // show() has put the body into the view beforehand, so an empty text means that it was removed,
  // not merely left undecoded.
  EXPECT_EQ(show("Content-Type: text/plain\n\nbody\n").text, "");
  // An entry naming a decoder this program lacks still shows the part.
  broken = directives;
  broken["MIMEDecodings"].dictionary()["text/plain"] =
      tq::PlistValue(tq::PlistValue::Array{tq::PlistValue("MIME"), tq::PlistValue("decodeNoSuch:representation:")});
  MIME::setDynamicMIMEDirectives(broken);
  EXPECT_EQ(show("Content-Type: text/plain\n\nbody\n").text, "body\n");
  EXPECT_TRUE(recorder->contains("No decoder MIME decodeNoSuch:representation:"));
  MIME::setDynamicMIMEDirectives(directives);
}

}  // namespace
}  // namespace mirabox
