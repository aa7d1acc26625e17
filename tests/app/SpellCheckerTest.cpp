// Spelling over a small dictionary of the test's own: which words of a text
// are flagged (quotations, addresses, links and words with digits are not
// checked), suggestions, learnt words kept in the personal list, and no
// spelling at all without a dictionary.
#include <gtest/gtest.h>

#include "app/SpellChecker.h"
#include "foundation/FileManager.h"
#include "support/TestHome.h"

using namespace mirabox;

namespace {

struct Dictionary {
  std::string aff, dic, personal;
};

Dictionary writeDictionary() {
  std::string home = test::TestHome::installFreshHome();
  Dictionary d{home + "/t.aff", home + "/t.dic", home + "/personal"};
  tq::FileManager::writeFileAtomically(d.aff, "SET UTF-8\nTRY esianrtolcdugmphbyfvkwz'\n", 0600);
  tq::FileManager::writeFileAtomically(d.dic, "6\nhello\nworld\nthere\ncaf\xc3\xa9\ndon't\nthe\n", 0600);
  return d;
}

std::vector<std::string> flagged(const SpellChecker& c, const std::string& text) {
  std::vector<std::string> out;
  for (const auto& r : c.misspelledRanges(text)) out.push_back(text.substr(r.location, r.length));
  return out;
}

TEST(SpellChecker, FlagsUnknownWordsOnly) {
  auto d = writeDictionary();
  SpellChecker c(d.aff, d.dic, d.personal);
  if (!c.isAvailable()) GTEST_SKIP() << "built without Hunspell";
  struct Case {
    const char* text;
    std::vector<std::string> words;
  } cases[] = {
      {"hello world", {}},
      {"helo wrld, there!", {"helo", "wrld"}},
      {"Hello there", {}},
      {"caf\xc3\xa9 cafe\xcc\x81x", {"cafe\xcc\x81x"}},
      {"don't 'hello' dont", {"dont"}},
      {"> helo quoted\n  > wrld too\nbut nott here", {"but", "nott", "here"}},
      {"mail helo@example.org or https://example.org/wrld now", {"mail", "or", "now"}},
      {"abc123 2024 x86", {}},
      {"", {}},
  };
  for (const auto& k : cases) EXPECT_EQ(flagged(c, k.text), k.words) << k.text;
  // Byte offsets into the text.
  auto ranges = c.misspelledRanges("the helo");
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0], (SpellChecker::Range{4, 4}));
}

TEST(SpellChecker, SuggestsAndLearns) {
  auto d = writeDictionary();
  SpellChecker c(d.aff, d.dic, d.personal);
  if (!c.isAvailable()) GTEST_SKIP() << "built without Hunspell";
  auto s = c.suggestions("helo");
  EXPECT_NE(std::find(s.begin(), s.end(), "hello"), s.end());
  EXPECT_FALSE(c.isCorrect("Mirabox"));
  c.learnWord("Mirabox");
  EXPECT_TRUE(c.isCorrect("Mirabox"));
  // Kept for the next checker.
  SpellChecker again(d.aff, d.dic, d.personal);
  EXPECT_TRUE(again.isCorrect("Mirabox"));
  // No dictionary: nothing is flagged.
  SpellChecker none(d.aff + ".missing", d.dic + ".missing", "");
  EXPECT_FALSE(none.isAvailable());
  EXPECT_TRUE(none.misspelledRanges("helo wrld").empty());
  EXPECT_TRUE(none.suggestions("helo").empty());
}

}  // namespace
