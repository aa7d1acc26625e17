// Links in the plain text made from HTML: the target follows the text when
// the text does not say it already, and only absolute web and mail targets.
#include <gtest/gtest.h>

#include "filters/HTMLText.h"

using mirabox::HTMLText;

TEST(HTMLText, LinksKeepTheirTargetsWhereTheTextDoesNotSayThem) {
  struct Case {
    const char* html;
    const char* text;
  } cases[] = {
      {"<a href=\"https://shop.example/sale?a=1&amp;b=2\">Save 50% on everything</a>",
       "Save 50% on everything <https://shop.example/sale?a=1&b=2>\n"},
      {"<A HREF='http://x.example/'>x</A>, then more", "x <http://x.example/>, then more\n"},
      {"<a href=\"https://a.example/\">https://a.example</a>", "https://a.example\n"},
      {"<a href=\"https://a.example/path\">a.example/path</a>", "a.example/path\n"},
      {"<a href=\"mailto:ann@example.org?subject=hi\">ann@example.org</a>", "ann@example.org\n"},
      {"<a href=\"mailto:ann@example.org\">write to Ann</a>", "write to Ann <mailto:ann@example.org>\n"},
      {"<a href=\"#top\">top</a> <a href=\"javascript:alert(1)\">run</a> <a href=\"/rel\">rel</a>", "top run rel\n"},
      {"<a name=\"here\">anchor</a>", "anchor\n"},
      {"<a href=\"https://e.example/\n x\">broken\ttarget</a>", "broken target <https://e.example/x>\n"},
      {"<a href=\"https://e.example/<b>\">tag</a>", "tag <https://e.example/b>\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(HTMLText::plainTextWithHTML(c.html), c.text) << c.html;
}
