/*
 * Keeps a table of filter factories by name and, built from it on first use, the priority-ordered
 * list that the four chain functions walk. The table, the list and the loaded bundles sit in one
 * State behind one mutex, which is held for short reads and writes and not while a factory or a
 * filter runs. Classes therefore have to be registered before the first chain runs; later
 * registrations take effect once the list is reset and built again.
 */
#include "filters/FilterController.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

#include "foundation/Bundle.h"
#include "foundation/TQException.h"
#include "foundation/TQLog.h"
#include "foundation/TQResourceLoader.h"

namespace mirabox {
namespace {

constexpr const char* kClassName = "FilterController";

// An empty optional means the list has not been built, which differs from a built list holding no
// filters: the latter is kept and not built again.
struct State {
  std::mutex lock;
  std::map<std::string, FilterController::Factory> classes;
  std::optional<FilterController::FilterList> list;
  std::vector<std::shared_ptr<tq::Bundle>> bundles;  // kept for the life of the process
};

// Allocated on first call and never deleted, so registrations from static constructors find it
// ready and code running at exit can still use it.
State& state() {
  static State* s = new State;
  return *s;
}

// Names a message in the log by its id, without the line ending, and its subject. A missing id
// shows as "-" and a missing subject as nothing.
std::string describe(const Message& message) {
  auto subject = message.header()->decodedStringForKey("Subject:");
  auto id = message.header()->messageID();
  return tq::stringWithFormat("<Message %s %s>",
                              id ? std::string(Header::removingNewlineTermination(*id)).c_str() : "-",
                              subject ? subject->c_str() : "");
}

}  // namespace

void FilterController::registerFilterClass(const std::string& name, Factory factory) {
  auto& st = state();
  std::lock_guard<std::mutex> guard(st.lock);
  st.classes[name] = std::move(factory);
}

void FilterController::unregisterFilterClass(const std::string& name) {
  auto& st = state();
  std::lock_guard<std::mutex> guard(st.lock);
  st.classes.erase(name);
}

bool FilterController::isFilterClassRegistered(const std::string& name) {
  auto& st = state();
  std::lock_guard<std::mutex> guard(st.lock);
  return st.classes.count(name) != 0;
}

// The factory is copied out and called after the lock is released. The mutex is not recursive, so
// a factory that registers or looks up a class would otherwise block on itself. An unknown name,
// an empty factory and a factory that answers null all give null.
std::shared_ptr<Filter> FilterController::filterWithClassName(const std::string& name) {
  Factory factory;
  {
    auto& st = state();
    std::lock_guard<std::mutex> guard(st.lock);
    auto it = st.classes.find(name);
    if (it == st.classes.end()) return nullptr;
    factory = it->second;
  }
  return factory ? factory() : nullptr;
}

// Collects the filters, checks their priorities and sorts them. It must be called without the
// state lock, because the lookups by name take it.
FilterController::FilterList FilterController::buildFilterList() {
  const char* op = "filterList";
  FilterList list;
  list.reserve(10);
  auto directives = tq::Bundle::mainBundle()->directives("Filter");
  const tq::PlistValue* names = directives ? directives->find("BuiltInFilters") : nullptr;
  if (names && names->isArray()) {
    for (const auto& entry : names->array()) {
      // Entries that are not strings are passed over silently, while an unknown name is logged;
      // neither stops the remaining names from loading.
      if (!entry.isString()) continue;
      const std::string& name = entry.string();
      if (!isFilterClassRegistered(name)) {
        TQ_LOG_ERROR(kClassName, "%s %s: class not found: %s", kClassName, op, name.c_str());
        continue;
      }
      if (auto filter = filterWithClassName(name)) list.push_back(std::move(filter));
    }
  }
  auto bundles = tq::TQResourceLoader::loadResourcesWithExtension("filter");
  for (const auto& bundle : bundles) {
    const tq::ModuleClass* module = bundle->principalClass();
    std::shared_ptr<Filter> filter = module ? filterWithClassName(module->name) : nullptr;
    // Asks the registry again because a null filter alone does not tell an unregistered class from
    // a factory that answered null. The first is logged, the second skipped without a word.
    if (!module || !isFilterClassRegistered(module->name)) {
      TQ_LOG_ERROR(kClassName, "%s %s: unable to load principal class from bundle: %s", kClassName, op,
                   bundle->bundlePath().c_str());
      continue;
    }
    if (filter) list.push_back(std::move(filter));
  }
  {
    auto& st = state();
    std::lock_guard<std::mutex> guard(st.lock);
    st.bundles.insert(st.bundles.end(), bundles.begin(), bundles.end());
  }
  // Equal priorities are found here, before sorting: a comparison that
  // raised inside std::sort would leave the list in no defined order.
  std::map<int32_t, const Filter*> seen;
  for (const auto& f : list) {
    // emplace leaves an existing entry alone, so on a clash the iterator points at the filter that
    // came earlier in the list, and the message names that one first.
    auto [it, fresh] = seen.emplace(f->priority(), f.get());
    if (!fresh)
      tq::TQException::raise(tq::kInternalInconsistencyException, "Filter %s has same priority (%d) as filter %s",
                             it->second->className().c_str(), static_cast<int>(f->priority()), f->className().c_str());
  }
  std::stable_sort(list.begin(), list.end(), [](const std::shared_ptr<Filter>& a, const std::shared_ptr<Filter>& b) {
    return a->priority() < b->priority();
  });
  return list;
}

// Answers a copy, so a chain keeps its filters alive and in order even when another thread
// replaces or resets the list meanwhile.
FilterController::FilterList FilterController::filterList() {
  auto& st = state();
  {
    std::lock_guard<std::mutex> guard(st.lock);
    if (st.list) return *st.list;
  }
  // Built outside the lock: building asks for classes by name.
  static std::mutex buildLock;
  // Lets one thread build at a time; those that waited find the finished list in the second check.
  // A factory must not call filterList() itself, since this lock is already held during the build.
  std::lock_guard<std::mutex> building(buildLock);
  {
    std::lock_guard<std::mutex> guard(st.lock);
    if (st.list) return *st.list;
  }
  FilterList list = buildFilterList();
  std::lock_guard<std::mutex> guard(st.lock);
  // setFilterList does not take the build lock and may have stored a list during the build. That
  // list wins and the one just built is discarded.
  if (!st.list) st.list = std::move(list);
  return *st.list;
}

// The list is taken as given, neither sorted nor checked for equal priorities, so the caller's
// order is the order in which the filters run.
void FilterController::setFilterList(FilterList list) {
  auto& st = state();
  std::lock_guard<std::mutex> guard(st.lock);
  st.list = std::move(list);
}

// The loaded bundles stay in the state; just the factories and the list are forgotten.
void FilterController::resetRegistry() {
  auto& st = state();
  std::lock_guard<std::mutex> guard(st.lock);
  st.classes.clear();
  st.list.reset();
}

void FilterController::resetFilterList() {
  auto& st = state();
  std::lock_guard<std::mutex> guard(st.lock);
  st.list.reset();
}

std::shared_ptr<Message> FilterController::filterIncomingMessageSourceDestination(std::shared_ptr<Message> message,
                                                                                  MessageRepository* source,
                                                                                  MessageRepository* destination) {
  // The loop runs over a temporary copy of the list, which lives until the loop ends. The message
  // is moved into each filter and replaced by its result, so a filter that changes nothing must
  // still return it.
  for (const auto& filter : filterList()) {
    if (!message) break;
    message = filter->filterIncomingMessageSourceDestination(std::move(message), source, destination);
  }
  return message;
}

void FilterController::filterIncomingUsingMessageRepresentation(const std::shared_ptr<Message>& message,
                                                                TextView& representation) {
  for (const auto& filter : filterList()) {
    // The try block covers a single filter, so a failure costs that filter's work and not the rest
    // of the chain. An error raised while the list is being built happens outside it and reaches
    // the caller.
    try {
      filter->filterIncomingUsingMessageRepresentation(message, representation);
    } catch (const tq::TQException& e) {
      TQ_LOG_ERROR(kClassName, "Received exception while filtering message %s using filter %s: %s: %s",
                   describe(*message).c_str(), filter->className().c_str(), e.name().c_str(), e.reason().c_str());
    } catch (const std::exception& e) {
      TQ_LOG_ERROR(kClassName, "Received exception while filtering message %s using filter %s: %s",
                   describe(*message).c_str(), filter->className().c_str(), e.what());
    }
  }
}

void FilterController::filterOutgoingUsingMessageRepresentation(const std::shared_ptr<Message>& message,
                                                                TextView& representation) {
  // Nothing is caught here: an exception from one filter ends the chain and reaches the caller,
  // with the edits of the earlier filters already in the representation.
  for (const auto& filter : filterList()) filter->filterOutgoingUsingMessageRepresentation(message, representation);
}

std::shared_ptr<Message> FilterController::filterOutgoingMessage(std::shared_ptr<Message> message) {
  for (const auto& filter : filterList()) {
    if (!message) break;
    message = filter->filterOutgoingMessage(std::move(message));
  }
  return message;
}

}  // namespace mirabox
