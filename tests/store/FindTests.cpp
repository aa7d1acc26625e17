// The repositories' find operations: each part of a message (sender,
// subject, recipients, body, any), literal texts with and without case and
// regular expressions, answered alike by the fast search over the mailbox
// file and by the generic search over headers and bodies; a cancel stops
// the search.
#include <gtest/gtest.h>

#include <random>

#include "foundation/TQSubstringSearch.h"
#include "store/CachedBerkleyMessageRepository.h"
#include "store/MessageQuery.h"
#include "store/StoreTestSupport.h"

using namespace mirabox;
using Field = MessageQuery::Field;

namespace {

// Four messages, at indices 0 to 3, with words placed so that a search in the wrong part gives
// another answer: alice is the sender of message 0 but a Cc recipient of message 2, and Bodyword
// stands in a subject and in no body.
std::string mailbox() {
  // The subject is 150 + 18 = 168 bytes and the needle begins at byte 151, while a short table
  // record has room for 128 subject bytes, so the fast search has to go to the header text to find
  // it.
  std::string longSubject = std::string(150, 'x') + " needle-at-the-end";
  return test::mboxMessage("Alice Keller <alice@example.org>", "Invoice 42", "Please pay the invoice soon.",
                           "To: bob@example.org\n") +
         "\n" + test::mboxMessage("carol@example.org", "=?utf-8?q?Gr=C3=BC=C3=9Fe_aus_Wien?=", "hello world") + "\n" +
         test::mboxMessage("dave@example.org", longSubject, "body mentions Invoice and lunch",
                           "Cc: Alice <alice@example.org>\n") +
         "\n" + test::mboxMessage("eve@example.org", "Bodyword", ">From the kitchen: soup", "X-Tag: zebra\n");
}

// expected holds 0-based message indices. Results are compared as lists, so their order counts as
// well as their members.
struct Case {
  Field field;
  std::string text;
  bool regex;
  bool ignoreCase;
  IndexList expected;
};

}  // namespace

TEST(Find, EveryPartOfAMessageAlikeInTheFileSearchAndTheGenericOne) {
  std::string dir = test::freshDirectory("Find.mbox"), path = dir + "/mbox";
  test::writeFile(path, mailbox());
  auto repo = CachedBerkleyMessageRepository::repositoryWithPath(path);
  ASSERT_EQ(repo->numberOfMessages(), 4u);
  // Some rows pin rules that are easy to lose. To also covers Cc, so alice gives message 2 and not
  // 0. The pattern ^X-Tag: z has to match at the start of a line inside the header, not only at
  // the start of the message. example\.org$ skips message 0, whose sender ends in a closing angle
  // bracket.
  const std::vector<Case> cases = {
      {Field::Subject, "invoice", false, true, {0}},
      {Field::Subject, "invoice", false, false, {}},
      {Field::Subject, "Invoice", false, false, {0}},
      {Field::From, "alice", false, true, {0}},
      {Field::From, "KELLER", false, true, {0}},
      {Field::To, "alice", false, true, {2}},
      {Field::To, "bob@", false, true, {0}},
      {Field::Subject, "Grüße aus", false, true, {1}},  // an encoded word, decoded
      {Field::Any, "grÜße", false, true, {}},           // non-ASCII letters keep their case
      {Field::Any, "Grüße", false, true, {1}},
      {Field::Subject, "needle-at-the-end", false, true, {2}},  // past what the table keeps
      {Field::Body, "invoice", false, true, {0, 2}},
      {Field::Body, "invoice", false, false, {0}},
      {Field::Body, "Bodyword", false, true, {}},  // only in a header
      {Field::Body, "kitchen", false, true, {3}},
      {Field::Any, "zebra", false, true, {3}},
      {Field::Any, "Bodyword", false, true, {3}},
      {Field::Any, "soon.", false, true, {0}},
      {Field::Subject, "^Inv.*[0-9]$", true, true, {0}},
      {Field::Subject, "^inv", true, false, {}},
      {Field::Body, "pay.*soon", true, true, {0}},
      {Field::Body, "^body", true, true, {2}},
      {Field::Any, "^X-Tag: z", true, true, {3}},
      {Field::From, "example\\.org$", true, true, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    auto query = MessageQuery::make(c.field, c.text, c.regex, c.ignoreCase);
    ASSERT_TRUE(query) << c.text;
    std::string label = std::string(MessageQuery::nameOfField(c.field)) + " " + c.text + (c.ignoreCase ? " (ic)" : "");
    EXPECT_EQ(repo->indicesOfMessagesMatching(*query), c.expected) << label;
    // Naming the base class in the call bypasses the override, so the generic search runs on the
    // same repository and is held to the same list.
    EXPECT_EQ(repo->MessageRepository::indicesOfMessagesMatching(*query), c.expected) << "generic " << label;
  }
  // Found messages carry their source entries.
  auto found = repo->findMessagesMatching(*MessageQuery::make(Field::Body, "invoice", false, true));
  // The size must hold before found[1] is read, so a failure ends the test here.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(messageRepository(*found[1]).get(), repo.get());
  // The second hit is message 2 of the mailbox: the index kept with a found message is its place
  // in the repository, not its position 1 in the results.
  EXPECT_EQ(indexInMessageRepository(*found[1]), 2u);
}

TEST(Find, ABadPatternOrNothingToFindIsRefusedWithTheReason) {
  std::string error;
  // The pattern passed is a\(b. In the basic POSIX syntax \( opens a group, left unclosed here; in
  // the extended syntax it would be a plain parenthesis and a valid pattern.
  EXPECT_FALSE(MessageQuery::make(Field::Any, "a\\(b", true, true, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(MessageQuery::make(Field::Any, "", false, true, &error));
  // The string still holds the first reason, so equality also shows that a second refusal replaces
  // the text rather than adding to it.
  EXPECT_EQ(error, "nothing to find");
  EXPECT_EQ(MessageQuery::fieldNamed("to"), Field::To);
  // Cc has no field name of its own; its recipients are found through To.
  EXPECT_FALSE(MessageQuery::fieldNamed("cc"));
}

TEST(Find, ACancelStopsTheSearchWithWhatWasFoundSoFar) {
  std::string dir = test::freshDirectory("Many.mbox"), path = dir + "/mbox";
  std::string text;
  // Enough bytes for the file search to look at its progress several times.
  std::string padding(64 * 1024, 'p');
  // 400 bodies of a little over 64 KiB make about 25 MiB. Each one contains the word, so a full
  // search gives 400 hits and a smaller number shows an early stop.
  for (int i = 0; i < 400; ++i)
    text += test::mboxMessage("s@example.org", "m" + std::to_string(i), "word " + padding) + "\n";
  test::writeFile(path, text);
  auto repo = CachedBerkleyMessageRepository::repositoryWithPath(path);
  auto query = *MessageQuery::make(Field::Body, "word", false, true);
  for (bool generic : {false, true}) {
    int calls = 0;
    bool cancelled = false;
    // Returning false asks for the stop: the first call raises calls to 1 and answers true, the
    // second raises it to 2 and answers false.
    auto stopSecond = [&](uint64_t, uint64_t) { return ++calls < 2; };
    IndexList found = generic ? repo->MessageRepository::indicesOfMessagesMatching(query, stopSecond, &cancelled)
                              : repo->indicesOfMessagesMatching(query, stopSecond, &cancelled);
    EXPECT_TRUE(cancelled) << generic;
    EXPECT_GT(found.size(), 0u) << generic;
    EXPECT_LT(found.size(), 400u) << generic;
    // Exactly 2, because a search must not ask again once it has been told to stop.
    EXPECT_EQ(calls, 2) << generic;
  }
  // Starts as true so that a search that runs to its end has to clear the flag; one that left it
  // alone would fail the check below.
  bool cancelled = true;
  EXPECT_EQ(repo->indicesOfMessagesMatching(query, nullptr, &cancelled).size(), 400u);
  EXPECT_FALSE(cancelled);
}

TEST(Find, TheSubstringSearchAgreesWithAPlainSearch) {
  // Few distinct bytes, so candidates are everywhere; every length and offset.
  std::mt19937 random(7);
  // Six byte values: two letters in both cases, a line feed, and a byte above 127 that must match
  // only itself with or without case.
  const std::string alphabet = "aAbB\n\xc3";
  for (int round = 0; round < 300; ++round) {
    // Texts have 0 to 99 bytes and needles 1 to 4, so a needle can be longer than its text; an
    // empty needle is not tried.
    std::string text(random() % 100, ' '), needle(1 + random() % 4, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    for (char& c : needle) c = alphabet[random() % alphabet.size()];
    for (bool ignoreCase : {false, true}) {
      auto fold = [&](char c) { return ignoreCase && c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
      // One search object serves all the start offsets of a needle, so find must not carry
      // anything over from one call to the next.
      tq::TQSubstringSearch search(needle, ignoreCase);
      // The bound is inclusive: a text of 14 bytes is searched from 0, 7 and 14, and the last
      // leaves nothing to search, which must give kNotFound.
      for (size_t from = 0; from <= text.size(); from += 7) {
        auto it = std::search(text.begin() + static_cast<long>(from), text.end(), needle.begin(), needle.end(),
                              [&](char a, char b) { return fold(a) == fold(b); });
        // Positions count from the start of the text, not from the offset: a match at byte 9
        // searched from 7 is 9, not 2.
        size_t expected = it == text.end() ? tq::TQSubstringSearch::kNotFound : static_cast<size_t>(it - text.begin());
        ASSERT_EQ(search.find(text, from), expected) << text << " / " << needle << " from " << from;
      }
    }
  }
}
