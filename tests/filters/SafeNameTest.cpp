// The safe-name function: names from outside become one harmless path
// component.
#include <gtest/gtest.h>

#include "filters/SafeName.h"

namespace mirabox {
namespace {

// Feeds raw names through SafeName::fileName and checks both the exact result and that isSafe
// accepts it, so the function that cleans and the one that judges have to agree. The later tests
// cover the length cap and numbered variants, passing the output of fileName on to numberedName.
// Names are compared byte by byte. Some literals are split, as in "\x7f" "del", because a hex
// escape would otherwise swallow the letters after it that are hex digits.
TEST(SafeName, KeepsOnlyOneHarmlessComponent) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"../x", "x"},
      {"../../etc/passwd", "passwd"},
      {"/", "Untitled"},
      {"", "Untitled"},
      {".", "Untitled"},
      {"..", "Untitled"},
      {"a/..", "Untitled"},
      {"dir/", "Untitled"},
      {"C:\\Documents\\letter.doc", "letter.doc"},
      {"new\nline\r.txt", "newline.txt"},
      {std::string("nul\0byte", 8), "nulbyte"},
      {"tab\there", "tabhere"},
      {"\x7f"
       "del",
       "del"},
      {"  spaced  ", "spaced"},
      {"-rf", "_rf"},
      {"--checkpoint-action=exec=sh", "_-checkpoint-action=exec=sh"},
      {"bad\xff"
       "byte",
       "bad_byte"},
      {"photo\xe2\x80\xae"
       "gpj.exe",
       "photogpj.exe"},  // right-to-left override
      {"r\xc3\xa9sum\xc3\xa9.txt", "r\xc3\xa9sum\xc3\xa9.txt"},
      {"\xc2\x85next", "next"},  // C1 control NEL
      {".hidden", ".hidden"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SafeName::fileName(c.in), c.out) << c.in;
    EXPECT_TRUE(SafeName::isSafe(SafeName::fileName(c.in))) << c.in;
  }
  // The second argument takes the place of "Untitled" when nothing usable is left. It has to be
  // safe itself: "../bad" is dropped for "Untitled", not trimmed to "bad".
  EXPECT_EQ(SafeName::fileName("..", "attachment"), "attachment");
  EXPECT_EQ(SafeName::fileName("..", "../bad"), "Untitled");
  EXPECT_FALSE(SafeName::isSafe("../x"));
  EXPECT_FALSE(SafeName::isSafe(""));
  EXPECT_TRUE(SafeName::isSafe("ok.txt"));
}

TEST(SafeName, LongNamesAreCutOnACharacterBoundaryKeepingTheExtension) {
  std::string longName;
  // With ".pdf" the name comes to 404 bytes, and a cut at an odd offset would split a two-byte
  // character.
  for (int i = 0; i < 200; ++i) longName += "\xc3\xa9";  // 400 bytes
  longName += ".pdf";
  std::string safe = SafeName::fileName(longName);
  EXPECT_LE(safe.size(), SafeName::kMaximumLength);
  EXPECT_EQ(safe.substr(safe.size() - 4), ".pdf");
  EXPECT_TRUE(SafeName::isSafe(safe));
  // The cut name may already be at the cap, so adding "-12" must not push it over the limit or
  // cost it the extension.
  std::string numbered = SafeName::numberedName(safe, 12);
  EXPECT_LE(numbered.size(), SafeName::kMaximumLength);
  EXPECT_EQ(numbered.substr(numbered.size() - 7), "-12.pdf");
  EXPECT_TRUE(SafeName::isSafe(numbered));
}

TEST(SafeName, NumberedNamesGoBeforeTheExtension) {
  EXPECT_EQ(SafeName::numberedName("report.pdf", 2), "report-2.pdf");
  EXPECT_EQ(SafeName::numberedName("README", 3), "README-3");
  // A leading dot starts no extension, so the number goes at the end and not before ".profile".
  EXPECT_EQ(SafeName::numberedName(".profile", 2), ".profile-2");
}

}  // namespace
}  // namespace mirabox
