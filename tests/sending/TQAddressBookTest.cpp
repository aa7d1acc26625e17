/*
 * Checks alias expansion and prefix completion on the default address book, and the reading and
 * writing of alias files through static functions. The default book is shared by the whole
 * process, so the tests that use it install a fresh home, reset the book and then set their own
 * groups. The file test passes its tables directly and leaves that book alone.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "foundation/FileManager.h"
#include "foundation/TQException.h"
#include "sending/TQAddressBook.h"
#include "support/TestHome.h"

using mirabox::TQAddressBook;

TEST(TQAddressBook, ExpandsNestedAliasesOnceEachIgnoringCase) {
  mirabox::test::TestHome::installFreshHome();
  TQAddressBook::resetDefaultBook();
  auto& book = TQAddressBook::defaultBook();
  // Expanding "a" finds A, whose member "b" leads to B with x and y. The x that A also lists is
  // then a duplicate and is dropped.
  book.setPersonalGroups({{"A", {"b", "x@example.org"}}, {"B", {"x@example.org", "y@example.org"}}});
  EXPECT_EQ(*book.expandAddress("a"), (std::vector<std::string>{"x@example.org", "y@example.org"}));
  EXPECT_EQ(*book.expandAddress("Plain@Example.org"), (std::vector<std::string>{"Plain@Example.org"}));
  EXPECT_EQ(*book.expandedAddressesWithString("A, z@example.org"),
            (std::vector<std::string>{"x@example.org", "y@example.org", "z@example.org"}));

  // The names differ in case, so the circle closes only when lookup ignores it: loop, other, LOOP.
  // Expansion must throw here instead of recursing without end.
  book.setPersonalGroups({{"loop", {"other"}}, {"Other", {"LOOP"}}});
  try {
    book.expandAddress("loop");
    ADD_FAILURE() << "a circular alias expanded";
  } catch (const tq::TQException& e) {
    EXPECT_EQ(e.reason().rfind("Circular reference found in address chain: ", 0), 0u) << e.reason();
  }
}

TEST(TQAddressBook, AliasFilesReadContinuationsAndWriteBackAtomically) {
  std::string home = mirabox::test::TestHome::installFreshHome();
  std::string path = home + "/aliases";
  // The indented line continues "friends", the comma inside quotes does not split "work", and the
  // comment, the nameless line, the line without a colon and the blank one add nothing. Two
  // entries remain.
  ASSERT_TRUE(tq::FileManager::writeFileAtomically(
      path, "# friends\nfriends: a@example.org,\n\tb@example.org\n:no name\nnocolon\n\nwork: \"W, X\" <w@example.org>\n", 0600));
  auto table = TQAddressBook::aliasesWithAliasFile(path);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->size(), 2u);
  EXPECT_EQ((*table)["friends"], (std::vector<std::string>{"a@example.org", "b@example.org"}));
  EXPECT_EQ((*table)["work"], (std::vector<std::string>{"\"W, X\" <w@example.org>"}));

  ASSERT_TRUE(TQAddressBook::writeAliasesToFile(*table, home + "/copy"));
  EXPECT_EQ(*TQAddressBook::aliasesWithAliasFile(home + "/copy"), *table);
  EXPECT_EQ(tq::FileManager::attributes(home + "/copy")->mode, 0600u);

  // Tables the file format cannot hold: a colon would end the name early, and a line break in a
  // member would start a second alias, here "evil".
  struct Bad {
    TQAddressBook::AliasTable table;
  } bad[] = {{{{"a:b", {"x@example.org"}}}}, {{{"line\nend", {"x@example.org"}}}}, {{{"", {"x"}}}},
             {{{"ok", {"x@example.org\nevil: y@example.org"}}}}};
  for (const auto& b : bad) {
    std::string reason;
    EXPECT_FALSE(TQAddressBook::writeAliasesToFile(b.table, home + "/copy", &reason));
    EXPECT_FALSE(reason.empty());
  }
  EXPECT_EQ(*TQAddressBook::aliasesWithAliasFile(home + "/copy"), *table);  // untouched
  EXPECT_FALSE(TQAddressBook::aliasesWithAliasFile(home + "/missing"));

  // An alias file planted as a link is replaced, never written through.
  ASSERT_TRUE(tq::FileManager::writeFileAtomically(home + "/scratch", "scratch target\n", 0600));
  // The link's target must keep its text while the link itself becomes a regular file, which is
  // what replacing the directory entry does.
  ASSERT_EQ(symlink((home + "/scratch").c_str(), (home + "/linked").c_str()), 0);
  ASSERT_TRUE(TQAddressBook::writeAliasesToFile(*table, home + "/linked"));
  std::string scratch;
  ASSERT_TRUE(tq::FileManager::readFile(home + "/scratch", scratch));
  EXPECT_EQ(scratch, "scratch target\n");
  EXPECT_TRUE(tq::FileManager::attributes(home + "/linked", false)->isRegular);
  EXPECT_EQ(*TQAddressBook::aliasesWithAliasFile(home + "/linked"), *table);
}

TEST(TQAddressBook, CompletesPrefixesIgnoringCaseInSortedOrder) {
  mirabox::test::TestHome::installFreshHome();
  TQAddressBook::resetDefaultBook();
  auto& book = TQAddressBook::defaultBook();
  book.setPersonalGroups({{"Zeta", {"zed@example.org"}}, {"zoo", {"Zara@example.org"}}});
  auto found = book.addressesWithSubstring("za");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (std::vector<std::string>{"Zara@example.org"}));
  auto z = book.addressesWithSubstring("ze");
  ASSERT_TRUE(z);
  EXPECT_EQ(*z, (std::vector<std::string>{"Zeta", "zed@example.org"}));
  EXPECT_FALSE(book.addressesWithSubstring("no-such-prefix-at-all"));
}
