// Mail text to UTF-8: the strict reading (encoded words fall back to
// unlabeled text when it fails) against the lenient one of a body's
// charset, for the same bytes.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "message/Charset.h"

namespace mirabox {
namespace {

const std::string kMark = "\xEF\xBF\xBD";

TEST(Charset, StrictAndLenientReadingsOfTheSameBytes) {
  struct Case {
    const char* charset;
    std::string bytes;
    std::optional<std::string> strict;
    std::string display;
  } cases[] = {
      {"utf-8", "caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"UTF-8", "bad \xE2\x82!", std::nullopt, "bad " + kMark + kMark + "!"},
      {"us-ascii", "caf\xE9", std::nullopt, "caf\xC3\xA9"},
      {"latin1", "caf\xE9", "caf\xC3\xA9", "caf\xC3\xA9"},
      // windows-1252 reads its five undefined bytes as C1 controls.
      {"windows-1252", "\x80\x81", "\xE2\x82\xAC\xC2\x81", "\xE2\x82\xAC\xC2\x81"},
      {"koi8-r", "\xF0\xD2\xC9", "\xD0\x9F\xD1\x80\xD0\xB8", "\xD0\x9F\xD1\x80\xD0\xB8"},
      {"shift_jis", "a\x81\x20z", std::nullopt, "a" + kMark + " z"},
      // Only the lenient reading knows the labels mail uses for other names.
      {"ks_c_5601-1987", "\xB0\xA1", std::nullopt, "\xEA\xB0\x80"},
      {"x-no-such-charset", "caf\xE9", std::nullopt, "caf\xC3\xA9"},
      {"", "caf\xE9", std::nullopt, "caf\xC3\xA9"},
      // iconv reads UCS-4 values past U+10FFFF; they are not text.
      {"ucs-4", std::string("\x7F\xFF\xFF\xFF\0\0\0A", 8), std::nullopt,
       kMark + kMark + kMark + kMark + kMark + kMark + "A"},
      {"ucs-4", std::string("\0\0\0A", 4), "A", "A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Charset::toUTF8(c.bytes, c.charset), c.strict) << c.charset;
    EXPECT_EQ(Charset::displayString(c.bytes, c.charset), c.display) << c.charset;
  }
  EXPECT_EQ(Charset::fromUnlabeled("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(Charset::fromUnlabeled("caf\xE9 \x93"), "caf\xC3\xA9 \xE2\x80\x9C");
}

}  // namespace
}  // namespace mirabox
