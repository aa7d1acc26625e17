// The regular-expression engine: the pattern language under the default
// syntax and the other flags, the search driver, registers, limits and the
// failure codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/TQException.h"
#include "foundation/TQRegexCompiler.h"
#include "foundation/TQRegexMatcher.h"
#include "foundation/TQRegularExpressionManager.h"

using tq::TQMatchRange;
using tq::TQPrecompiledExpression;
using tq::TQRegularExpressionManager;

namespace {

// Sets a syntax code for the life of the object.
class SyntaxScope {
 public:
  // The member initialiser reads the current code before the body sets the new one. In the
  // opposite order the object would save its own code and the destructor would restore nothing.
  explicit SyntaxScope(int32_t code) : _saved(TQRegularExpressionManager::regularExpressionSyntax()) {
    TQRegularExpressionManager::setRegularExpressionSyntax(code);
  }
  // Restoring here covers each way out of the scope, including the early return in find when a
  // pattern does not compile, so one row's code does not leak into the next.
  ~SyntaxScope() { TQRegularExpressionManager::setRegularExpressionSyntax(_saved); }

 private:
  int32_t _saved;
};

// One search from offset 0 and its expected range. A start of -1 means no match and -3 a pattern
// that did not compile; for both, the end is not compared. The two trailing defaults let a row
// stop after the end when it is case-sensitive and uses syntax code 2.
struct Case {
  const char* what;
  std::string pattern;
  std::string text;
  int64_t start;
  int64_t end;
  bool caseSensitive = true;
  int32_t syntax = 2;
};

// Compiles and searches inside one syntax scope, so the pattern is read under the row's code and
// the earlier code is back once the result is returned. When regs is given, the search fills it
// with the group positions.
TQMatchRange find(const Case& c, tq::TQRegexRegisters* regs = nullptr) {
  SyntaxScope scope(c.syntax);
  auto e = TQRegularExpressionManager::precompileExpression(c.pattern, c.caseSensitive);
  // The same value that the manager's one-call searches give for a bad pattern, so a row can
  // expect a compile error just as it expects a missing match.
  if (!e) return TQMatchRange{-3, -3};
  // The length is passed explicitly, so the text does not depend on a terminating zero byte. The
  // compiled expression is only lent through get() and stays owned by e until this function
  // returns.
  return TQRegularExpressionManager::findPrecompiledExpressionInCStringLength(e.get(), c.text.data(), c.text.size(), 0,
                                                                              true, regs);
}

// Parentheses select the count-and-character constructor; with braces the compiler would prefer
// the constructor that takes a list of characters.
std::string as(size_t n, char c) { return std::string(n, c); }

}  // namespace

TEST(TQRegularExpressionManager, PatternLanguage) {
  // Ends are exclusive offsets. For ".*b" on "aabab" the star first takes all 5 bytes, gives one
  // back, and b matches at 4, so the range is 0 to 5. For "\([a-z]*\)=\1" on "k=kv=v" the group
  // holds "k", the equals sign is at 1 and the reference needs just one byte, so the match ends at
  // 3 and leaves the v. In the last row the extra flag 8 turns the caret after the alternation
  // into a plain byte, so the second branch matches the two bytes "^b".
  const std::vector<Case> cases = {
      {"plain bytes", "ab", "xxabyy", 2, 4},
      {"no match", "abc", "xxabyy", -1, -1},
      {"leftmost empty match wins over a longer one", "a*", "baa", 0, 0},
      {"star is greedy", "a*", "aaab", 0, 3},
      {"greedy star gives back", ".*b", "aabab", 0, 5},
      {"dot stops at newline", "a.c", "a\nc abc", 4, 7},
      {"left alternative wins", "a\\|ab", "ab", 0, 1},
      {"alternative tried after failure", "\\(a\\|ab\\)c", "abc", 0, 3},
      {"newline alternates", "a\nb", "xb", 1, 2},
      {"one or more", "ab\\+", "abbbc", 0, 4},
      {"one or more needs one", "ab\\+", "ac", -1, -1},
      {"optional", "ab\\?c", "ac", 0, 2},
      {"plain plus is ordinary", "a+", "aa+", 1, 3},
      {"plain question mark is ordinary", "a?", "a?", 0, 2},
      {"plain parentheses are ordinary", "(a)", "x(a)", 1, 4},
      {"plain bar is ordinary", "a|b", "b a|b", 2, 5},
      {"a run of operators acts as one", "ab*\\?c", "abbbc", 0, 5},
      {"no counted repetition", "a\\{2\\}", "aa a{2}", 3, 7},
      {"leading star is ordinary", "*a", "x*a", 1, 3},
      {"star after group open is ordinary", "\\(*\\)", "a*", 1, 2},
      {"star after alternation is ordinary", "x\\|*", "a*", 1, 2},
      {"star after line anchor is ordinary", "^*a", "*a", 0, 2},
      {"escaped ordinary byte", "\\.\\n", "a.n", 1, 3},
      {"set", "[abc]\\+", "xxcab!", 2, 5},
      {"set range", "[0-9]\\+", "ab1234c", 2, 6},
      {"closing bracket first is a member", "[]a]", "x]", 1, 2},
      {"closing bracket first in a negated set", "[^]a]", "]ab", 2, 3},
      {"trailing hyphen is a member", "[a-]\\+", "x-a-", 1, 4},
      {"leading hyphen is a member", "[-a]", "x-", 1, 2},
      {"backslash is an ordinary member", "[\\]", "a\\", 1, 2},
      {"negated set matches newline", "[^a]", "a\n", 1, 2},
      {"line start", "^b", "ab\nb", 3, 4},
      {"line start at 0", "^a", "ab", 0, 1},
      {"caret elsewhere is ordinary", "a^b", "a^b", 0, 3},
      {"caret after group open", "\\(^b\\)", "ab\nb", 3, 4},
      {"caret after alternation", "x\\|^b", "ab\nb", 3, 4},
      {"line end", "a$", "ba\nc", 1, 2},
      {"line end at text end", "c$", "a\nc", 2, 3},
      {"dollar elsewhere is ordinary", "a$b", "a$b", 0, 3},
      {"dollar before a newline is ordinary", "a$\nx", "a$", 0, 2},
      {"dollar before group close", "\\(a$\\)", "ab\na", 3, 4},
      {"dollar before alternation", "a$\\|q", "ab\na", 3, 4},
      {"alternation separates anchored branches", "^a\\|b$", "xb", 1, 2},
      {"text start", "\\`a", "ba", -1, -1},
      {"text start at 0", "\\`a", "ab", 0, 1},
      {"text end", "a\\'", "a\naba", 4, 5},
      {"word bytes are letters and digits", "\\w\\+", "  ab1_c", 2, 5},
      {"underscore is not a word byte", "\\W", "ab_", 2, 3},
      {"word start", "\\<foo", "afoo foo", 5, 8},
      {"word end", "foo\\>", "foox foo", 5, 8},
      {"word boundary", "\\bfoo\\b", "afoo foo", 5, 8},
      {"not a word boundary", "\\Bo", "foo", 1, 2},
      {"boundary at text start", "\\b", "a", 0, 0},
      {"no boundary in spaces", "\\b", "  ", -1, -1},
      {"back reference", "\\(ab\\)\\1", "xabab", 1, 5},
      {"back reference to a longer group", "\\([a-z]*\\)=\\1", "k=kv=v", 0, 3},
      {"back reference to an unset group fails", "\\(a\\)\\|b\\1", "b", -1, -1},
      {"group repeated", "\\(ab\\)*c", "ababc", 0, 5},
      {"empty alternative", "a\\(b\\|\\)c", "ac", 0, 2},
      {"empty pattern", "", "abc", 0, 0},
      {"loop over an empty-matching body ends", "\\(a*\\)*b", "aaac", -1, -1},
      {"loop over an empty-matching body matches", "\\(a*\\)*b", "aab", 0, 3},
      {"optional group loop", "\\(x\\?\\)\\+y", "xxy", 0, 3},
      {"case-insensitive folds text", "hello", "xHELLO", 1, 6, false},
      {"case-insensitive folds pattern", "HeLLo", "hello", 0, 5, false},
      {"case-insensitive set range", "[A-C]\\+", "xaBc", 1, 4, false},
      {"case-insensitive back reference", "\\(ab\\)\\1", "abAB", 0, 4, false},
      {"escaped capital never matches folded text", "\\A", "aA", -1, -1, false},
      {"case-sensitive by default", "hello", "HELLO", -1, -1},
      {"non-ASCII letters are not folded", "\xc3\xa9", "\xc3\x89", -1, -1, false},
      // Syntax code 0: ( ) | + ? are operators, their backslash forms ordinary.
      {"code 0 groups and alternation", "(a|b)+", "xab", 1, 3, true, 0},
      {"code 0 backslash parens are ordinary", "\\(a\\)", "(a)", 0, 3, true, 0},
      {"code 0 backslash bar is ordinary", "a\\|b", "a|b", 0, 3, true, 0},
      {"code 0 optional", "ab?c", "ac", 0, 2, true, 0},
      {"code 0 misplaced star is an error", "*a", "*a", -3, -3, true, 0},
      {"code 0 misplaced plus is an error", "(+a)", "+a", -3, -3, true, 0},
      {"code 0 caret anywhere is an anchor", "a^b", "a^b", -1, -1, true, 0},
      {"code 0 newline is ordinary", "a\nb", "b a\nb", 2, 5, true, 0},
      {"code 1 newline alternates", "a\nb", "xb", 1, 2, true, 1},
      // Other codes are the flags themselves.
      {"control escape", "\\cA", "x\x01", 1, 2, true, 20 | 64},
      {"hex escape", "\\x41\\x4a", "xAJ", 1, 3, true, 20 | 64},
      {"without word operators", "\\w\\b", "w b wb", 4, 6, true, 20 | 128},
      {"tight anchors only at the pattern's ends", "a\\|^b", "^b", 0, 2, true, 20 | 8},
  };
  for (const auto& c : cases) {
    // Each row compiles its own expression and restores the syntax code, so rows can be added or
    // reordered freely.
    TQMatchRange r = find(c);
    EXPECT_EQ(r.start, c.start) << c.what << ": /" << c.pattern << "/";
    // Failure codes are carried by the start alone, so the end is compared just for real matches.
    if (c.start >= 0) {
      EXPECT_EQ(r.end, c.end) << c.what << ": /" << c.pattern << "/";
    }
  }
}

// Sends each bad pattern through three entry points: the compiler, which returns null and fills in
// a message, the manager's precompile, which returns null, and the one-call search, which turns
// the failure into -3. The second half checks patterns one step inside the limits and null
// arguments.
TEST(TQRegularExpressionManager, CompileErrors) {
  // The pattern is a borrowed pointer, so the strings built below must stay alive and unchanged
  // while the table is in use.
  struct Bad {
    const char* pattern;
    const char* message;
    int32_t syntax = 2;
  };
  // One hundred groups are opened and none is closed, yet the expected message is the complexity
  // one, not the parenthesis one: the nesting limit stops the compiler before it reaches the end
  // of the pattern.
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += "\\(";
  // One leading branch plus 101 separators makes 102 alternatives, one more than the longest
  // accepted pattern further down.
  std::string branches = "a";
  for (int i = 0; i < 101; ++i) branches += "\\|a";
  // Balanced nesting of 99 levels, the deepest that is expected to compile; the hundredth opening
  // is refused.
  std::string nested99;
  for (int i = 0; i < 99; ++i) nested99 += "\\(";
  nested99 += "a";
  for (int i = 0; i < 99; ++i) nested99 += "\\)";
  const std::vector<Bad> bad = {
      {"\\(a", tq::kRegexBadParenthesis},
      {"a\\)", tq::kRegexBadParenthesis},
      {"(a", tq::kRegexBadParenthesis, 0},
      {"\\0", tq::kRegexBadRegisterNumber},
      {"a\\", tq::kRegexPrematureEnd},
      {"[ab", tq::kRegexPrematureEnd},
      {"[]", tq::kRegexPrematureEnd},
      {"?a", tq::kRegexBadSpecial, 0},
      {deep.c_str(), tq::kRegexTooComplex},
      {branches.c_str(), tq::kRegexTooComplex},
  };
  for (const auto& b : bad) {
    // The scope has to cover all the calls in this body, since each compiles under the current
    // code. The pattern "(a" shows why: it is an error under code 0, while under code 2 the
    // parenthesis is an ordinary byte.
    SyntaxScope scope(b.syntax);
    std::string error;
    EXPECT_EQ(TQPrecompiledExpression::compileWithExpression(b.pattern, true, &error), nullptr) << b.pattern;
    // The message is compared as well as the null result, so a pattern refused for the wrong
    // reason also fails the test.
    EXPECT_EQ(error, b.message) << b.pattern;
    EXPECT_EQ(TQRegularExpressionManager::precompileExpression(b.pattern), nullptr);
    EXPECT_EQ(TQRegularExpressionManager::findExpressionInString(b.pattern, "abc").start, -3) << b.pattern;
  }
  // Just inside the limits.
  EXPECT_NE(TQRegularExpressionManager::precompileExpression(nested99), nullptr);
  // One hundred separators give 101 alternatives, which is still accepted. On "xb" no branch
  // matches at 0, and a b branch matches at 1.
  std::string hundred = "a";
  for (int i = 0; i < 100; ++i) hundred += "\\|b";
  EXPECT_EQ(TQRegularExpressionManager::findExpressionInString(hundred, "xb").start, 1);
  // A null pattern, a null text and a null compiled expression are each reported as -3 and not as
  // a plain miss.
  EXPECT_EQ(TQRegularExpressionManager::findExpressionInCString(nullptr, "abc").start, -3);
  EXPECT_EQ(TQRegularExpressionManager::findExpressionInCString("a", nullptr).start, -3);
  EXPECT_EQ(TQRegularExpressionManager::findPrecompiledExpressionInCString(nullptr, "a").start, -3);
}

TEST(TQRegularExpressionManager, Registers) {
  // One object serves all the searches below, so each search has to clear what the previous one
  // left. The second search relies on this: group 1 must read -1 although the first search set it
  // to 1.
  tq::TQRegexRegisters regs;
  // At offset 0 the star matches nothing and b fails on x. At 1 the star takes 1 to 3 and b takes
  // 3 to 4; register 0 holds the whole match. The ASSERT form stops the test here, because
  // registers mean nothing without a match.
  ASSERT_EQ(find({"", "\\(a*\\)\\(b\\)", "xaab", 1, 4}, &regs).start, 1);
  EXPECT_EQ(regs.start[0], 1);
  EXPECT_EQ(regs.end[0], 4);
  EXPECT_EQ(regs.start[1], 1);
  EXPECT_EQ(regs.end[1], 3);
  EXPECT_EQ(regs.start[2], 3);
  EXPECT_EQ(regs.end[2], 4);
  // The pattern has two groups, so register 3 must read as unset, just like a group that took no
  // part.
  EXPECT_EQ(regs.start[3], -1);

  // A group outside the taken branch has no value.
  ASSERT_EQ(find({"", "\\(a\\)\\|\\(b\\)", "b", 0, 1}, &regs).start, 0);
  EXPECT_EQ(regs.start[1], -1);
  EXPECT_EQ(regs.start[2], 0);

  // A repeated group holds its last iteration; a failed extra iteration is undone.
  ASSERT_EQ(find({"", "\\(a\\|b\\)*b", "abab", 0, 4}, &regs).start, 0);
  // The loop first runs four times and takes the whole of "abab", leaving nothing for the final b.
  // Giving back the fourth iteration must also bring back the group's earlier range, 2 to 3, and
  // not leave 3 to 4 behind.
  EXPECT_EQ(regs.start[1], 2);
  EXPECT_EQ(regs.end[1], 3);

  // Only the first nine groups are recorded; the tenth is still a group.
  ASSERT_EQ(find({"", "\\(a\\)\\(b\\)\\(c\\)\\(d\\)\\(e\\)\\(f\\)\\(g\\)\\(h\\)\\(i\\)\\(j\\)*\\9", "abcdefghijji", 0, 12},
                 &regs)
                .start,
            0);
  // Groups one to nine take offsets 0 to 8, the tenth loops over the two j bytes at 9 and 10, and
  // \9 matches the i at 11, which ends the match at 12. A tenth group that overwrote a register
  // would break this.
  EXPECT_EQ(regs.start[9], 8);
  EXPECT_EQ(regs.end[0], 12);
}

// A result of -2 means the matcher gave up, which differs from -1, where the alternatives were
// tried and none matched. The tests pin down where that line runs and which loops avoid using up
// the room.
TEST(TQRegularExpressionManager, FailureStack) {
  // Each iteration leaves two alternatives behind: out of room long before the end.
  std::string as20000 = as(20000, 'a');
  EXPECT_EQ(TQRegularExpressionManager::findExpressionInString("\\(a\\|b\\)*c", as20000).start, -2);
  // One pending alternative per iteration plus the loop's exit: 4100 fit.
  EXPECT_EQ(TQRegularExpressionManager::findExpressionInString("\\`\\(a\\)*b", as(4099, 'a')).start, -1);
  // One more byte than the search above needs 4101 entries and no longer fits. The text start
  // anchor limits both searches to offset 0, so the result comes from a single attempt.
  EXPECT_EQ(TQRegularExpressionManager::findExpressionInString("\\`\\(a\\)*b", as(4100, 'a')).start, -2);
  EXPECT_EQ(TQRegularExpressionManager::findExpressionInString("\\(a\\)*b", as(4098, 'a') + "b").start, 0);
  // The same search from every position of the run: slow, but it finishes.
  EXPECT_EQ(TQRegularExpressionManager::findExpressionInString("\\(a\\)*b", as(2000, 'a')).start, -1);

  // Loops over one byte that cannot collide with what follows keep one
  // failure point, however long the run.
  std::string longRun = as(200000, 'a');
  // The byte b cannot be an a, so leaving the loop early could not help and no exit per byte has
  // to be remembered. The 200000 bytes and the final b give an end of 200001, far beyond the 4100
  // entries measured above.
  TQMatchRange r = TQRegularExpressionManager::findExpressionInString("a*b", longRun + "b");
  EXPECT_EQ(r.start, 0);
  EXPECT_EQ(r.end, 200001);
  r = TQRegularExpressionManager::findExpressionInString("x[a-z]*", "x" + longRun);
  EXPECT_EQ(r.end, 200001);
  // The set excludes the very byte that follows the loop, so here too a single exit is enough. One
  // opening byte, 200000 bytes and one closing byte end at 200002.
  r = TQRegularExpressionManager::findExpressionInString("<[^>]*>", "<" + longRun + ">");
  EXPECT_EQ(r.end, 200002);
  // The follower here is an anchor and not a byte: a line end cannot hold in front of another a,
  // so the earlier exits are of no use either.
  r = TQRegularExpressionManager::findExpressionInString("\\`a\\+$", longRun);
  EXPECT_EQ(r.end, 200000);
  // When the follower could start with the loop's byte, every exit is kept.
  EXPECT_EQ(TQRegularExpressionManager::findExpressionInString("a*ab", as(10, 'a') + "b").end, 11);
  // The star takes all ten bytes and must give one back for the final a, so the match still ends
  // at 10. Dropping the earlier exits here would lose the match.
  EXPECT_EQ(TQRegularExpressionManager::findExpressionInString("a*a", as(10, 'a')).end, 10);

  // Alternatives that multiply without end are cut off with the same code.
  EXPECT_EQ(TQRegularExpressionManager::findExpressionInString("\\(a*\\)*\\(b*\\)*c", as(60, 'a') + "b").start, -2);
  // Seven loops can divide 200 bytes in an enormous number of ways, and without an x all of them
  // fail. The expected -2 shows that the search is bounded by more than finding a match or
  // exhausting the choices.
  EXPECT_EQ(TQRegularExpressionManager::findExpressionInString(".*.*.*.*.*.*.*x", as(200, 'a')).start, -2);
}

TEST(TQRegularExpressionManager, SearchDriver) {
  auto e = TQRegularExpressionManager::precompileExpression("a");
  ASSERT_NE(e, nullptr);
  const char* text = "aXa";
  using M = TQRegularExpressionManager;
  // Offset 1 holds X, so the search moves on to 2. The result is counted from the beginning of the
  // text and not from the start position.
  EXPECT_EQ(M::findPrecompiledExpressionInCString(e.get(), text, 1).start, 2);
  // A start equal to the length is legal: no byte is left to match, so this is a miss and not an
  // exception.
  EXPECT_EQ(M::findPrecompiledExpressionInCString(e.get(), text, 3).start, -1);
  // Backward from the end (a start equal to the length is valid).
  EXPECT_EQ(M::findPrecompiledExpressionInCString(e.get(), text, 3, false).start, 2);
  // Going backward, the start position itself is tried first: X at 1 fails, then a at 0 matches.
  EXPECT_EQ(M::findPrecompiledExpressionInCString(e.get(), text, 1, false).start, 0);
  EXPECT_EQ(M::findExpressionInString("a", text, true, false).start, 2);
  EXPECT_EQ(M::findExpressionInString("X", "aXa", true, false).start, 1);
  // Beyond the end of a non-empty text.
  try {
    // The first start past the length throws instead of returning a code. The line after it is
    // reached just when nothing was thrown.
    M::findPrecompiledExpressionInCString(e.get(), text, 4);
    ADD_FAILURE() << "no exception";
  } catch (const tq::TQException& x) {
    EXPECT_EQ(x.name(), tq::kRangeException);
    EXPECT_EQ(x.reason(), "Position (4) lies beyond the end of the search string (3 characters)");
  }
  // An empty text accepts any start.
  auto star = M::precompileExpression("a*");
  // The start of 7 is not checked against an empty text, and the empty match is reported at 0, not
  // at 7.
  EXPECT_EQ(M::findPrecompiledExpressionInCString(star.get(), "", 7).start, 0);
  EXPECT_EQ(M::findPrecompiledExpressionInCString(e.get(), "", 7).start, -1);
  // Text start anchor: only position 0.
  auto anchored = M::precompileExpression("\\`a");
  // The anchor refers to the beginning of the text, not to the start position, so the a at offset
  // 1 does not count.
  EXPECT_EQ(M::findPrecompiledExpressionInCString(anchored.get(), "aa", 1).start, -1);
  EXPECT_EQ(M::findPrecompiledExpressionInCString(anchored.get(), "aa", 2, false).start, 0);
  // Line start anchor tries line starts only, in both directions.
  auto line = M::precompileExpression("^a");
  // The a at 1 follows a b and is passed over; the newline at 2 makes 3 a line start.
  EXPECT_EQ(M::findPrecompiledExpressionInCString(line.get(), "ba\na", 0).start, 3);
  // Backward from 4, the a at 3 is not at a line start and the line starting at 2 begins with b,
  // so the match is at 0.
  EXPECT_EQ(M::findPrecompiledExpressionInCString(line.get(), "a\nba", 4, false).start, 0);
  // Strings and data are searched up to the first zero byte.
  EXPECT_EQ(M::findExpressionInData("b", std::string("a\0b", 3)).start, -1);
  // The text counts as "xa", so the backward search finds offset 1 and not the a at 3. The
  // explicit 4 keeps the bytes after the zero when the string is built.
  EXPECT_EQ(M::findExpressionInString("a", std::string("xa\0a", 4), true, false).start, 1);
  // An explicit length searches past zero bytes.
  EXPECT_EQ(M::findPrecompiledExpressionInCStringLength(e.get(), "\0\0a", 3, 0).start, 2);
}

// Follows a single object through a refused pattern, a change of case handling and a new pattern,
// checking after each step that searches use the state now in force.
TEST(TQPrecompiledExpression, ChangingPatternAndCase) {
  auto e = TQPrecompiledExpression::compileWithExpression("abc");
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->isCaseSensitive());
  EXPECT_EQ(e->expression(), "abc");
  // A refused pattern returns no value and leaves the old one working; the reason is kept in
  // lastError.
  EXPECT_EQ(e->setExpression("x\\(y"), std::nullopt);
  EXPECT_EQ(e->expression(), "abc");
  EXPECT_EQ(e->lastError(), tq::kRegexBadParenthesis);
  EXPECT_EQ(TQRegularExpressionManager::findPrecompiledExpressionInCString(e.get(), "xABC").start, -1);
  // The return value is the pattern in force, unchanged here. The same text that missed before now
  // matches at 1.
  EXPECT_EQ(e->setCaseSensitive(false), std::optional<std::string>("abc"));
  EXPECT_EQ(TQRegularExpressionManager::findPrecompiledExpressionInCString(e.get(), "xABC").start, 1);
  // Setting a pattern keeps the case setting: "b\+" takes offsets 1 to 4 of "aBBb", which would
  // not work if the capitals still counted.
  EXPECT_EQ(e->setExpression("b\\+"), std::optional<std::string>("b\\+"));
  EXPECT_EQ(TQRegularExpressionManager::findPrecompiledExpressionInCString(e.get(), "aBBb").end, 4);
}

TEST(TQRegularExpressionManager, SyntaxCodes) {
  // This also relies on each SyntaxScope having put the code back, whatever tests ran before.
  EXPECT_EQ(TQRegularExpressionManager::regularExpressionSyntax(), 2);
  EXPECT_EQ(TQRegularExpressionManager::flagsForSyntax(0), 35u);
  // 51 is 35 plus 16, and 16 is also part of the 20 that code 2 stands for. This fits the pattern
  // table, where a newline separates alternatives under codes 1 and 2 but not under 0.
  EXPECT_EQ(TQRegularExpressionManager::flagsForSyntax(1), 51u);
  EXPECT_EQ(TQRegularExpressionManager::flagsForSyntax(2), 20u);
  // 84 is 20 | 64, as used by the escape rows in the pattern table. Codes other than the three
  // named ones pass through unchanged, so 0, 1 and 2 cannot be used as raw flag values.
  EXPECT_EQ(TQRegularExpressionManager::flagsForSyntax(84), 84u);
}
