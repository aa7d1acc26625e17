// The filter chain: which filters it holds (directives, registered classes,
// filter bundles), their order, how each of the four chains passes a
// message along, and what happens when a filter fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "filters/FilterController.h"
#include "filters/TextView.h"
#include "foundation/Bundle.h"
#include "foundation/FileManager.h"
#include "foundation/ModuleRegistry.h"
#include "foundation/ProcessInfo.h"
#include "foundation/TQException.h"
#include "foundation/TQLogCenter.h"
#include "foundation/TQResourceLoader.h"
#include "foundation/TQString.h"
#include "message/SimpleBody.h"

namespace mirabox {
namespace {

// The chain creates its filters through registered factories, so a test has no instance to ask.
// The shared list records the calls of all of them in the order they happen, and SetUp clears it
// for each test.
std::vector<std::string>& calls() {
  static std::vector<std::string> c;
  return c;
}

// A filter that records every call and does what it is told.
class ScriptedFilter : public Filter {
 public:
  // Drop affects only the two methods that return a message, and Raise only the display method. In
  // the other methods such a filter acts like Pass.
  enum Behaviour { Pass, Drop, Raise };
  ScriptedFilter(std::string name, int32_t priority, Behaviour behaviour)
      : _name(std::move(name)), _behaviour(behaviour) {
    setPriority(priority);
  }
  std::string className() const override { return _name; }
  void filterIncomingUsingMessageRepresentation(const std::shared_ptr<Message>&, TextView& view) override {
    // Recorded before the possible raise, so a call that fails is still seen in the list.
    calls().push_back(_name + " display");
    if (_behaviour == Raise) tq::TQException::raise(tq::kInvalidArgumentException, "%s", "scripted failure");
    // Appending at the end makes the text show the order of the calls: Early and then Late gives
    // "[Early][Late]".
    view.replaceCharactersInRangeWithString(TextRange{view.textStorage().length(), 0}, "[" + _name + "]");
  }
  void filterOutgoingUsingMessageRepresentation(const std::shared_ptr<Message>&, TextView& view) override {
    calls().push_back(_name + " delivery");
    // Inserting at the front reverses the picture: the filter that ran last stands first, as in
    // "<Late><Early>".
    view.replaceCharactersInRangeWithString(TextRange{0, 0}, "<" + _name + ">");
  }
  std::shared_ptr<Message> filterIncomingMessageSourceDestination(std::shared_ptr<Message> message, MessageRepository*,
                                                                  MessageRepository*) override {
    calls().push_back(_name + " fetch");
    // A null message tells the chain that the message has been dropped.
    return _behaviour == Drop ? nullptr : message;
  }
  std::shared_ptr<Message> filterOutgoingMessage(std::shared_ptr<Message> message) override {
    calls().push_back(_name + " outgoing");
    return _behaviour == Drop ? nullptr : message;
  }

 private:
  std::string _name;
  Behaviour _behaviour;
};

// Collects the log messages, so the tests can check for problems that the chain reports in the log
// instead of raising.
class Recorder : public tq::TQLogDestination {
 public:
  std::string className() const override { return "Recorder"; }
  void handleLog(const tq::TQLog& record) override { messages.push_back(record.message()); }
  std::string all() const { return tq::join(messages, "\n"); }
  std::vector<std::string> messages;
};

class FilterChain : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recorder is in place before anything touches the chain, so messages logged while the
    // chain is being built are caught too.
    recorder = std::make_shared<Recorder>();
    auto center = std::make_shared<tq::TQLogCenter>();
    center->addDestination(recorder);
    tq::TQLogCenter::setDefaultCenter(center);
    resources =
        tq::appendPathComponent(tq::ProcessInfo::temporaryDirectory(),
                                tq::stringWithFormat("chain-%d", ::testing::UnitTest::GetInstance()->random_seed()));
    // Removes what an earlier run may have left in the directory, since an old directives file or
    // bundle would change the chain.
    tq::FileManager::removeFile(resources);
    tq::FileManager::createDirectoryWithPath(resources);
    // Must be read before the search paths are replaced below, because TearDown puts these back.
    savedSearchPaths = tq::TQResourceLoader::searchPaths();
    // Both the bundle path and the search paths lead to the temporary directory, so only
    // directives and filter bundles that a test puts there are found.
    tq::Bundle::setMainBundlePath(resources);
    tq::TQResourceLoader::setSearchPaths({resources});
    calls().clear();
    FilterController::resetFilterList();
    auto reg = [](const char* name, int32_t priority, ScriptedFilter::Behaviour b) {
      // The factory keeps only the pointer to the name, which works because the names passed in
      // are string literals. Each call makes a new filter.
      FilterController::registerFilterClass(name, [=] { return std::make_shared<ScriptedFilter>(name, priority, b); });
    };
    // Registering a class does not put it into the chain; a directives file or a bundle has to
    // name it. In order of priority they are Early (-5), Raiser (50), Dropper (100), then Late and
    // Twin, which share 20000 on purpose.
    reg("Early", -5, ScriptedFilter::Pass);
    reg("Late", 20000, ScriptedFilter::Pass);
    reg("Dropper", 100, ScriptedFilter::Drop);
    reg("Raiser", 50, ScriptedFilter::Raise);
    reg("Twin", 20000, ScriptedFilter::Pass);
  }
  void TearDown() override {
    FilterController::resetFilterList();
    tq::Bundle::setMainBundlePath("");
    tq::TQResourceLoader::setSearchPaths(savedSearchPaths);
    tq::FileManager::removeFile(resources);
  }
  // Writes a property list such as { BuiltInFilters = (Late, Early); }. The tests call this before
  // they first use the chain, so that it is built from these names.
  void writeDirectives(const std::string& names) {
    tq::FileManager::writeFileAtomically(tq::appendPathComponent(resources, "Filter.directives"),
                                         "{ BuiltInFilters = (" + names + "); }\n", 0600);
  }
  // Asking for the list builds the chain, so this also triggers the log messages and exceptions
  // that building can cause.
  std::vector<std::string> order() {
    std::vector<std::string> names;
    for (const auto& f : FilterController::filterList()) names.push_back(f->className());
    return names;
  }

  std::shared_ptr<Recorder> recorder;
  std::string resources;
  std::vector<std::string> savedSearchPaths;
};

std::shared_ptr<Message> plainMessage() {
  return Message::messageWithHeaderBody(Header::headerWithString("Subject: s\n"), SimpleBody::bodyWithString("body"));
}

TEST_F(FilterChain, WithoutDirectivesOrBundlesTheChainIsEmpty) {
  EXPECT_TRUE(FilterController::filterList().empty());
  auto message = plainMessage();
  // The same message object comes back, not a copy, when there is no filter to handle it.
  EXPECT_EQ(FilterController::filterIncomingMessageSourceDestination(message, nullptr, nullptr), message);
  EXPECT_EQ(FilterController::filterOutgoingMessage(message), message);
  TextView view;
  view.setString("body");
  FilterController::filterIncomingUsingMessageRepresentation(message, view);
  FilterController::filterOutgoingUsingMessageRepresentation(message, view);
  EXPECT_EQ(view.string(), "body");
}

TEST_F(FilterChain, FiltersRunByPriorityAndUnknownNamesAreSkipped) {
  // The names are deliberately out of order, since priority decides and not the position in the
  // list. MIME is not one of the scripted classes of SetUp, and its priority must lie between -5
  // and 20000 for the order expected next.
  writeDirectives("Late, NoSuchFilter, MIME, Early");
  EXPECT_EQ(order(), (std::vector<std::string>{"Early", "MIME", "Late"}));
  EXPECT_NE(recorder->all().find("FilterController filterList: class not found: NoSuchFilter"), std::string::npos)
      << recorder->all();
  auto message = plainMessage();
  TextView view;
  view.setString("body");
  FilterController::filterIncomingUsingMessageRepresentation(message, view);
  EXPECT_EQ(view.string(), "body[Early][Late]");
  // Delivery runs through the filters in the same direction as display, Early before Late. Late
  // only comes first in the text because it inserts in front of what Early wrote.
  FilterController::filterOutgoingUsingMessageRepresentation(message, view);
  EXPECT_EQ(view.string(), "<Late><Early>body[Early][Late]");
}

TEST_F(FilterChain, ADroppedMessageGoesNoFurther) {
  writeDirectives("Late, Dropper, Early");
  auto message = plainMessage();
  EXPECT_EQ(FilterController::filterIncomingMessageSourceDestination(message, nullptr, nullptr), nullptr);
  EXPECT_EQ(FilterController::filterOutgoingMessage(message), nullptr);
  // Dropper, at 100, runs between Early at -5 and Late at 20000. No call of Late is recorded, so
  // the chain stops at the null result and does not hand it on.
  EXPECT_EQ(calls(), (std::vector<std::string>{"Early fetch", "Dropper fetch", "Early outgoing", "Dropper outgoing"}));
}

TEST_F(FilterChain, AFilterThatRaisesWhileDisplayingIsLoggedAndSkipped) {
  writeDirectives("Late, Raiser, Early");
  auto message = plainMessage();
  TextView view;
  view.setString("body");
  FilterController::filterIncomingUsingMessageRepresentation(message, view);
  // Raiser runs second and adds nothing. The text that Early added before it is kept, and Late
  // still gets its turn.
  EXPECT_EQ(view.string(), "body[Early][Late]");
  EXPECT_EQ(calls(), (std::vector<std::string>{"Early display", "Raiser display", "Late display"}));
  EXPECT_NE(recorder->all().find("Received exception while filtering message"), std::string::npos);
  EXPECT_NE(recorder->all().find("using filter Raiser: NSInvalidArgumentException: scripted failure"),
            std::string::npos)
      << recorder->all();
}

TEST_F(FilterChain, TwoFiltersOfOnePriorityCannotBeOrdered) {
  writeDirectives("Late, Early, Twin");
  // The second attempt shows that a failed build leaves nothing behind that a later call would
  // return as a finished chain.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      FilterController::filterList();
      FAIL() << "built a chain with two filters of one priority";
    } catch (const tq::TQException& e) {
      EXPECT_EQ(e.name(), tq::kInternalInconsistencyException);
      EXPECT_EQ(e.reason(), "Filter Late has same priority (20000) as filter Twin");
    }
  }
  // compare: says the same of the pair.
  ScriptedFilter a("A", 3, ScriptedFilter::Pass), b("B", 3, ScriptedFilter::Pass), c("C", 4, ScriptedFilter::Pass);
  // With equal priorities there is no order to return, so the comparison raises. For 3 against 4
  // the lower number sorts first, matching the order in which the chain runs.
  EXPECT_THROW(a.compare(b), tq::TQException);
  EXPECT_EQ(a.compare(c), ComparisonResult::Ascending);
  EXPECT_EQ(c.compare(a), ComparisonResult::Descending);
}

TEST_F(FilterChain, FilterBundlesPlugInByTheirModule) {
  writeDirectives("Early");
  for (const char* bundle : {"Extra.filter", "Empty.filter"})
    tq::FileManager::createDirectoryWithPath(tq::appendPathComponent(resources, bundle));
  // The module is registered under the bundle's directory name and gives the name of its principal
  // class, which is then looked up among the registered filter classes. Empty.filter gets no
  // module, so it is logged and left out while the rest of the chain is built.
  tq::ModuleRegistry::registerModule("Extra.filter", tq::ModuleClass{"ExtraFilter", {}});
  FilterController::registerFilterClass(
      "ExtraFilter", [] { return std::make_shared<ScriptedFilter>("ExtraFilter", 7, ScriptedFilter::Pass); });
  // ExtraFilter is not in the directives; its bundle alone brings it in. Its priority of 7 places
  // it after Early at -5.
  EXPECT_EQ(order(), (std::vector<std::string>{"Early", "ExtraFilter"}));
  EXPECT_NE(recorder->all().find("unable to load principal class from bundle: " +
                                 tq::appendPathComponent(resources, "Empty.filter")),
            std::string::npos)
      << recorder->all();
  // TearDown does not undo module registrations, so the test removes its own.
  tq::ModuleRegistry::unregisterModule("Extra.filter");
}

}  // namespace
}  // namespace mirabox
