// MessageFinder: the shared find text, the search over the sources, the
// worker and its hand-over, and the text find.
#include "app/MessageFinder.h"

#include <mutex>

#include "app/MailboxBrowser.h"
#include "foundation/Bundle.h"
#include "foundation/NotificationCenter.h"
#include "foundation/TQDefaultsHandler.h"
#include "foundation/TQLog.h"
#include "foundation/TQString.h"
#include "foundation/TQUserDefaults.h"
#include "foundation/TQWorkQueue.h"
#include "store/BerkleyMailbox.h"

namespace mirabox {

namespace {

// Both statics are made on first use, and C++ makes that initialisation thread-safe. The storage
// has no lock of its own, so each access below holds this one.
std::mutex& findTextLock() {
  static std::mutex lock;
  return lock;
}

std::string& findTextStorage() {
  static std::string text;
  return text;
}

// A localised text with its one "%d" or "%@" filled in.
std::string fill(const std::string& english, const std::string& value) {
  std::string text = tq::localized(english);
  // Only the first mark found is replaced and the function returns at once, so a value that itself
  // contains "%d" is never filled in again.
  for (const char* mark : {"%d", "%@", "%u"}) {
    size_t at = text.find(mark);
    if (at != std::string::npos) return text.replace(at, 2, value);
  }
  return text;
}

// Folds ASCII letters only: 'Q' becomes 'q', while accented letters must match exactly.
char16_t folded(char16_t c, bool ignoreCase) { return ignoreCase && c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c; }

// The first (or, backwards, the last) occurrence inside [from, to).
std::optional<size_t> occurrence(std::u16string_view text, std::u16string_view needle, size_t from, size_t to,
                                 bool forward, bool ignoreCase) {
  // The whole match must fit in [from, to). This check also keeps the subtraction that gives the
  // last start from wrapping below zero.
  if (to > text.size() || from >= to || to - from < needle.size()) return std::nullopt;
  auto at = [&](size_t p) {
    for (size_t i = 0; i < needle.size(); ++i)
      if (folded(text[p + i], ignoreCase) != folded(needle[i], ignoreCase)) return false;
    return true;
  };
  size_t last = to - needle.size();
  if (forward) {
    for (size_t p = from; p <= last; ++p)
      if (at(p)) return p;
  } else {
    // Counts down from last + 1 and decrements in the test, so position 0 is tried and the
    // unsigned index never goes below from. With six characters and a needle of three, the starts
    // tried are 3, 2, 1, 0.
    for (size_t p = last + 1; p-- > from;)
      if (at(p)) return p;
  }
  return std::nullopt;
}

}  // namespace

MessageFinder::MessageFinder() = default;

MessageFinder::~MessageFinder() {
  // The flag comes first so that the worker's next progress call stops the search; join() then
  // waits for it. Destroying a std::thread that is still joinable would end the program.
  _cancel = true;
  join();
}

void MessageFinder::join() {
  if (_worker.joinable()) _worker.join();
}

std::string MessageFinder::findString() {
  std::lock_guard<std::mutex> guard(findTextLock());
  return findTextStorage();
}

void MessageFinder::setFindString(const std::string& text, const void* sender) {
  {
    // The lock is released before the post below. An observer that calls findString() during the
    // post would otherwise block on this non-recursive mutex.
    std::lock_guard<std::mutex> guard(findTextLock());
    if (findTextStorage() == text) return;
    findTextStorage() = text;
  }
  tq::NotificationCenter::defaultCenter().post(kFindPasteboardDidChangeNotification, sender);
}

bool MessageFinder::ignoresCase() { return tq::TQUserDefaults::standardUserDefaults().boolForKey("CaseSensitiveFind"); }

void MessageFinder::setIgnoresCase(bool flag) {
  auto& handler = tq::TQDefaultsHandler::mainHandler();
  handler.setDefaultBOOLWithValue("CaseSensitiveFind", flag);
  handler.writeDefaults();
}

std::optional<MessageQuery> MessageFinder::query(std::string* error) const {
  return MessageQuery::make(_field, findString(), _regularExpression, ignoresCase(), error);
}

std::vector<MessageFinder::Source> MessageFinder::localMailboxes(MailboxBrowser& browser) {
  std::vector<Source> out;
  // A std::function, so that the lambda can call itself. A parent is listed before its children,
  // and a node without a local mailbox is skipped but its children are still visited.
  std::function<void(const std::vector<MailboxBrowser::Node>&)> walk = [&](const auto& nodes) {
    for (const auto& node : nodes) {
      if (node.mailbox && std::dynamic_pointer_cast<BerkleyMailbox>(node.mailbox))
        out.push_back(Source{node.path, nullptr, node.mailbox});
      walk(node.children);
    }
  };
  walk(browser.nodes());
  return out;
}

std::vector<MessageFinder::Found> MessageFinder::search(const std::vector<Source>& sources, const MessageQuery& query,
                                                        const std::function<bool(double)>& progress, bool* cancelled,
                                                        std::vector<std::string>* failures) {
  if (cancelled) *cancelled = false;
  std::vector<Found> found;
  const double parts = sources.empty() ? 1.0 : static_cast<double>(sources.size());
  for (size_t s = 0; s < sources.size(); ++s) {
    const Source& source = sources[s];
    // Asked before each source as well, so a cancel takes effect before the next mailbox's
    // repository is made.
    if (progress && !progress(s / parts)) {
      if (cancelled) *cancelled = true;
      break;
    }
    bool stopped = false;
    // An exception costs only the source that raised it: it is logged, noted in failures, and the
    // loop goes on. A source that yields no repository is passed over without a failure entry.
    try {
      auto repository = source.repository ? source.repository : source.mailbox->repository();
      if (!repository) continue;
      IndexList indices = repository->indicesOfMessagesMatching(
          query,
          [&](uint64_t done, uint64_t total) {
            // Each source counts for an equal share, whatever its size. With four sources, 50 of
            // 200 messages done in the second gives (1 + 0.25) / 4 = 0.3125. A total of zero
            // counts as a finished source and avoids dividing by zero.
            return !progress || progress((s + (total ? static_cast<double>(done) / total : 1.0)) / parts);
          },
          &stopped);
      // Done before stopped is looked at, so the matches returned by an interrupted source are
      // kept and a cancelled search still shows them.
      if (!indices.empty()) found.push_back(Found{source.name, repository, std::move(indices)});
    } catch (const std::exception& e) {
      TQ_LOG_WARNING("MessageFinder", "Unable to search the mailbox %s: %s", source.name.c_str(), e.what());
      if (failures) failures->push_back(source.name + ": " + e.what());
    }
    if (stopped) {
      if (cancelled) *cancelled = true;
      break;
    }
  }
  if (progress && !(cancelled && *cancelled)) progress(1.0);
  return found;
}

MessageFinder::Results MessageFinder::makeResults(std::vector<Found> found, const std::string& findText, bool cancelled,
                                                  std::vector<std::string> failures) {
  Results results;
  results.cancelled = cancelled;
  results.failures = std::move(failures);
  auto composite = std::make_shared<CompositeMessageRepository>();
  composite->setTitle(fill("Results from find of \"%@\"", findText));
  for (auto& f : found) {
    results.sources.push_back(f.repository);
    results.sourceNames.push_back(f.name);
    // The messages under the source's lock, then into the composite without
    // it: the composite takes its own lock before a source's.
    MessageList messages;
    {
      std::lock_guard<std::recursive_mutex> guard(f.repository->lock());
      size_t count = f.repository->numberOfMessages();
      // The indices were gathered earlier on the worker, so they are checked against the present
      // count in case the repository has become shorter.
      for (size_t index : f.indices)
        if (index < count) messages.push_back(f.repository->messageAtIndex(index));
    }
    for (size_t i = 0; i < messages.size(); ++i)
      composite->addMessageIndexRepository(messages[i], f.indices[i], f.repository);
  }
  results.count = composite->numberOfMessages();
  // An empty composite is dropped, so callers can test the repository pointer instead of the
  // count.
  if (results.count) results.repository = std::move(composite);
  return results;
}

std::string MessageFinder::sourceNameOf(const Results& results, Message& message) {
  // Matched by pointer identity; sources and sourceNames are filled in step, so one index serves
  // both.
  auto source = messageRepository(message);
  for (size_t i = 0; i < results.sources.size(); ++i)
    if (results.sources[i] == source) return results.sourceNames[i];
  return {};
}

bool MessageFinder::start(std::vector<Source> sources) {
  if (_running) {
    _status = tq::localized("A search is running");
    return false;
  }
  std::string error;
  auto q = query(&error);
  if (!q) {
    _status = error;
    return false;
  }
  // Assigning to a std::thread that is still joinable ends the program, so any earlier worker is
  // joined before _worker is reused.
  join();
  _cancel = false;
  _progress = 0;
  _running = true;
  _status = tq::localized("Searching\u2026");
  // Weak, so that the worker and the queued block don't keep the flag alive: it expires when the
  // finder is destroyed.
  std::weak_ptr<bool> alive = _alive;
  std::string text = findString();
  // The worker gets its own sources, query and text, so changing the finder's settings or the
  // shared find text during a search doesn't affect it.
  _worker = std::thread([this, alive, sources = std::move(sources), query = std::move(*q), text] {
    bool cancelled = false;
    std::vector<std::string> failures;
    auto found = search(
        sources, query,
        [this](double fraction) {
          // Kept in thousandths so that an atomic integer will do: 0.3125 is stored as 312 and
          // progress() returns 0.312.
          _progress = static_cast<unsigned>(fraction * 1000);
          return !_cancel.load();
        },
        &cancelled, &failures);
    tq::TQWorkQueue::defaultQueue().performSelectorTarget(
        "findFinished:", "MessageFinder",
        [this, alive, found = std::move(found), cancelled, failures = std::move(failures), text]() mutable {
          // The finder may be gone by the time the queue runs this block, so the flag is tested
          // before anything is reached through this.
          if (alive.expired()) return;
          finish(std::move(found), cancelled, std::move(failures), text);
        });
  });
  return true;
}

void MessageFinder::cancel() {
  // Only raises the flag. _running stays true until finish() runs, so start() keeps refusing until
  // then.
  if (_running) _cancel = true;
}

void MessageFinder::finish(std::vector<Found> found, bool cancelled, std::vector<std::string> failures,
                           std::string text) {
  // The worker queued this call as its last step and may still be returning, so the wait is short.
  join();
  // Cleared before the handler is called, so the handler may start the next search itself.
  _running = false;
  _last = makeResults(std::move(found), text, cancelled, std::move(failures));
  std::string count = std::to_string(_last.count);
  if (cancelled)
    _status = fill("Cancelled (%d found)", count);
  else if (_last.count == 0)
    _status = tq::localized("Not found");
  else
    _status = fill("%d found", count);
  if (_finished) _finished(_last);
}

std::optional<std::pair<size_t, size_t>> MessageFinder::findInText(std::u16string_view text, std::u16string_view needle,
                                                                   size_t selection, size_t length, bool forward,
                                                                   bool wrap, bool ignoreCase) {
  if (needle.empty() || text.empty()) return std::nullopt;
  selection = std::min(selection, text.size());
  // The searched ranges end at the selection's start or begin at its end, so a match that overlaps
  // the selection is not found. In "abab" with 2 to 4 selected, a forward search for "ab" has
  // nothing left after 4, wraps to [0, 2) and returns (0, 2).
  size_t after = std::min(text.size(), selection + length);
  std::optional<size_t> at;
  if (forward) {
    at = occurrence(text, needle, after, text.size(), true, ignoreCase);
    if (!at && wrap) at = occurrence(text, needle, 0, selection, true, ignoreCase);
  } else {
    at = occurrence(text, needle, 0, selection, false, ignoreCase);
    if (!at && wrap) at = occurrence(text, needle, after, text.size(), false, ignoreCase);
  }
  if (!at) return std::nullopt;
  return std::make_pair(*at, *at + needle.size());
}

}  // namespace mirabox
