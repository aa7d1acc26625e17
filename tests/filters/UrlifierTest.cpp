// Links in displayed text: what is a link and where it ends.
#include <gtest/gtest.h>

#include "filters/TextView.h"
#include "filters/Urlifier.h"

namespace mirabox {
namespace {

// Runs the link finder over sample sentences, then the whole filter over a view. This helper
// returns the URLs in the order found and checks on the way that each range covers exactly the
// URL's own characters, since the filter's marks depend on ranges and not on the URL text. The
// filter test then reads the link attribute at the first and last characters of a link and just
// outside it.
std::vector<std::string> links(const std::string& text) {
  std::vector<std::string> out;
  // Widens byte by byte, which is right for ASCII only, so the samples must stay ASCII.
  std::u16string t(text.begin(), text.end());
  for (const auto& link : Urlifier::linksInText(t)) {
    EXPECT_EQ(t.substr(link.range.location, link.range.length), std::u16string(link.url.begin(), link.url.end()));
    out.push_back(link.url);
  }
  return out;
}

TEST(Urlifier, FindsLinksAndLeavesTheSentenceAroundThem) {
  using L = std::vector<std::string>;
  struct Case {
    const char* text;
    L found;
  } cases[] = {
      {"see http://example.org today", {"http://example.org"}},
      {"secure: https://example.org/a/b?c=d&e=f#top.", {"https://example.org/a/b?c=d&e=f#top"}},
      {"HTTPS://EXAMPLE.ORG/X", {"HTTPS://EXAMPLE.ORG/X"}},
      {"end of sentence http://example.org/page.", {"http://example.org/page"}},
      {"list http://a.org, http://b.org; http://c.org: done", {"http://a.org", "http://b.org", "http://c.org"}},
      {"really? http://a.org/q?!", {"http://a.org/q"}},
      {"(see http://example.org/x)", {"http://example.org/x"}},
      {"(see http://example.org/x).", {"http://example.org/x"}},
      {"http://en.wikipedia.org/wiki/Mail_(disambiguation)", {"http://en.wikipedia.org/wiki/Mail_(disambiguation)"}},
      {"(http://en.wikipedia.org/wiki/Mail_(x))", {"http://en.wikipedia.org/wiki/Mail_(x)"}},
      {"<http://example.org/angle>", {"http://example.org/angle"}},
      {"\"http://example.org/quoted\"", {"http://example.org/quoted"}},
      {"'http://example.org/single'", {"http://example.org/single"}},
      {"port http://localhost:8080/path", {"http://localhost:8080/path"}},
      {"write to mailto:someone@example.org.", {"mailto:someone@example.org"}},
      {"mailto:first.last+tag@example.org", {"mailto:first.last+tag@example.org"}},
      {"mailto:nobody", {}},
      {"mailto:@example.org", {}},
      {"ftp://example.org/file gopher://x telnet://y file:///etc/passwd javascript:alert(1)", {}},
      {"xhttp://example.org", {}},
      {"http:// nothing", {}},
      {"http://", {}},
      {"http://.", {}},
      {"two: http://a.org/1 and https://b.org/2", {"http://a.org/1", "https://b.org/2"}},
      {"no links at all", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(links(c.text), c.found) << c.text;

  // The scheme decides, in either case of letters; "a@b" is enough here.
  EXPECT_TRUE(Urlifier::isOpenableURL("https://x.org"));
  EXPECT_TRUE(Urlifier::isOpenableURL("MAILTO:a@b"));
  EXPECT_FALSE(Urlifier::isOpenableURL("file:///etc/passwd"));
  EXPECT_FALSE(Urlifier::isOpenableURL("javascript:alert(1)"));
}

TEST(Urlifier, MarksLinksOnlyInAMessageShownWhole) {
  Urlifier filter;
  for (bool topLevel : {true, false}) {
    auto message = Message::messageWithString("Subject: s\n\nbody\n");
    // The second pass leaves the key out altogether, so its absence must be enough to keep the
    // filter from marking anything.
    if (topLevel) message->userInfo()[kTopLevelMessageKey] = true;
    TextView view;
    view.setString("Go to https://a.org/x. Or mailto:b@c.org\n");
    filter.filterIncomingUsingMessageRepresentation(message, view);
    const auto& storage = view.textStorage();
    EXPECT_EQ(storage.string(), "Go to https://a.org/x. Or mailto:b@c.org\n");  // the text stays
    // Turns a missing link into "", so that both passes can use the same comparisons.
    auto linkAt = [&](uint64_t i) { return storage.attributesAtIndex(i).link.value_or(""); };
    // "Go to " takes 0 to 5 and the 15 characters of the URL take 6 to 20. The full stop is at 21,
    // and after " Or " the mailto link starts at 26.
    EXPECT_EQ(linkAt(6), topLevel ? "https://a.org/x" : "");
    EXPECT_EQ(linkAt(20), topLevel ? "https://a.org/x" : "");
    EXPECT_EQ(linkAt(21), "");  // the full stop
    EXPECT_EQ(linkAt(26), topLevel ? "mailto:b@c.org" : "");
    EXPECT_EQ(linkAt(5), "");
    EXPECT_FALSE(storage.isRichText());  // a link alone does not make the text rich
  }
}

}  // namespace
}  // namespace mirabox
