// The behaviour of the find panel without a window: what to look for (the
// find text, which part of the messages, literal or regular expression,
// case ignored as "CaseSensitiveFind" says: YES ignores case), where (the
// current message list's repository, or every local mailbox of the tree),
// the search on a worker thread with its progress and a cancel, and the
// found messages as one CompositeMessageRepository titled "Results from
// find of "%@"" that a message list window shows. The desktop's find panel
// is a thin view over it; mirabox-cli's search uses the same search().
//
// The find text is the program's own (the desktop here has no find
// pasteboard): one text shared by every finder and every text find of the
// message pane; a change is announced as "TQFindPasteboardDidChange".
//
// Also the text find of a shown message: the next or previous occurrence
// of the find text from the selection, with wrap-around.
//
// A finder belongs to the main thread; its worker touches only the
// repositories (under their locks) and its own atomics, and hands the
// found indices back through the default work queue, where the results are
// made. Destroying a finder cancels its search and waits for the worker.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "store/CompositeMessageRepository.h"
#include "store/Mailbox.h"
#include "store/MessageQuery.h"

namespace mirabox {

inline constexpr const char* kFindPasteboardDidChangeNotification = "TQFindPasteboardDidChange";

class MailboxBrowser;

class MessageFinder {
 public:
  enum class Scope { CurrentMailbox, AllMailboxes };

  // One place to search: a repository, or a mailbox whose repository the
  // worker makes (reading a big mailbox's table is the worker's job too).
  struct Source {
    std::string name;  // as the mailbox tree names it ("Projects/Invoices")
    std::shared_ptr<MessageRepository> repository;
    std::shared_ptr<Mailbox> mailbox;
  };
  // What one source gave.
  struct Found {
    std::string name;
    std::shared_ptr<MessageRepository> repository;
    IndexList indices;
  };
  struct Results {
    std::shared_ptr<CompositeMessageRepository> repository;  // null when nothing was found
    // The searched repositories, kept as long as the results are: the found
    // messages name their source without owning it.
    std::vector<std::shared_ptr<MessageRepository>> sources;
    std::vector<std::string> sourceNames;  // beside sources
    size_t count = 0;
    bool cancelled = false;
    std::vector<std::string> failures;  // "NAME: reason" for sources that could not be searched
  };

  MessageFinder();
  ~MessageFinder();
  MessageFinder(const MessageFinder&) = delete;
  MessageFinder& operator=(const MessageFinder&) = delete;

  // The program's find text.
  static std::string findString();
  // Announces "TQFindPasteboardDidChange" (sender: the one who set it) when
  // the text changed.
  static void setFindString(const std::string& text, const void* sender = nullptr);

  MessageQuery::Field field() const { return _field; }
  void setField(MessageQuery::Field field) { _field = field; }
  bool regularExpression() const { return _regularExpression; }
  void setRegularExpression(bool flag) { _regularExpression = flag; }
  Scope scope() const { return _scope; }
  void setScope(Scope scope) { _scope = scope; }
  // "CaseSensitiveFind": true ignores case (the default).
  static bool ignoresCase();
  // caseSensitivityToggled: stored through the defaults handler and written.
  static void setIgnoresCase(bool flag);

  // The query of the current settings and find text; nothing (with the
  // reason) for an empty text or a pattern that does not compile.
  std::optional<MessageQuery> query(std::string* error) const;

  // Every local mailbox of the tree, in the tree's order (remote mailboxes
  // and folders not yet listed are left out).
  static std::vector<Source> localMailboxes(MailboxBrowser& browser);

  // The search itself, on the calling thread: each source in turn. Progress
  // is told the fraction done (0 to 1) and answers false to stop.
  static std::vector<Found> search(const std::vector<Source>& sources, const MessageQuery& query,
                                   const std::function<bool(double)>& progress, bool* cancelled,
                                   std::vector<std::string>* failures);
  // The found messages as results (on the main thread: the messages are the
  // repositories' own objects).
  static Results makeResults(std::vector<Found> found, const std::string& findText, bool cancelled,
                             std::vector<std::string> failures);

  // findAll: starts the search of the sources on a worker. False, with the
  // status saying why, when one is running or there is nothing to find.
  bool start(std::vector<Source> sources);
  // Asks the running search to stop; its results say cancelled.
  void cancel();
  bool isRunning() const { return _running; }
  // 0 to 1 while running.
  double progress() const { return _progress.load() / 1000.0; }
  // "", "Searching…", "Not found", "%d found", "Cancelled (%d found)", or why it could not start.
  const std::string& status() const { return _status; }
  // Called on the main thread when a search ended (also a cancelled one).
  void setFinishedHandler(std::function<void(const Results&)> handler) { _finished = std::move(handler); }
  const Results& lastResults() const { return _last; }
  // The name of the source a found message came from ("" when none).
  static std::string sourceNameOf(const Results& results, Message& message);

  // The text find: the range [start, end) of the next (forward) or previous
  // occurrence of needle in text, never inside the selection [selection,
  // selection + length); wrapping round when nothing lies beyond it.
  // Nothing when there is none (or the needle is empty).
  static std::optional<std::pair<size_t, size_t>> findInText(std::u16string_view text, std::u16string_view needle,
                                                             size_t selection, size_t length, bool forward, bool wrap,
                                                             bool ignoreCase);

 private:
  void finish(std::vector<Found> found, bool cancelled, std::vector<std::string> failures, std::string text);
  void join();

  MessageQuery::Field _field = MessageQuery::Field::Any;
  bool _regularExpression = false;
  Scope _scope = Scope::CurrentMailbox;
  std::thread _worker;
  std::atomic<bool> _cancel{false};
  std::atomic<unsigned> _progress{0};
  bool _running = false;
  std::string _status;
  Results _last;
  std::function<void(const Results&)> _finished;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace mirabox
