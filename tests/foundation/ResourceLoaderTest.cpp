/*
 * Builds small bundle trees on disk and checks how the resource loader resolves them, then covers
 * menu paths and localized strings in memory. In the loader test, modules are registered in code
 * while directive files name the dependencies, activations and defaults. The registrations, files
 * and search path must all be in place before the principal class is requested.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "foundation/Bundle.h"
#include "foundation/FileManager.h"
#include "foundation/MenuModel.h"
#include "foundation/ModuleRegistry.h"
#include "foundation/TQResourceLoader.h"
#include "foundation/TQString.h"
#include "foundation/TQUserDefaults.h"
#include "support/TestHome.h"

using tq::Bundle;
using tq::TQResourceLoader;

namespace {
// Creates the parent directory first, since each bundle is a new directory. A failed ASSERT here
// returns from this helper but does not stop the calling test.
void write(const std::string& path, const std::string& text) {
  tq::FileManager::createDirectoryWithPath(tq::deletingLastPathComponent(path));
  ASSERT_TRUE(tq::FileManager::writeFileAtomically(path, text, 0600));
}
}  // namespace

TEST(TQResourceLoader, DependenciesLoadDepthFirstOnceAndActivationRuns) {
  std::string home = mirabox::test::TestHome::installFreshHome();
  std::string dir = home + "/bundles";
  std::vector<std::string> order;
  tq::ModuleRegistry::registerModule("A.filter", {"AFilter", [&] { order.push_back("activate A"); }});
  tq::ModuleRegistry::registerModule("B.filter", {"BFilter", {}});
  tq::ModuleRegistry::registerModule("Main.bundle", {"MainModule", {}});
  write(dir + "/A.filter/Defaults.directives", "{ FromA = yes; }");
  write(dir + "/B.filter/DynamicLoading.directives", "{ TQResourceDependencies = (A.filter); }");
  // The wildcard matches both A.filter and B.filter, and B depends on A as well, so A is reached
  // by two routes but may be activated once.
  write(dir + "/Main.bundle/DynamicLoading.directives",
        "{ TQResourceDependencies = (\"*.filter\"); TQActivation = (A.filter); }");
  TQResourceLoader::deallocResources();
  TQResourceLoader::setSearchPaths({dir});

  auto main = TQResourceLoader::bundleWithName("Main.bundle");
  ASSERT_TRUE(main);
  const tq::ModuleClass* cls = main->principalClass();
  ASSERT_TRUE(cls);
  EXPECT_EQ(cls->name, "MainModule");
  EXPECT_EQ(order, (std::vector<std::string>{"activate A"}));
  EXPECT_EQ(*tq::TQUserDefaults::standardUserDefaults().stringForKey("FromA"), "yes");
  // Main, A and B.
  EXPECT_EQ(TQResourceLoader::loadedBundles().size(), 3u);

  main->principalClass();  // not repeated
  EXPECT_EQ(order.size(), 1u);

  write(dir + "/C.bundle/DynamicLoading.directives", "{ TQResourceDependencies = (Missing.filter); }");
  auto c = TQResourceLoader::bundleWithName("C.bundle");
  // The bundle itself is still found; the failure shows up as a null principal class.
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->principalClass());
  TQResourceLoader::deallocResources();
}

TEST(MenuModel, PathsPlacementsAndMalformedComponents) {
  tq::MenuModel model;
  std::string malformed;
  model.addMenuItem("Mail/Retrieve", "retrieveMail:", std::string("r"), &malformed);
  model.addMenuItem("Mail/Compose", "composeNewMessage:", std::nullopt, &malformed);
  // The bracketed prefix places the item and is not part of its title: Reply goes in ahead of
  // Compose, giving Retrieve, Reply, Compose.
  model.addMenuItem("Mail/[Before:Compose]Reply", "reply:", std::nullopt, &malformed);
  auto mail = model.root().itemWithTitle("Mail");
  ASSERT_TRUE(mail && mail->submenu);
  std::vector<std::string> titles;
  for (auto& i : mail->submenu->items) titles.push_back(i->title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Retrieve", "Reply", "Compose"}));
  EXPECT_EQ(model.menuItemWithTitle("Retrieve")->keyEquivalent, "r");
  EXPECT_FALSE(model.addMenuItem("Mail/[Sideways:Compose]X", "x:", std::nullopt, &malformed));
  // Just the offending component is reported, without the "Mail/" before it.
  EXPECT_EQ(malformed, "[Sideways:Compose]X");
}

TEST(Bundle, LocalizedStringsFallBackToTheUpperCaseKey) {
  EXPECT_EQ(Bundle::localizedString("Quit"), "Quit");
  EXPECT_EQ(Bundle::localizedString("no such key"), "NO SUCH KEY");
  // Unlike Bundle::localizedString, this returns the sentence unchanged, not in upper case.
  EXPECT_EQ(tq::localized("An English sentence."), "An English sentence.");
}
