// The address book window's behaviour without a window: the columns, adding
// and removing personal addresses and groups (written straight to the
// personal alias file, single addresses under "Private Users"), the text a
// click gives and the button states.
#include <gtest/gtest.h>

#include "app/AddressBookController.h"
#include "app/ViewerFixture.h"
#include "foundation/FileManager.h"
#include "foundation/TQString.h"

using namespace mirabox;
using Selection = AddressBookController::Selection;

namespace {

// Starts each test from a known personal alias file: the group team with ann and bob, and zed as a
// single address.
class AddressBookControllerTest : public test::ViewerFixture {
 protected:
  void SetUp() override {
    ViewerFixture::SetUp();
    _file = TQAddressBook::defaultPersonalAliasesPath();
    tq::FileManager::createDirectoryWithPath(tq::deletingLastPathComponent(_file));
    ASSERT_TRUE(TQAddressBook::writeAliasesToFile(
        {{"team", {"ann@example.org", "bob@example.org"}}, {kPrivateUsersAlias, {"zed@example.org"}}}, _file));
    // Reset after the write, so that the default book reflects this file and not aliases from an
    // earlier test.
    TQAddressBook::resetDefaultBook();
  }
  // Reads the file anew on each call, so the checks see what is on disk and not what the book
  // holds in memory.
  std::string file() {
    std::string text;
    tq::FileManager::readFile(_file, text);
    return text;
  }
  const std::string kPersonal = "Personal Addresses";
  std::string _file;
};

TEST_F(AddressBookControllerTest, ColumnsListTheBookWithPrivateUsersUnfolded) {
  AddressBookController c;
  EXPECT_EQ(*c.column({}), (std::vector<std::string>{"Personal Addresses", "System Groups", "System Users"}));
  // zed stands beside the group team; the alias that holds it does not appear as an entry of its
  // own.
  EXPECT_EQ(*c.column({kPersonal}), (std::vector<std::string>{"team", "zed@example.org"}));
  EXPECT_EQ(*c.column({kPersonal, "team"}), (std::vector<std::string>{"ann@example.org", "bob@example.org"}));
  EXPECT_TRUE(c.isLeaf({kPersonal, "zed@example.org"}));
  EXPECT_TRUE(c.column({"System Users"}));
}

TEST_F(AddressBookControllerTest, EditsGoStraightToTheAliasFile) {
  AddressBookController c;
  // The steps share one controller and one file, so their order matters: each expected text
  // includes the results of the steps before it. carl, added first, stays in the file until the
  // last step removes it.
  struct Step {
    const char* what;
    std::function<bool(AddressBookController&)> act;
    const char* file;  // the alias file afterwards
  } steps[] = {
      {"a single address with no group selected",
       [&](auto& c) {
         // Only the bare address is stored; the display name Carl is dropped.
         return c.add("Carl <carl@example.org>", Selection{{}, {kPersonal}});
       },
       "Private Users:zed@example.org,carl@example.org\nteam:ann@example.org,bob@example.org\n"},
      {"an address into the selected group",
       [&](auto& c) {
         // The path names the columns already opened and the items name the rows picked in the
         // last one, so the group team is an item here and part of the path once its members are
         // picked.
         return c.add("dan@example.org", Selection{{kPersonal}, {"team"}});
       },
       "Private Users:zed@example.org,carl@example.org\nteam:ann@example.org,bob@example.org,dan@example.org\n"},
      {"a new group",
       [&](auto& c) {
         // An empty group keeps its line, "friends:". The expected names stand in byte order,
         // capitals first.
         return c.addGroup("friends", Selection{{}, {kPersonal}});
       },
       "Private "
       "Users:zed@example.org,carl@example.org\nfriends:\nteam:ann@example.org,bob@example.org,dan@example.org\n"},
      {"members of a group",
       [&](auto& c) {
         return c.remove(Selection{{kPersonal, "team"}, {"ann@example.org", "dan@example.org"}});
       },
       "Private Users:zed@example.org,carl@example.org\nfriends:\nteam:bob@example.org\n"},
      {"every single entry",
       [&](auto& c) {
         // Single addresses and a group go in one call. The Private Users line disappears with its
         // last address, while the empty friends stayed until it was removed by name.
         return c.remove(Selection{{kPersonal}, {"zed@example.org", "carl@example.org", "friends"}});
       },
       "team:bob@example.org\n"},
  };
  for (const auto& s : steps) {
    EXPECT_TRUE(s.act(c)) << s.what;
    EXPECT_EQ(file(), s.file) << s.what;
  }
  // The book follows: completion and expansion use the new aliases.
  EXPECT_EQ(*TQAddressBook::defaultBook().expandAddress("team"), std::vector<std::string>{"bob@example.org"});
  // Refused: a group deeper than column 1, a name with a comma, text that is no address.
  EXPECT_FALSE(c.addGroup("deep", Selection{{kPersonal, "team"}, {"bob@example.org"}}));
  // Commas separate the members in the alias file.
  EXPECT_FALSE(c.addGroup("a,b", Selection{{}, {kPersonal}}));
  std::string why;
  EXPECT_FALSE(c.add("<<<", Selection{{}, {kPersonal}}, &why));
  EXPECT_FALSE(why.empty());
  // None of the refused calls changed the file.
  EXPECT_EQ(file(), "team:bob@example.org\n");
}

TEST_F(AddressBookControllerTest, ClicksFillTheFieldAndButtonsFollowTheSelection) {
  AddressBookController c;
  EXPECT_EQ(c.textForClick(Selection{{kPersonal}, {"zed@example.org"}}), "zed@example.org");
  EXPECT_EQ(c.textForClick(Selection{{kPersonal}, {"team"}}), std::nullopt);  // a group's name stays out of the field
  EXPECT_EQ(c.textForClick(Selection{{kPersonal, "team"}, {"ann@example.org", "bob@example.org"}}),
            "ann@example.org, bob@example.org");
  struct Case {
    Selection selection;
    const char* field;
    bool destination;
    bool add, remove, addGroup, to;
  } cases[] = {
      {{{}, {kPersonal}}, "new@example.org", true, true, false, true, false},
      {{{}, {kPersonal}}, "a,b", false, true, false, false, false},
      {{{}, {kPersonal}}, "zed@example.org", false, false, false, false, false},
      {{{kPersonal}, {"team"}}, "ann@example.org", true, false, true, true, true},
      {{{kPersonal}, {"team"}}, "new@example.org", false, true, true, true, false},
      {{{kPersonal, "team"}, {"ann@example.org"}}, "x@example.org", true, true, true, false, true},
      {{{kPersonal}, {"team", "zed@example.org"}}, "x@example.org", true, false, true, false, true},
      {{{}, {"System Users"}}, "x@example.org", true, false, false, false, false},
      {{{"System Users"}, {"root"}}, "", true, false, false, false, true},
  };
  for (const auto& k : cases) {
    auto b = c.buttons(k.selection, k.field, k.destination);
    std::string what = tq::join(k.selection.path, "/") + " [" + tq::join(k.selection.items, ",") + "] " + k.field;
    EXPECT_EQ(b.add, k.add) << what;
    EXPECT_EQ(b.remove, k.remove) << what;
    EXPECT_EQ(b.addGroup, k.addGroup) << what;
    EXPECT_EQ(b.to, k.to) << what;
    // cc has no column in the table because it is expected to match to.
    EXPECT_EQ(b.cc, k.to) << what;
  }
}

}  // namespace
