// ">From " escaping of outgoing text.
#include <gtest/gtest.h>

#include "message/FromLineEscaping.h"

namespace mirabox {
namespace {

// The blank after "From" is part of the match, so "From\n" and "Fromage" stay as they are, and so
// does an indented or lower-case form.
TEST(FromLineEscaping, EscapesOnlyLinesAMailboxWouldSplitAt) {
  struct Case {
    const char* in;
    const char* out;
    bool changed;
  } cases[] = {
      {"From me\n", ">From me\n", true},
      {"Hello\nFrom the sea\nFrom\nFromage\n", "Hello\n>From the sea\nFrom\nFromage\n", true},
      {"a\nFrom x\nFrom y", "a\n>From x\n>From y", true},
      {">From already\n", ">From already\n", false},
      {" From indented\n", " From indented\n", false},
      {"from lower case\n", "from lower case\n", false},
      {"crlf\r\nFrom x\r\n", "crlf\r\n>From x\r\n", true},
      {"", "", false},
      {"From ", ">From ", true},
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    // Works on the string in place; the result tells whether anything was inserted.
    EXPECT_EQ(FromLineEscaping::escape(s), c.changed) << c.in;
    EXPECT_EQ(s, c.out) << c.in;
    // An escaped line starts with ">", so a second pass no longer matches it.
    EXPECT_EQ(FromLineEscaping::escaped(c.out), c.out) << "escaping twice changes nothing: " << c.out;
  }
}

}  // namespace
}  // namespace mirabox
