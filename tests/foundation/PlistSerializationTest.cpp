/*
 * Exercises the property list reader and writer through in-memory text first and files last. The
 * reading tests check parsed values and, for bad input, the error's kind and byte offset; one test
 * feeds the writer's output back to the reader and compares whole values. The file test works in a
 * fresh home directory, where a parse failure has to come back through the same reason string as a
 * failed open.
 */
#include <gtest/gtest.h>

#include "foundation/FileManager.h"
#include "foundation/PlistSerialization.h"
#include "support/TestHome.h"

using tq::PlistSerialization;
using tq::PlistValue;

TEST(PlistSerialization, ReadsEveryFormWithCommentsAndEscapes) {
  // The raw string hands the escapes to the parser undecoded: octal \101 becomes A, and \U00e9
  // becomes the two UTF-8 bytes c3 a9. The space inside the data form is skipped, leaving four
  // bytes.
  auto v = PlistSerialization::read(R"(
    // a comment
    {
      Name = Mirabox;             /* bare word */
      "Quoted Key" = "tab\there \"q\" \\ \101\U00e9";
      Data = <0fbd 7777>;
      List = (a, "b c", (nested), {});
      Empty = ();
    })");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v->stringForKey("Name"), "Mirabox");
  EXPECT_EQ(*v->stringForKey("Quoted Key"), "tab\there \"q\" \\ A\xc3\xa9");
  EXPECT_EQ(v->find("Data")->dataBytes(), std::string("\x0f\xbd\x77\x77", 4));
  const auto& list = v->find("List")->array();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[1].string(), "b c");
  EXPECT_EQ(list[2].array()[0].string(), "nested");
  EXPECT_TRUE(list[3].isDictionary());
  EXPECT_TRUE(v->find("Empty")->array().empty());
}

TEST(PlistSerialization, WriteThenReadGivesTheSameValue) {
  PlistValue::Dictionary d;
  d["plain"] = PlistValue("word");
  d["needs quotes"] = PlistValue("a = b; c\n\"d\" // not a comment");
  d["control"] = PlistValue(std::string("\x01\x7f\t", 3));
  d["empty"] = PlistValue("");
  d["slashes"] = PlistValue("http://x/*y*/");
  // The explicit length keeps the leading zero byte; built from the bare literal, the string would
  // be empty.
  d["data"] = PlistValue::data(std::string("\0\xff\x10", 3));
  d["array"] = PlistValue(PlistValue::Array{PlistValue("1"), PlistValue(PlistValue::Dictionary{{"k", PlistValue("v")}})});
  PlistValue original(d);
  std::string text = PlistSerialization::write(original);
  auto back = PlistSerialization::read(text);
  ASSERT_TRUE(back) << text;
  EXPECT_EQ(*back, original) << text;
}

TEST(PlistSerialization, RejectsMalformedInputWithKindAndOffset) {
  // Offsets count bytes from 0. In "{ a = b }" the closing brace at 8 stands where ';' was due. An
  // unterminated string or array is reported at the end of the text (21 and 6), but an
  // unterminated comment at its opening, 0.
  struct Case {
    const char* text;
    const char* kind;
    size_t offset;
  } cases[] = {
      {"", "empty property list", 0},
      {"{ a = b }", "expected ';' after value", 8},
      {"{ a = \"unterminated }", "unterminated string", 21},
      {"( a, b", "unterminated array", 6},
      {"<0fb>", "odd number of hex digits in data", 4},
      {"<0fzz>", "bad character in data", 3},
      {"{ a b; }", "expected '=' after key", 4},
      {"/* never closed", "unterminated comment", 0},
      {"a b", "unexpected text after the property list", 2},
      {"{ = x; }", "expected a key", 2},
  };
  for (const auto& c : cases) {
    tq::PlistError error;
    EXPECT_FALSE(PlistSerialization::read(c.text, &error)) << c.text;
    EXPECT_EQ(error.kind, c.kind) << c.text;
    EXPECT_EQ(error.offset, c.offset) << c.text;
  }
}

TEST(PlistSerialization, DeepNestingIsRefusedNotACrash) {
  // The depth limit has to trip before the text runs out, otherwise the kind would be
  // "unterminated array".
  std::string deep(100000, '(');
  tq::PlistError error;
  EXPECT_FALSE(PlistSerialization::read(deep, &error));
  EXPECT_EQ(error.kind, "nesting too deep");
}

TEST(PlistSerialization, ReadsStringTables) {
  // A string table is a run of key and value pairs with no braces around them.
  auto v = PlistSerialization::readStrings("/* table */\n\"ERROR\" = \"FEHLER\";\n\"Quit\" = \"Beenden\";\n");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v->stringForKey("ERROR"), "FEHLER");
  EXPECT_EQ(*v->stringForKey("Quit"), "Beenden");
}

TEST(PlistSerialization, FilesAreWrittenAtomicallyPrivateAndMissingOnesGiveNoResult) {
  std::string home = mirabox::test::TestHome::installFreshHome();
  std::string path = home + "/settings.plist";
  std::string reason;
  EXPECT_FALSE(PlistSerialization::readFile(path, &reason));
  EXPECT_NE(reason.find("Unable to open file"), std::string::npos);

  ASSERT_TRUE(PlistSerialization::writeFile(PlistValue(PlistValue::Dictionary{{"k", PlistValue("v")}}), path));
  auto attrs = tq::FileManager::attributes(path);
  ASSERT_TRUE(attrs);
  EXPECT_EQ(attrs->mode, 0600u);
  auto v = PlistSerialization::readFile(path);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v->stringForKey("k"), "v");
  // Only the file itself is left behind: no temporary files.
  auto names = tq::FileManager::directoryContents(home);
  ASSERT_TRUE(names);
  EXPECT_EQ(std::count(names->begin(), names->end(), "settings.plist"), 1);
  for (const auto& n : *names) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;

  // Written through FileManager so that malformed text replaces the good file; the reason must
  // then carry the parser's message.
  ASSERT_TRUE(tq::FileManager::writeFileAtomically(path, "{ a = b;", 0600));
  EXPECT_FALSE(PlistSerialization::readFile(path, &reason));
  EXPECT_NE(reason.find("unterminated dictionary"), std::string::npos) << reason;
}
