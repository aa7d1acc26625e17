// NeXTmail: names from the subject, packing the composer's text (checked by
// unpacking it with uudecode, uncompress and GNU tar), showing documents
// those programs packed, and hostile or damaged documents shown safely.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "filters/FilterController.h"
#include "filters/NeXTmail.h"
#include "filters/RTFD.h"
#include "filters/TextAttachment.h"
#include "filters/TextView.h"
#include "foundation/TQException.h"
#include "foundation/TQString.h"
#include "message/SimpleBody.h"
#include "store/AttachmentRegistry.h"
#include "support/TestHome.h"

namespace mirabox {
namespace {

// The stream buffer is copied in binary, so NUL and 8-bit bytes come through unchanged. A file
// that cannot be opened reads as an empty string, with no error of its own; a caller notices only
// when it compares the contents.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The argument after the script becomes "$0" inside it, so scripts reach the directory as a quoted
// "$0" and blanks in the path do no harm. A non-zero exit is recorded without ending the test, so
// checks after it may fail as well.
std::string sh(const std::string& script, const std::string& dir) {
  auto r = test::runProgram("/bin/sh", {"-c", script, dir});
  EXPECT_EQ(r.status, 0) << script << ": " << r.err;
  return r.out;
}

// "Hello " then a file attachment.
AttributedString letterWithAttachment(const std::string& name, const std::string& contents) {
  AttributedString text("Hello from the composer ");
  auto wrapper = FileWrapper::regularFileWithContents(contents);
  // The preferred name is the one the file gets inside the packed document, which is how the tests
  // find it again after unpacking.
  wrapper->setPreferredFilename(name);
  text.appendAttributedString(
      AttributedString::attributedStringWithAttachment(std::make_shared<TextAttachment>(wrapper)));
  text.appendString("\n", {});
  return text;
}

// Declared early because the round-trip test below calls it before its definition.
std::string show(const std::shared_ptr<Message>& message, TextView& view);

// The body starts empty and is filled by packing. The subject matters most here, since the names
// of the tar file and the folder are built from it.
std::shared_ptr<Message> outgoing(const std::string& subject) {
  auto header = Header::headerWithString("From: me@localhost\nTo: you@localhost\nSubject: " + subject + "\n\n");
  return Message::messageWithHeaderBody(header, SimpleBody::bodyWithString(""));
}

TEST(NeXTmail, NamesComeFromTheSubjectMadeSafe) {
  // Characters outside the accepted set become one underscore per character, not per byte: the
  // two-byte u-umlaut and sharp s give "Gr__e", not four underscores. Names are cut at 20
  // characters, so "A_subject_well_over_" ends on the underscore for the blank. An empty subject
  // falls back to "NeXTmail".
  struct Case {
    std::string subject, name;
  } cases[] = {
      {"Hi: yo!", "Hi__yo_"},
      {"", "NeXTmail"},
      {"A subject well over twenty characters", "A_subject_well_over_"},
      {"../../etc/passwd", "______etc_passwd"},
      {"Gr\xC3\xBC\xC3\x9F"
       "e",
       "Gr__e"},
  };
  for (const auto& c : cases) EXPECT_EQ(NeXTmail::subjectName(c.subject), c.name) << c.subject;

  std::string tarfile, folder;
  std::string value = NeXTmail::nextAttachmentStringWithSubject("Hi: yo!", &tarfile, &folder);
  // The process id is part of the name, so the expected value has to be built at run time.
  const std::string expectedTar = tq::stringWithFormat(".tar.%d.Hi__yo_.attach", static_cast<int>(getpid()));
  EXPECT_EQ(tarfile, expectedTar);
  EXPECT_EQ(folder, "Hi__yo_.attach");
  EXPECT_EQ(value, expectedTar + ", 0, 1/1, 0, 0");
  EXPECT_EQ(NeXTmail::attachmentNameWithNextAttachment(value), "Hi__yo_.attach");

  // The reading side takes a name from a field the sender wrote. Directory parts are dropped, so
  // "../../../x.attach" leaves "x.attach", and a leading "-" becomes "_" so that no command can
  // take the name for an option. A comma alone is not enough: "short.name, 0" gives no name.
  struct Announced {
    std::string value;
    std::optional<std::string> folder;
  } announced[] = {
      {".tar.123.Notes.attach, 0, 1/1, 0, 0\n", "Notes.attach"},
      {".tar.1.../../../x.attach, 0, 1/1", "x.attach"},
      {".tar.1.-rf, 0", "_rf"},
      {"no commas", std::nullopt},
      {"short.name, 0", std::nullopt},
  };
  for (const auto& a : announced) EXPECT_EQ(NeXTmail::attachmentNameWithNextAttachment(a.value), a.folder) << a.value;
}

TEST(NeXTmail, PackedMailUnpacksWithTheRealPrograms) {
  const std::string dir = test::TestHome::installFreshHome();
  std::string picture;
  // 13 and 256 share no factor, so the values run through all 256 bytes before repeating, NUL and
  // 8-bit ones included.
  for (int i = 0; i < 5000; ++i) picture.push_back(static_cast<char>(i * 13 % 256));
  auto message = outgoing("Hi: yo!");
  // Both fields are planted so that the checks below prove packing removes them.
  message->header()->addOther("Next-Reference: Old.attach, , 1/1\n");
  message->header()->addOther("Content-Type: text/plain\n");
  NeXTmail::packMessage(*message, letterWithAttachment("picture.tiff", picture));

  const std::string tarfile = tq::stringWithFormat(".tar.%d.Hi__yo_.attach", static_cast<int>(getpid()));
  // The header hands back the value with its line end, unlike the string the naming function
  // returns.
  EXPECT_EQ(message->header()->nextAttachment(), tarfile + ", 0, 1/1, 0, 0\n");
  EXPECT_FALSE(message->header()->nextReference());
  EXPECT_FALSE(message->header()->stringForKey("Content-Type:"));
  const std::string body = *message->body()->stringValue();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(body.rfind("begin 644 " + tarfile + "\n", 0), 0u) << body.substr(0, 60);

  // What another NeXTmail reader does with it: uudecode, uncompress, untar.
  std::ofstream(dir + "/body.uu") << body;
  mkdir((dir + "/doc").c_str(), 0700);
  // The -o option overrides the name on the begin line and supplies the .Z suffix uncompress looks
  // for. tar -C needs the doc directory to exist already.
  sh("cd \"$0\" && uudecode -o mail.tar.Z body.uu && uncompress mail.tar.Z && tar -xf mail.tar -C doc", dir);
  EXPECT_EQ(readFile(dir + "/doc/picture.tiff"), picture);
  AttributedString back;
  ASSERT_TRUE(RTFD::readFromPath(dir + "/doc", back));
  EXPECT_NE(back.string().find("Hello from the composer"), std::string::npos);
  struct stat st;
  EXPECT_NE(stat((dir + "/doc/TXT.rtf").c_str(), &st), 0);  // the text is index.rtf
  EXPECT_EQ(stat((dir + "/doc/index.rtf").c_str(), &st), 0);
}

TEST(NeXTmail, WhatThePackerSendsIsShownAsItWasWritten) {
  test::TestHome::installFreshHome();
  // The literal is split after \x9F because the "e" that follows is a hex digit and would be read
  // as part of the escape.
  auto message = outgoing(
      "Gr\xC3\xBC\xC3\x9F"
      "e aus K\xC3\xB6ln");
  message->userInfo()[kRichTextKey] = true;
  // The value is made a std::string on purpose: std::any keeps the exact type, and a bare literal
  // would be stored as a const char*.
  message->userInfo()[kMessageFormatKey] = std::string("NeXTmail");
  TextView composer;
  composer.textStorage() = letterWithAttachment("plan.txt", "the plan\n");
  FilterController::filterOutgoingUsingMessageRepresentation(message, composer);
  const std::string wire = message->header()->description() + *message->body()->stringValue();
  // The loop variable is unsigned because, where char is signed, bytes from 0x80 up would be
  // negative and pass the comparison.
  for (unsigned char c : wire) ASSERT_LT(c, 0x80) << "8-bit text on the wire";
  EXPECT_EQ(message->header()->nextAttachment(),
            tq::stringWithFormat(".tar.%d.Gr__e_aus_K_ln.attach, 0, 1/1, 0, 0\n", static_cast<int>(getpid())));

  // Received and shown: the same text and the same file.
  auto received = Message::messageWithString(wire);
  received->userInfo()[kTopLevelMessageKey] = true;
  TextView view;
  EXPECT_NE(show(received, view).find("Hello from the composer"), std::string::npos);
  std::string attached;
  const auto& storage = view.textStorage();
  // An attachment is an attribute of a character, so the positions are tried one by one. Name and
  // contents are joined to let one comparison check both; with no attachment the string stays
  // empty and the check fails.
  for (uint64_t i = 0; i < storage.length(); ++i)
    if (auto a = storage.attributesAtIndex(i).attachment; a && a->fileWrapper())
      attached = a->fileWrapper()->preferredFilename() + ": " + a->fileWrapper()->regularFileContents();
  EXPECT_EQ(attached, "plan.txt: the plan\n");
  AttachmentRegistry::defaultRegistry().flushAttachments();
}

TEST(NeXTmail, AnAttachedFileNamedIndexRtfStopsDelivery) {
  auto message = outgoing("x");
  try {
    // The packer stores the letter's own text as index.rtf, so a user's file of that name would
    // collide with it.
    NeXTmail::packMessage(*message, letterWithAttachment("index.rtf", "{\\rtf1 mine}"));
    // FAIL records the failure and returns; it does not throw, so the handler below never sees it.
    FAIL() << "packed";
  } catch (const tq::TQException& e) {
    EXPECT_EQ(e.name(), "NSInternalInconsistencyException");
    EXPECT_EQ(e.reason(),
              "You are sending a file named index.rtf.  This will potentially cause other NeXTmail compatible "
              "mailers to incorrectly decode your e-mail message.  Please rename the included file.");
  }
  // The refusal must leave no Next-Attachment field behind on the message.
  EXPECT_FALSE(message->header()->nextAttachment());
}

TEST(NeXTmail, TheOutgoingFilterPacksOnlyRichNeXTmail) {
  struct Case {
    // The optionals keep an unset key apart from a false or different value. Packing needs rich
    // text set to true and the format "NeXTmail" together; a missing key counts as no.
    std::optional<bool> rich;
    std::optional<std::string> format;
    bool packed;
  } cases[] = {
      {true, "NeXTmail", true},          {false, "NeXTmail", false},  {true, "MIME", false},
      {std::nullopt, "NeXTmail", false}, {true, std::nullopt, false},
  };
  NeXTmail filter;
  for (const auto& c : cases) {
    auto message = outgoing("s");
    if (c.rich) message->userInfo()[kRichTextKey] = *c.rich;
    if (c.format) message->userInfo()[kMessageFormatKey] = *c.format;
    TextView view;
    view.setString("text\n");
    filter.filterOutgoingUsingMessageRepresentation(message, view);
    EXPECT_EQ(message->header()->nextAttachment().has_value(), c.packed) << c.format.value_or("-");
  }
}

std::shared_ptr<Message> incoming(const std::string& nextAttachment, const std::string& body) {
  auto header =
      Header::headerWithString("From: next@localhost\nSubject: Notes\nNext-Attachment: " + nextAttachment + "\n\n");
  return Message::messageWithHeaderBody(header, SimpleBody::bodyWithData(body));
}

std::string show(const std::shared_ptr<Message>& message, TextView& view) {
  // The view has to hold the raw body before the filters run: they replace it with the document,
  // or put a note above it when the document cannot be shown.
  view.setString(*message->body()->stringValue());
  FilterController::filterIncomingUsingMessageRepresentation(message, view);
  return view.string();
}

TEST(NeXTmail, ShowsADocumentTheRealProgramsPacked) {
  const std::string dir = test::TestHome::installFreshHome();
  mkdir((dir + "/Notes.attach").c_str(), 0700);
  // A document as a NeXT mail program sent it: index.rtf naming its file.
  std::ofstream(dir + "/Notes.attach/index.rtf")
      << "{\\rtf0\\ansi{\\fonttbl\\f0\\fswiss Helvetica;}\\f0 Minutes of the meeting\n"
         "{{\\NeXTGraphic agenda.txt \\width0 \\height0}\n\xac}\n}";
  std::ofstream(dir + "/Notes.attach/agenda.txt") << "1. budget\n";
  // Running tar inside the folder gives member names without a directory. compress -f writes the
  // .Z file even when nothing is saved, and the second uuencode argument is the name put on the
  // begin line.
  sh("cd \"$0/Notes.attach\" && tar -cf ../notes.tar index.rtf agenda.txt && cd .. && compress -f notes.tar && "
     "uuencode notes.tar.Z .tar.77.Notes.attach > notes.uu",
     dir);
  auto message = incoming(".tar.77.Notes.attach, 0, 1/1, 0, 0", readFile(dir + "/notes.uu"));
  TextView view;
  std::string text = show(message, view);
  EXPECT_NE(text.find("Minutes of the meeting"), std::string::npos) << text;
  // No begin line may remain, which shows the encoded body was replaced and not merely added to.
  EXPECT_EQ(text.find("begin "), std::string::npos);
  bool found = false;
  const auto& storage = view.textStorage();
  for (uint64_t i = 0; i < storage.length(); ++i) {
    auto a = storage.attributesAtIndex(i).attachment;
    if (a && a->fileWrapper() && a->fileWrapper()->regularFileContents() == "1. budget\n") found = true;
  }
  EXPECT_TRUE(found);
  // The document sits in the attachment registry, the file the user's alone.
  auto it = message->userInfo().find(kNeXTmailAttachmentPathKey);
  ASSERT_NE(it, message->userInfo().end());
  const std::string folder = std::any_cast<std::string>(it->second);
  EXPECT_EQ(folder.rfind(AttachmentRegistry::defaultRegistry().attachmentPath(), 0), 0u) << folder;
  struct stat st;
  ASSERT_EQ(stat((folder + "/agenda.txt").c_str(), &st), 0);
  // The mask drops the file type and keeps the permission bits along with setuid, setgid and
  // sticky, so the mode must be exactly read and write for the owner.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  AttachmentRegistry::defaultRegistry().flushAttachments();
}

TEST(NeXTmail, HostileOrDamagedDocumentsAreShownSafely) {
  const std::string dir = test::TestHome::installFreshHome();
  std::ofstream(dir + "/scratch") << "scratch";
  mkdir((dir + "/doc").c_str(), 0700);
  std::ofstream(dir + "/doc/index.rtf") << "{\\rtf1 Safe text}";
  ASSERT_EQ(symlink((dir + "/scratch").c_str(), (dir + "/doc/link").c_str()), 0);
  // GNU tar keeps "../" names only when told to; -P writes them as given.
  std::ofstream(dir + "/escape") << "escaped";
  sh("cd \"$0/doc\" && tar -cPf ../hostile.tar index.rtf link ../escape && cd .. && compress -f hostile.tar && "
     "uuencode hostile.tar.Z .tar.1.Bad.attach > hostile.uu",
     dir);
  auto message = incoming(".tar.1.Bad.attach, 0, 1/1, 0, 0", readFile(dir + "/hostile.uu"));
  TextView view;
  // The unwanted members are left out one by one; the document's text is still shown.
  EXPECT_NE(show(message, view).find("Safe text"), std::string::npos);
  const std::string folder = std::any_cast<std::string>(message->userInfo()[kNeXTmailAttachmentPathKey]);
  struct stat st;
  // lstat looks at the link itself. stat would follow it, and a link with a missing target would
  // pass for no link at all.
  EXPECT_NE(lstat((folder + "/link").c_str(), &st), 0);
  // This is where the "../escape" member would land if its name were used as given.
  EXPECT_NE(lstat((folder + "/../escape").c_str(), &st), 0);
  EXPECT_EQ(readFile(dir + "/scratch"), "scratch");
  AttachmentRegistry::defaultRegistry().flushAttachments();

  // Damaged: a note says why, and the body as it came stays below it.
  struct Case {
    const char* name;
    std::string value, body, reason;
  } cases[] = {
      {"no uuencoded part", ".tar.1.A.attach, 0", "just text\n", "the body holds no uuencoded document"},
      {"not compress data", ".tar.1.A.attach, 0", "begin 644 x\n#86)C\n`\nend\n", "ends inside a header"},
      {"malformed field", "garbage", "text\n", "its Next-Attachment line is malformed"},
  };
  for (const auto& c : cases) {
    TextView v;
    std::string text = show(incoming(c.value, c.body), v);
    // The note must come first in the view, and the unchanged body is then looked for in the same
    // text.
    EXPECT_EQ(text.rfind("[This NeXTmail document cannot be shown: ", 0), 0u) << c.name << ": " << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << c.name << ": " << text;
    EXPECT_NE(text.find(c.body), std::string::npos) << c.name;
  }
}

TEST(NeXTmail, AReferenceArrivingWithMailIsRemovedAtFetch) {
  auto message = incoming(".tar.1.A.attach, 0", "body\n");
  message->header()->addOther("Next-Reference: Other.attach, , 1/1\n");
  NeXTmail filter;
  auto kept = filter.filterIncomingMessageSourceDestination(message, nullptr, nullptr);
  // Pointers are compared: the filter changes the message in place and returns that same object.
  ASSERT_EQ(kept, message);
  EXPECT_FALSE(kept->header()->nextReference());
  // Next-Attachment has to survive the fetch, because showing the document later depends on it.
  EXPECT_TRUE(kept->header()->nextAttachment());
  EXPECT_EQ(*kept->body()->stringValue(), "body\n");
}

}  // namespace
}  // namespace mirabox
