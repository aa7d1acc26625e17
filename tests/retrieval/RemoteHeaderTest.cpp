// The header of a server folder's message: fields looked up in the text as
// the server sent it answer exactly what a Header made of its lines
// answers (before and after the lines are made), the flags live beside the
// lines, and a copy carries them as Status lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message/Header.h"
#include "retrieval/RemoteHeader.h"

using mirabox::Header;
using mirabox::RemoteHeader;

TEST(RemoteHeader, FieldsLookedUpInPlaceAnswerWhatTheLinesAnswer) {
  struct Case {
    const char* what;
    std::string fields;
  };
  const std::vector<Case> cases = {
      {"CR LF lines", "From: a@example.org\r\nSubject: hello\r\nDate: Tue, 2 Jan 2024 08:30:00 +0000\r\n\r\n"},
      {"LF lines, no empty line", "Subject: plain\nFrom: b@example.org\n"},
      {"a folded subject", "Subject: one\r\n two\r\n\tthree\r\nFrom: c\r\n\r\n"},
      {"a repeated field", "To: x@example.org\r\nCc: y\r\nTo: z@example.org\r\n\r\n"},
      {"case and blanks", "SUBJECT:    spaced   \r\nfrom:x\r\n\r\n"},
      {"a blank continuation", "Subject: top\r\n \r\nFrom: d\r\n\r\n"},
      {"a last line without its end", "From: e\r\nSubject: cut"},
      {"an empty value", "Subject:\r\nFrom: f\r\n\r\n"},
      {"text after the empty line", "Subject: kept\r\n\r\nSubject: body\r\n"},
      {"a stray CR line ends them", "Subject: s\r\n\r\r\nFrom: g\r\n"},
      {"nothing", ""},
  };
  const std::vector<std::string> keys = {"Subject:", "From:", "To:", "Cc:", "Date:", "Reply-To:", "subject:"};
  for (const auto& c : cases) {
    auto reference = Header::headerWithArray(RemoteHeader::linesOfFields(c.fields));
    RemoteHeader header({}, 7, c.fields, 100, {});
    for (const auto& key : keys)
      EXPECT_EQ(header.substringForKey(key), reference->substringForKey(key)) << c.what << " / " << key;
    EXPECT_EQ(header.subject(), reference->subject()) << c.what;
    // Once the lines are made they answer, with the same result.
    EXPECT_EQ(header.lines(), reference->lines()) << c.what;
    for (const auto& key : keys)
      EXPECT_EQ(header.substringForKey(key), reference->substringForKey(key)) << c.what << " / " << key << " (lines)";
  }
}

TEST(RemoteHeader, FlagsLiveBesideTheLinesAndACopyCarriesThem) {
  RemoteHeader header({}, 3, "Subject: flagged\r\n\r\n", 42, {"\\Seen", "\\Flagged"});
  EXPECT_TRUE(header.isRead());
  EXPECT_FALSE(header.isDeleted());
  EXPECT_EQ(header.lines(), (std::vector<std::string>{"Subject: flagged\n"})) << "no Status line among them";
  header.applyFlagFromServer("\\DELETED", true);
  EXPECT_TRUE(header.isDeleted());
  header.setFlagsFromServer({});
  EXPECT_FALSE(header.isRead());
  EXPECT_FALSE(header.isDeleted());
  header.setRead(true);  // without a repository, here only
  auto copy = header.copy();
  EXPECT_TRUE(copy->isRead());
  EXPECT_FALSE(copy->isDeleted());
  EXPECT_EQ(copy->size(), 42u);
  EXPECT_TRUE(copy->status());
  EXPECT_EQ(*copy->subject(), "flagged\n");
}
