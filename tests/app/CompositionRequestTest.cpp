// Requests from outside to write a message: mailto: URLs and the desktop
// program's --compose arguments, and the composer they open.
#include <gtest/gtest.h>

#include "app/Composer.h"
#include "app/CompositionRequest.h"
#include "app/ViewerFixture.h"
#include "foundation/FileManager.h"

using namespace mirabox;

namespace {

// Checks how outside requests are turned into a CompositionRequest and then into a composer. A
// mailto: URL or an argument list is parsed into plain fields first; composer() then fills a
// Composer from them, and only at that step are attachments read. Bad input makes the parser
// return nothing and give a reason, while an unreadable attachment is merely reported.
class CompositionRequestTest : public test::ViewerFixture {};

TEST_F(CompositionRequestTest, MailtoURLsGiveTheirFields) {
  // Scheme and field names match in any case, and "+" stays a plus sign. A "to" field is joined to
  // the path's addresses with a comma and a blank, while a repeated subject keeps its first value.
  // An encoded CR LF becomes one newline in the body, but two blanks in the subject.
  struct Case {
    const char* url;
    const char* to;
    const char* cc;
    const char* bcc;
    const char* subject;
    const char* body;
  } cases[] = {
      {"mailto:ann@example.org", "ann@example.org", "", "", "", ""},
      {"MAILTO:a@example.org,b@example.org?SUBJECT=Hi%20there&Cc=c@example.org&bcc=d@example.org&to=e@example.org"
       "&body=Line%201%0D%0ALine%202",
       "a@example.org,b@example.org, e@example.org", "c@example.org", "d@example.org", "Hi there", "Line 1\nLine 2"},
      {"mailto:?to=x@example.org&subject=1+1%3D2", "x@example.org", "", "", "1+1=2", ""},
      {"mailto:%22Ann%20S%22%20%3Cann@example.org%3E", "\"Ann S\" <ann@example.org>", "", "", "", ""},
      {"mailto:a@example.org?subject=Caf%C3%A9&body=%E2%82%AC", "a@example.org", "", "", "Caf\xc3\xa9", "\xe2\x82\xac"},
      // A header line end cannot start a field of its own; unknown fields are not taken.
      {"mailto:a@example.org?subject=x%0D%0ABcc:%20spy@example.org&X-Evil=1&In-Reply-To=%3Cm%3E", "a@example.org", "",
       "", "x  Bcc: spy@example.org", ""},
      {"mailto:a@example.org?subject=first&subject=second&&body=", "a@example.org", "", "", "first", ""},
  };
  for (const auto& c : cases) {
    std::string why;
    auto r = CompositionRequest::withMailtoURL(c.url, &why);
    ASSERT_TRUE(r) << c.url << ": " << why;
    EXPECT_EQ(r->to, c.to) << c.url;
    EXPECT_EQ(r->cc, c.cc) << c.url;
    EXPECT_EQ(r->bcc, c.bcc) << c.url;
    EXPECT_EQ(r->subject, c.subject) << c.url;
    EXPECT_EQ(r->body, c.body) << c.url;
  }
  // In turn: a foreign scheme, an escape cut short, an escape with digits that are not
  // hexadecimal, and a scheme that only resembles mailto.
  for (const char* bad : {"http://example.org", "mailto:a%2", "mailto:a?subject=%zz", "mail:a"}) {
    std::string why;
    EXPECT_FALSE(CompositionRequest::withMailtoURL(bad, &why)) << bad;
    EXPECT_FALSE(why.empty()) << bad;
  }
}

TEST_F(CompositionRequestTest, ComposeArgumentsAndTheComposerTheyOpen) {
  std::string body = _home + "/body.txt", a = _home + "/a.pdf", b = _home + "/b.txt";
  ASSERT_TRUE(tq::FileManager::writeFileAtomically(body, "Dear all,\r\nhello.\r\n", 0600));
  ASSERT_TRUE(tq::FileManager::writeFileAtomically(a, "%PDF", 0600));
  ASSERT_TRUE(tq::FileManager::writeFileAtomically(b, "notes", 0600));
  std::string why;
  // Options may come in any order. Repeated --to values are joined, and attachments keep their
  // given order. The missing file does not fail the parsing.
  auto r = CompositionRequest::withComposeArguments(
      {"--attach", a, "--to", "x@example.org", "--to", "y@example.org", "--subject", "Files", "--body-file", body,
       "--attach", b, "--bcc", "z@example.org", "--attach", _home + "/gone"},
      &why);
  ASSERT_TRUE(r) << why;
  EXPECT_EQ(r->to, "x@example.org, y@example.org");
  EXPECT_EQ(r->body, "Dear all,\nhello.\n");
  std::vector<std::string> unreadable;
  auto composer = r->composer(&unreadable);
  EXPECT_EQ(composer->to(), "x@example.org, y@example.org");
  EXPECT_EQ(composer->bcc(), "z@example.org");
  EXPECT_EQ(composer->subject(), "Files");
  EXPECT_EQ(composer->text(), "Dear all,\nhello.\n");
  // The two readable files are attached in order; the third is only listed in unreadable and does
  // not stop the composer from opening.
  ASSERT_EQ(composer->attachments().size(), 2u);
  EXPECT_EQ(Composer::nameOfAttachment(*composer->attachments()[0]), "a.pdf");
  EXPECT_EQ(Composer::nameOfAttachment(*composer->attachments()[1]), "b.txt");
  EXPECT_EQ(unreadable.size(), 1u);
  // Nothing is sent or asked: the composer is only opened.
  EXPECT_EQ(composer->deliveryState(), Composer::DeliveryState::Idle);
  // Closing a composer that was opened this way and left untouched therefore does not ask about a
  // draft.
  EXPECT_FALSE(composer->isEdited());
  // Only a subject: a header with only a Subject line (and the composer's own fields).
  auto onlySubject = CompositionRequest::withMailtoURL("mailto:?subject=Alone")->composer();
  EXPECT_EQ(onlySubject->to(), "");
  EXPECT_EQ(onlySubject->subject(), "Alone");
  // An option without its value, an unknown option and an unreadable body file each refuse the
  // whole request, unlike an unreadable attachment.
  for (auto bad :
       std::vector<std::vector<std::string>>{{"--to"}, {"--frobnicate", "x"}, {"--body-file", _home + "/none"}})
    EXPECT_FALSE(CompositionRequest::withComposeArguments(bad, &why)) << bad[0];
}

}  // namespace
