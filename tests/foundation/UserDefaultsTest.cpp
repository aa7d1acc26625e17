/*
 * Checks how a setting is looked up across layers of defaults, how its text is read as other
 * types, and how edits are held back before they are stored. Most tests start with freshDefaults,
 * which installs a new home and sets the command line before asking for the shared object. Values
 * then pass from arguments, user settings, bundle and registered defaults into the typed getters.
 * The last test puts the handler on top of the same shared object, so a change can be seen as
 * pending in one and stored in the other.
 */
#include <gtest/gtest.h>

#include "foundation/ProcessInfo.h"
#include "foundation/TQDefaultsHandler.h"
#include "foundation/TQUserDefaults.h"
#include "support/TestHome.h"

using tq::PlistValue;
using tq::TQDefaultsHandler;
using tq::TQUserDefaults;

namespace {
// A fresh home and shared defaults built from the given command line.
TQUserDefaults& freshDefaults(std::vector<std::string> args = {}) {
  mirabox::test::TestHome::installFreshHome();
  // The arguments must be in place before the shared object is requested, since its argument
  // values come from them.
  tq::ProcessInfo::setArguments(std::move(args));
  return TQUserDefaults::standardUserDefaults();
}
}  // namespace

TEST(UserDefaults, SearchOrderIsArgumentThenUserThenBundleThenRegistered) {
  auto& d = freshDefaults({"-InArgs", "arg", "-Everywhere", "arg"});
  d.registerDefaults({{"Everywhere", PlistValue("registered")},
                      {"OnlyRegistered", PlistValue("registered")},
                      {"BundleAndRegistered", PlistValue("registered")}});
  d.registerBundleDefaults({{"Everywhere", PlistValue("bundle")}, {"BundleAndRegistered", PlistValue("bundle")}});
  d.setObject(PlistValue("user"), "Everywhere");
  // The user's value is set before the bundle registers the same key, so the expected "user" shows
  // that the layer decides and not the order of the calls.
  d.setObject(PlistValue("user"), "UserOverBundle");
  // This second registration adds to the first: BundleAndRegistered is still expected to read
  // "bundle" below.
  d.registerBundleDefaults({{"UserOverBundle", PlistValue("bundle")}});

  EXPECT_EQ(*d.stringForKey("Everywhere"), "arg");
  EXPECT_EQ(*d.stringForKey("InArgs"), "arg");
  EXPECT_EQ(*d.stringForKey("UserOverBundle"), "user");
  EXPECT_EQ(*d.stringForKey("BundleAndRegistered"), "bundle");
  EXPECT_EQ(*d.stringForKey("OnlyRegistered"), "registered");
  EXPECT_FALSE(d.stringForKey("Nowhere"));

  auto list = d.searchList();
  // Without two entries, size() - 2 would wrap around and index far outside the list.
  ASSERT_GE(list.size(), 2u);
  EXPECT_EQ(list[list.size() - 2], tq::kTQRegistrationDomain);
  EXPECT_EQ(list.back(), tq::UserDefaults::kRegistrationDomain);
}

TEST(UserDefaults, TheShippedDefaultsDirectivesAreInEffect) {
  // No arguments are given and nothing is registered here, so the values below come from the
  // defaults that are loaded with the shared object.
  auto& d = freshDefaults();
  EXPECT_EQ(*d.stringForKey("MessageSortingMethod"), "Number");
  EXPECT_EQ(*d.stringForKey("QuoteHeader"), "You wrote:\n");
  EXPECT_EQ(*d.stringForKey("GnutarPath"), "/usr/bin/tar");
  EXPECT_FALSE(d.stringForKey("Version"));
}

TEST(UserDefaults, PersistentValuesSurviveAndArgumentValuesMayBeLists) {
  // The argument is read as a list in property list notation; the quotes keep the space inside the
  // second path.
  auto& d = freshDefaults({"-Sources", "(/var/mail/a, \"/tmp/b c\")"});
  auto sources = d.stringArrayForKey("Sources");
  ASSERT_TRUE(sources);
  EXPECT_EQ(*sources, (std::vector<std::string>{"/var/mail/a", "/tmp/b c"}));

  d.setObject(PlistValue("kept"), "Stored");
  // The value has to be stored before the reset drops the shared object; the new one then has to
  // read it back.
  ASSERT_TRUE(d.synchronize());
  TQUserDefaults::resetStandardUserDefaults();
  tq::ProcessInfo::setArguments({});
  EXPECT_EQ(*TQUserDefaults::standardUserDefaults().stringForKey("Stored"), "kept");
}

TEST(UserDefaults, TypedReadings) {
  auto& d = freshDefaults();
  // Only certain words count as true: "1" does, but "2" and "true" do not. Integers use the
  // leading digits, so "12abc" gives 12, and text without any gives 0.
  struct Case {
    const char* value;
    bool asBool;
    long long asInt;
  } cases[] = {{"yes", true, 0}, {"On", true, 0}, {"1", true, 1}, {"2", false, 2},
               {"true", false, 0}, {"12abc", false, 12}, {"", false, 0}};
  for (const auto& c : cases) {
    d.setObject(PlistValue(c.value), "K");
    EXPECT_EQ(d.boolForKey("K"), c.asBool) << c.value;
    EXPECT_EQ(d.integerForKey("K"), c.asInt) << c.value;
  }
  EXPECT_FALSE(d.boolForKey("Absent"));

  d.setObject(PlistValue("1 0 0"), "Color");
  // Three numbers are enough for a colour; the fourth component then reads as 0.
  EXPECT_EQ(*d.colorForKey("Color"), (tq::TQColor{1, 0, 0, 0}));
  d.setFont(tq::TQFont{"Courier", 12}, "Font");
  EXPECT_EQ(*d.stringForKey("Font"), "Courier 12.0");
  EXPECT_EQ(*d.fontForKey("Font"), (tq::TQFont{"Courier", 12}));
}

TEST(UserDefaults, ExpandsVariablesAndStandardisesOnlyWhatChanged) {
  freshDefaults();
  // Read after the fresh home is installed, so that the path matches the one used in the
  // expansion.
  std::string home = tq::ProcessInfo::homeDirectory();
  auto out = TQUserDefaults::expandDefaults({
      {"Path", PlistValue("$(HOME)/Mail//Boxes")},
      {"Untouched", PlistValue("a//b")},
      {"List", PlistValue(PlistValue::Array{PlistValue("$(USERNAME)")})},
      {"LinuxDefaults", PlistValue(PlistValue::Dictionary{{"Untouched", PlistValue("linux")}})},
  });
  // The double slash is collapsed here because the value contained a variable; the "Raw" check at
  // the end shows that a value without one keeps it.
  EXPECT_EQ(out["Path"].string(), home + "/Mail/Boxes");
  // Entries under LinuxDefaults replace those of the same name, and the section itself is removed
  // from the result.
  EXPECT_EQ(out["Untouched"].string(), "linux");
  EXPECT_EQ(out["List"].array()[0].string(), tq::ProcessInfo::loginName());
  EXPECT_FALSE(out.count("LinuxDefaults"));
  EXPECT_EQ(TQUserDefaults::expandDefaults({{"Raw", PlistValue("a//b")}})["Raw"].string(), "a//b");
}

TEST(DefaultsHandler, PendingChangesAndReturningToTheBuiltInValue) {
  auto& d = freshDefaults();
  auto& h = TQDefaultsHandler::mainHandler();
  h.initWithDefaults({{"Width", "220"}, {"Ratio", "1.500000"}});

  // Equal to the current value: nothing pending.
  h.setDefaultWithValue("Width", "220");
  EXPECT_TRUE(h.pendingChanges().empty());

  h.setDefaultWithValue("Width", "300");
  // The handler answers with the pending value, while the shared defaults keep 220 until
  // writeDefaults is called.
  EXPECT_EQ(*h.defaultValue("Width"), "300");
  EXPECT_EQ(*d.stringForKey("Width"), "220");
  h.writeDefaults();
  EXPECT_EQ(*d.stringForKey("Width"), "300");
  EXPECT_TRUE(h.pendingChanges().empty());

  // Back to the registered value removes the user's value at once.
  h.setDefaultWithValue("Width", "220");
  EXPECT_TRUE(h.pendingChanges().empty());
  auto stored = d.persistentDomainForName("Mirabox");
  ASSERT_TRUE(stored);
  // The key must be gone and not merely hold "220", so that the registered value shows through
  // again.
  EXPECT_FALSE(stored->count("Width"));

  // The float is compared as text with six decimals: 1.5 matches "1.500000", but not the stored
  // "1.5" below, although the number is the same.
  EXPECT_TRUE(h.defaultFloatIsEqual("Ratio", 1.5));
  d.setObject(PlistValue("1.5"), "Ratio");
  EXPECT_FALSE(h.defaultFloatIsEqual("Ratio", 1.5));
  EXPECT_TRUE(h.defaultIsEqual("Ratio", "1.5"));
}
