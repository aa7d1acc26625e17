// The behaviour of a message list window, without any window: the rows of
// one repository in the order "MessageSortingMethod" asks for (deleted
// messages left out unless "DisplayDeletedMessages"), the selection, the
// message shown below the list (marked read when shown), deleting with an
// undo stack and the row selected after a delete, undeleting, compacting,
// the totals line and full-header mode. The desktop's list model and
// message pane are thin views over it; tests drive it directly.
//
// Rows hold repository indices only: a row's header is asked of the
// repository when a view wants it. The repository is shared; the viewer
// follows its TQMessageRepositoryUpdated and TQMessagesDidTransfer and
// tells its views through the change handler. Main thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "filters/TextView.h"
#include "store/MessageRepository.h"

namespace mirabox {

inline constexpr const char* kMessageSortingMethodChangedNotification = "TQMessageSortingMethodChanged";
inline constexpr const char* kRepositoryViewerWillCloseNotification = "TQRepositoryViewerWillClose";

class RepositoryViewer {
 public:
  using ChangeHandler = std::function<void()>;

  explicit RepositoryViewer(std::shared_ptr<MessageRepository> repository);
  ~RepositoryViewer();
  RepositoryViewer(const RepositoryViewer&) = delete;
  RepositoryViewer& operator=(const RepositoryViewer&) = delete;

  const std::shared_ptr<MessageRepository>& repository() const { return _repository; }
  std::string title() const { return _repository->title(); }

  // Called after every refresh of the rows (the list and the totals).
  void setChangeHandler(ChangeHandler handler) { _changed = std::move(handler); }
  // Called when the shown message changed (or was cleared).
  void setDisplayHandler(ChangeHandler handler) { _displayChanged = std::move(handler); }

  // The sorting method's value; "Number" when the setting is absent.
  static std::string sortingMethod();
  // switchToSortingBy...: stores the method and tells every viewer.
  static void switchToSorting(const std::string& method);
  // The repository indices in the order of the sorting method (all of them,
  // deleted ones included).
  std::vector<size_t> sortedIndices();

  // refreshMessageList: rebuilds the rows, keeps the selected messages
  // selected (the selection is cleared when the list got shorter).
  void refreshMessageList();
  size_t rowCount() const { return _rows.size(); }

  // The quick filter: only the messages whose sender or subject contains
  // the text (ASCII case ignored) are listed; empty lists every message.
  // A local mailbox answers from its table of contents, so filtering reads
  // no message; a text that extends the last one tests only the messages
  // that passed it.
  void setFilterText(const std::string& text);
  const std::string& filterText() const { return _filter; }
  // The repository index of a row.
  size_t indexAtRow(size_t row) const { return _rows.at(row); }
  std::shared_ptr<Header> headerAtRow(size_t row);
  std::optional<size_t> rowOfIndex(size_t index) const;
  std::optional<size_t> firstUnreadRow() const { return _firstUnreadRow; }

  // "%u messages (%@)", then " - %u deleted (%@)" when some are marked.
  std::string totalsLine() const;
  uint64_t totalBytes() const { return _totalBytes; }
  size_t deletedCount() const { return _deletedMessages; }

  // Rows ascending, duplicates and rows past the end dropped.
  void setSelectedRows(std::vector<size_t> rows);
  const std::vector<size_t>& selectedRows() const { return _selectedRows; }
  std::vector<size_t> selectedIndices() const;
  std::shared_ptr<Message> selectedMessage();
  void clearSelection();

  // messageSelected: shows the single selected message, or clears the
  // display. Answers whether the display changed: the row already shown is
  // not shown again unless fullHeader, which shows the stored header and
  // raw body with no filter.
  bool messageSelected(bool fullHeader = false);
  std::optional<size_t> shownRow() const { return _shownRow; }
  const std::shared_ptr<Message>& shownMessage() const { return _shownMessage; }
  // The text of the shown message (empty when none).
  TextView& messageText() { return *_text; }
  bool showsFullHeader() const { return _fullHeader; }

  // Each answers false where the window would beep (nothing to act on).
  bool markSelectedMessagesRead(bool read);
  bool deleteSelectedMessages();
  bool undeleteSelectedMessages();
  bool compactMailbox();
  size_t undoDepth() const { return _deletedQueue.size(); }

  size_t unreadCount() { return _repository->unreadCount(); }

  // The message's display text as the incoming filter chain makes it,
  // without its header (bodyWithMessage:representation:).
  static void bodyWithMessage(const std::shared_ptr<Message>& message, TextView& view);

 private:
  void afterDelete(size_t firstRow, size_t lastRow, size_t selectedCount);
  void alert(const std::string& title, const std::string& text);
  void notifyChanged();
  void notifyDisplay();
  // Whether the message passes the quick filter (computed for every index
  // by setFilterText and refreshMessageList).
  void computeFilter(bool narrowing);

  std::shared_ptr<MessageRepository> _repository;
  static constexpr size_t kNoRow = static_cast<size_t>(-1);
  std::vector<size_t> _rows;
  std::vector<size_t> _rowOfIndex;  // the row of each repository index, kNoRow when not listed
  std::vector<size_t> _selectedRows;
  std::vector<IndexList> _deletedQueue;
  uint64_t _totalBytes = 0;
  uint64_t _deletedBytes = 0;
  size_t _deletedMessages = 0;
  std::optional<size_t> _shownRow;
  std::optional<size_t> _firstUnreadRow;
  std::shared_ptr<Message> _shownMessage;
  std::unique_ptr<TextView> _text;
  bool _fullHeader = false;
  std::string _filter;
  std::vector<char> _passes;  // per repository index, while a filter is set
  bool _filterFresh = false;  // _passes were computed for the refresh that follows
  ChangeHandler _changed;
  ChangeHandler _displayChanged;
};

}  // namespace mirabox
