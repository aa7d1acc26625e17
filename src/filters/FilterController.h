// The chain of filters every message passes, in ascending order of
// priority: the built-in filters that the "Filter" directives name under
// "BuiltInFilters", then the principal classes of the filter bundles
// (resources with the extension "filter"). Filter classes are compiled in
// and registered by name; a filter added later registers itself with
// FilterClassRegistration (or in the built-in table of FilterController.cpp)
// and is then named in the directives or by a bundle's module.
//
// All state is class-level. The list is built once, on first use, under a
// lock, and then only read; each chain runs over the list as it was when
// the chain started. Two filters of one priority cannot be ordered: that is
// found before the list is sorted and raised from the first use
// (NSInternalInconsistencyException "Filter %@ has same priority (%d) as
// filter %@"); no list is kept then, so every use raises until it is
// mended. The list owns its filters.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filters/Filter.h"

namespace mirabox {

class FilterController {
 public:
  using Factory = std::function<std::shared_ptr<Filter>()>;
  using FilterList = std::vector<std::shared_ptr<Filter>>;

  // A later registration of the same name replaces the earlier one.
  static void registerFilterClass(const std::string& name, Factory factory);
  static void unregisterFilterClass(const std::string& name);
  static bool isFilterClassRegistered(const std::string& name);
  // A new instance of the named class, or null.
  static std::shared_ptr<Filter> filterWithClassName(const std::string& name);

  static FilterList filterList();
  static void setFilterList(FilterList list);
  // Forgets the list; the next use builds it again (tests, a new directives
  // file).
  static void resetFilterList();
  // No filter class registered and no list (a test program between its
  // tests registers the built-in ones again, see FilterBuiltins).
  static void resetRegistry();

  // Each filter gets the previous one's result; stops at the first null.
  static std::shared_ptr<Message> filterIncomingMessageSourceDestination(std::shared_ptr<Message> message,
                                                                         MessageRepository* source,
                                                                         MessageRepository* destination);
  // Every filter in turn; one that raises is logged ("Received exception
  // while filtering message %@ using filter %@: %@") and the next one runs
  // on the representation as it was left.
  static void filterIncomingUsingMessageRepresentation(const std::shared_ptr<Message>& message,
                                                       TextView& representation);
  static void filterOutgoingUsingMessageRepresentation(const std::shared_ptr<Message>& message,
                                                       TextView& representation);
  static std::shared_ptr<Message> filterOutgoingMessage(std::shared_ptr<Message> message);

 private:
  static FilterList buildFilterList();
};

// Place at namespace scope in a filter's source file.
struct FilterClassRegistration {
  FilterClassRegistration(const std::string& name, FilterController::Factory factory) {
    FilterController::registerFilterClass(name, std::move(factory));
  }
};

}  // namespace mirabox
