// The header in the displayed text: which fields, in which order, where and
// in which font.
#include <gtest/gtest.h>

#include <fstream>

#include "filters/HeaderDetail.h"
#include "filters/TextView.h"
#include "foundation/FileManager.h"
#include "foundation/TQUserDefaults.h"
#include "support/TestHome.h"

namespace mirabox {
namespace {

// The fields stand in another order than the built-in display order, so a result in message order
// cannot pass for the built-in one. The folded Received line and the encoded Subject exercise
// unfolding and decoding.
const char kMessage[] =
    "Received: from relay.localhost\n\tby mx.localhost; Mon, 28 Dec 2026 10:00:00 +0000\n"
    "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\n"
    "Date: Mon, 28 Dec 2026 10:00:00 +0000\n"
    "To: reader@localhost\n"
    "X-Spam: no\n"
    "From: Writer <writer@localhost>\n"
    "\nBody text";

class HeaderDetailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::TestHome::installFreshHome();
    tq::FileManager::resetResourceDirectory();
    // The directives are process-wide state. They are reset here, again in TearDown, and after
    // each rewrite of the directives file, so that the next lookup starts from the file as it then
    // is.
    HeaderDetail::resetDirectives();
  }
  void TearDown() override { HeaderDetail::resetDirectives(); }
  std::vector<std::string> lines(bool full = false) {
    std::vector<std::string> out;
    for (const auto& [name, line] : HeaderDetail::shownFields(*Message::messageWithString(kMessage)->header(), full))
      out.push_back(line);
    return out;
  }
};

TEST_F(HeaderDetailTest, TheDirectivesChooseTheFieldsAndTheirOrder) {
  using V = std::vector<std::string>;
  // Built in: the usual five, in their order, decoded.
  EXPECT_EQ(lines(),
            (V{"From: Writer <writer@localhost>", "To: reader@localhost", "Date: Mon, 28 Dec 2026 10:00:00 +0000",
               "Subject: Gr\xC3\xBC\xC3\x9F"
               "e"}));
  // Full header: every field as it comes, a folded one on one line.
  EXPECT_EQ(lines(true).size(), 6u);
  // The fold in the message, a line feed and a tab, comes out as one blank.
  EXPECT_EQ(lines(true)[0], "Received: from relay.localhost by mx.localhost; Mon, 28 Dec 2026 10:00:00 +0000");

  // The user's copy wins: a list of fields to hide.
  const std::string dir = tq::FileManager::resourceDirectory();
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // directives are read again. The key "x-spam:" hides the field X-Spam, so names match whatever
  // their case. The four fields left keep the message's order.
  std::ofstream(dir + "/HeaderDetail.directives") << "{ \"Received:\" = \"Received:  \"; \"x-spam:\" = \"x-spam:\"; }";
  HeaderDetail::resetDirectives();
  EXPECT_EQ(lines(),
            (V{"Subject: Gr\xC3\xBC\xC3\x9F"
               "e",
               "Date: Mon, 28 Dec 2026 10:00:00 +0000", "To: reader@localhost", "From: Writer <writer@localhost>"}));
  // ... or its own order.
  std::ofstream(dir + "/HeaderDetail.directives") << "{ ShownHeaders = (Subject, \"from:\", Nonexistent); }";
  // ShownHeaders takes names with or without the colon and in either case. A name the message
  // lacks adds no line.
  HeaderDetail::resetDirectives();
  EXPECT_EQ(lines(), (V{"Subject: Gr\xC3\xBC\xC3\x9F"
                        "e",
                        "From: Writer <writer@localhost>"}));
}

// The body has to be in the view before the filter runs, because the filter adds the header around
// the text it finds there.
std::unique_ptr<TextView> shown(const std::shared_ptr<Message>& message, const std::string& body) {
  auto view = std::make_unique<TextView>();
  view->setString(body);
  HeaderDetail filter;
  filter.filterIncomingUsingMessageRepresentation(message, *view);
  return view;
}

TEST_F(HeaderDetailTest, TheHeaderGoesAboveOrBelowInTheHeaderFont) {
  auto& d = tq::TQUserDefaults::standardUserDefaults();
  d.setObject(tq::PlistValue("Courier 14.0"), "HeaderFont");
  auto message = Message::messageWithString(kMessage);
  auto view = shown(message, "Body text");
  const std::string header =
      "From: Writer <writer@localhost>\nTo: reader@localhost\nDate: Mon, 28 Dec 2026 10:00:00 +0000\n"
      "Subject: Gr\xC3\xBC\xC3\x9F"
      "e\n";
  EXPECT_EQ(view->string(), header + "\nBody text");
  const auto& storage = view->textStorage();
  // "From: " fills indexes 0 to 5, so index 6 is the W of the value.
  EXPECT_EQ(storage.attributesAtIndex(0).effectiveFont(), Font("Courier", 14.0, Font::Bold));  // "From:"
  EXPECT_EQ(storage.attributesAtIndex(6).effectiveFont(), Font("Courier", 14.0));              // its value
  EXPECT_FALSE(storage.attributesAtIndex(0).underlineStyle);
  TextView plain;
  plain.setString("x");
  // size() counts bytes, the index counts characters. The two accented letters of the Subject take
  // two bytes each, so the body starts at size() - 1 and this index falls on the y of "Body".
  EXPECT_EQ(storage.attributesAtIndex(header.size() + 2), plain.textStorage().attributesAtIndex(0));  // the body's own

  // Below, after a body without a final line feed: two line feeds between.
  d.setObject(tq::PlistValue("NO"), "HeaderDetailPlaceHeaderAbove");
  d.setObject(tq::PlistValue("NO"), "HeaderDetailBold");
  d.setObject(tq::PlistValue("YES"), "HeaderDetailUnderlined");
  view = shown(message, "Body text");
  EXPECT_EQ(view->string(), "Body text\n\n" + header.substr(0, header.size() - 1));
  // "Body text" has 9 characters and two line feeds follow, so the header starts at index 11.
  EXPECT_EQ(view->textStorage().attributesAtIndex(11).underlineStyle, std::optional<int>(1));
  EXPECT_EQ(view->textStorage().attributesAtIndex(11).effectiveFont(), Font("Courier", 14.0));
  // A body that already ends in a line feed gets just one more, so the gap is the same as above.
  EXPECT_EQ(shown(message, "Body\n")->string(), "Body\n\n" + header.substr(0, header.size() - 1));

  // A body shown without its header: nothing is added.
  message->userInfo()[kIncludeHeaderKey] = false;
  EXPECT_EQ(shown(message, "Body text")->string(), "Body text");
}

}  // namespace
}  // namespace mirabox
