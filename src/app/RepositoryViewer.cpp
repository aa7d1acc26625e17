/*
 * Keeps the list of visible messages of one repository, its selection and the text of the message
 * shown. Two numberings run through the code: an index is a message's place in the repository, a
 * row its place in the sorted and filtered list; _rows maps row to index and _rowOfIndex maps
 * back. refreshMessageList rebuilds both, and the totals, after changes to the repository, filter,
 * sorting or flags, and carries the selection over as indices because rows move. Deleting and
 * compacting also settle the selection and let messageSelected update the text.
 */
#include "app/RepositoryViewer.h"

#include <algorithm>

#include "filters/Color.h"
#include "filters/FilterController.h"
#include "filters/Font.h"
#include "foundation/Bundle.h"
#include "foundation/ByteCountText.h"
#include "foundation/ErrorHandler.h"
#include "foundation/NotificationCenter.h"
#include "foundation/TQDefaultsHandler.h"
#include "foundation/TQException.h"
#include "foundation/TQLog.h"
#include "foundation/TQString.h"
#include "foundation/TQSubstringSearch.h"
#include "foundation/TQUserDefaults.h"
#include "message/Charset.h"
#include "store/CachedBerkleyMessageRepository.h"

namespace mirabox {

namespace {
// A localised text with its "%u" and "%@" places filled in order (the
// string tables keep the platform's own conversions).
std::string fill(const std::string& english, std::initializer_list<std::string> values) {
  // Only the translated text is scanned and a value goes straight to the output, so a "%u" inside
  // a value is not replaced. "%u messages (%@)" with "3" and "12 KB" gives "3 messages (12 KB)". A
  // translation has to keep the places in the same order, since values go by position; places
  // beyond the last value stay as written.
  std::string text = tq::localized(english), out;
  auto value = values.begin();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == 'u' || text[i + 1] == '@') && value != values.end()) {
      out += *value++;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}
}  // namespace

RepositoryViewer::RepositoryViewer(std::shared_ptr<MessageRepository> repository)
    : _repository(std::move(repository)), _text(TextView::temporaryTextView()) {
  if (!_repository)
    tq::TQException::raise(tq::kInternalInconsistencyException, "[%s %s]: required argument not supplied: %s, %s:%d",
                           "RepositoryViewer", "initWithRepository:", "repository", __FILE__, __LINE__);
  // The handlers capture this, so they may run only while the viewer lives; the destructor takes
  // them out of the centre.
  auto& center = tq::NotificationCenter::defaultCenter();
  center.addObserver(this, kMessageRepositoryUpdatedNotification, _repository.get(),
                     [this](const tq::Notification&) { refreshMessageList(); });
  center.addObserver(this, kMessageSortingMethodChangedNotification, nullptr, [this](const tq::Notification&) {
    _shownRow.reset();
    refreshMessageList();
  });
  center.addObserver(this, kMessagesDidTransferNotification, _repository.get(), [this](const tq::Notification&) {
    // The messages moved out are marked deleted here: the same steps as a delete.
    if (_selectedRows.empty()) {
      refreshMessageList();
      return;
    }
    // Copied out first, since afterDelete clears _selectedRows. The selection is kept sorted, so
    // front and back are its lowest and highest row.
    size_t first = _selectedRows.front(), last = _selectedRows.back(), count = _selectedRows.size();
    afterDelete(first, last, count);
  });
  refreshMessageList();
}

RepositoryViewer::~RepositoryViewer() {
  auto& center = tq::NotificationCenter::defaultCenter();
  // The observers go first, so the closing notification cannot make this viewer refresh itself;
  // its members still exist while others handle it.
  center.removeObserver(this);
  center.post(kRepositoryViewerWillCloseNotification, this);
}

std::string RepositoryViewer::sortingMethod() {
  // A missing value keeps the repository's order, as "Number" does.
  return tq::TQUserDefaults::standardUserDefaults().stringForKey("MessageSortingMethod").value_or("Number");
}

void RepositoryViewer::switchToSorting(const std::string& method) {
  // Stored before the notification is posted, because a viewer that hears it reads the method
  // again through sortedIndices.
  auto& handler = tq::TQDefaultsHandler::mainHandler();
  handler.setDefaultWithValue("MessageSortingMethod", method);
  handler.writeDefaults();
  tq::NotificationCenter::defaultCenter().post(kMessageSortingMethodChangedNotification, nullptr);
}

std::vector<size_t> RepositoryViewer::sortedIndices() {
  size_t n = _repository->numberOfMessages();
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  std::string method = sortingMethod();
  using Compare = ComparisonResult (Header::*)(const Header&) const;
  Compare compare = nullptr;
  if (method == "Date") compare = &Header::compareByDate;
  if (method == "From") compare = &Header::compareByFrom;
  if (method == "Size") compare = &Header::compareBySize;
  if (method == "Subject") compare = &Header::compareBySubject;
  if (method == "DisplayFrom") compare = &Header::compareByDisplayFrom;
  if (!compare) return order;
  if (auto* cached = dynamic_cast<CachedBerkleyMessageRepository*>(_repository.get());
      cached && (method == "Date" || method == "Size")) {
    // compareByDate and compareBySize answered from the records alone, step
    // for step (a message without a date sorts before anything, larger
    // messages first), so the order is the comparators' own.
    std::vector<CachedBerkleyMessageRepository::RowSummary> rows(n);
    for (size_t i = 0; i < n; ++i) rows[i] = cached->rowSummaryAtIndex(i);
    auto byDate = [&](size_t a, size_t b) {
      const auto &x = rows[a].date, &y = rows[b].date;
      if (!x) return true;
      if (!y) return false;
      return *x < *y;
    };
    if (method == "Date")
      std::stable_sort(order.begin(), order.end(), byDate);
    else
      std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (rows[a].size != rows[b].size) return rows[a].size > rows[b].size;
        return byDate(a, b);
      });
    return order;
  }
  HeaderList headers = _repository->headers();
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return ((*headers[a]).*compare)(*headers[b]) == ComparisonResult::Ascending;
  });
  return order;
}

void RepositoryViewer::refreshMessageList() {
  // Taken as indices before _rows is cleared, as a row number may mean another message once the
  // list is rebuilt.
  std::vector<size_t> selected = selectedIndices();
  size_t before = _rows.size();
  bool showDeleted = tq::TQUserDefaults::standardUserDefaults().boolForKey("DisplayDeletedMessages");
  std::optional<size_t> shownIndex;
  if (_shownRow && *_shownRow < _rows.size()) shownIndex = _rows[*_shownRow];

  _rows.clear();
  _totalBytes = _deletedBytes = 0;
  _deletedMessages = 0;
  _firstUnreadRow.reset();
  // A local mailbox answers flags and sizes from its table of contents, so
  // counting the list makes no header object; others make their headers.
  auto* cached = dynamic_cast<CachedBerkleyMessageRepository*>(_repository.get());
  // The repository may have changed since the filter was computed (a
  // fetch, a compaction, a file re-read): computed again, unless the text
  // was set just now.
  if (!_filter.empty() && !_filterFresh) computeFilter(false);
  // Good for one refresh only; the next one, which may follow a repository change, computes the
  // filter again.
  _filterFresh = false;
  for (size_t index : sortedIndices()) {
    if (!_filter.empty() && (index >= _passes.size() || !_passes[index])) continue;
    bool read, deleted;
    uint64_t size;
    if (cached) {
      auto summary = cached->rowSummaryAtIndex(index);
      read = summary.read, deleted = summary.deleted, size = summary.size;
    } else {
      auto header = _repository->headerAtIndex(index);
      read = header->isRead(), deleted = header->isDeleted(), size = header->size();
    }
    // Counted even when hidden, so that totalsLine can report them; with DisplayDeletedMessages
    // on, a deleted message adds its size to both sums.
    if (deleted) {
      ++_deletedMessages;
      _deletedBytes += size;
      if (!showDeleted) continue;
    }
    if (!_firstUnreadRow && !read) _firstUnreadRow = _rows.size();
    _totalBytes += size;
    _rows.push_back(index);
  }
  // The reverse of _rows: with _rows {4, 1, 7}, entries 4, 1 and 7 hold 0, 1 and 2, and the other
  // entries hold kNoRow.
  _rowOfIndex.assign(_repository->numberOfMessages(), kNoRow);
  for (size_t row = 0; row < _rows.size(); ++row)
    if (_rows[row] < _rowOfIndex.size()) _rowOfIndex[_rows[row]] = row;

  _selectedRows.clear();
  // A list that became shorter loses its selection: going from 10 rows to 9 clears it, while 10 or
  // more maps the kept indices to their new rows. afterDelete picks a new selection itself.
  if (_rows.size() >= before) {
    for (size_t index : selected)
      if (auto row = rowOfIndex(index)) _selectedRows.push_back(*row);
    std::sort(_selectedRows.begin(), _selectedRows.end());
  }
  _shownRow.reset();
  if (shownIndex) _shownRow = rowOfIndex(*shownIndex);
  notifyChanged();
}

void RepositoryViewer::setFilterText(const std::string& text) {
  if (text == _filter) return;
  // A text that contains the old one can match only messages the old one matched: after "ann",
  // "anna" needs testing just on those that passed. The counts must agree, since computeFilter
  // then reuses _passes and reads it up to the current number of messages.
  bool narrowing =
      !_filter.empty() && text.find(_filter) != std::string::npos && _passes.size() == _repository->numberOfMessages();
  _filter = text;
  if (_filter.empty())
    _passes.clear();
  else
    computeFilter(narrowing);
  _filterFresh = true;
  refreshMessageList();
}

void RepositoryViewer::computeFilter(bool narrowing) {
  tq::TQSubstringSearch search(_filter, /*ignoreCase=*/true);
  // Held over the whole loop, so that the count and the indices belong to one state of the
  // repository; the mutex is recursive, so calls made below may take it again on this thread.
  std::lock_guard<std::recursive_mutex> guard(_repository->lock());
  size_t count = _repository->numberOfMessages();
  if (!narrowing) _passes.assign(count, 1);
  auto* cached = dynamic_cast<CachedBerkleyMessageRepository*>(_repository.get());
  for (size_t i = 0; i < count; ++i) {
    if (!_passes[i]) continue;
    bool pass;
    if (cached) {
      auto [from, subject] = cached->recordTextsAtIndex(i);
      pass = search.isIn(from) || search.isIn(subject);
    } else {
      auto header = _repository->headerAtIndex(i);
      pass = search.isIn(header->displayFrom().value_or("")) || search.isIn(header->from().value_or("")) ||
             search.isIn(header->decodedStringForKey("Subject:").value_or(""));
    }
    _passes[i] = pass;
  }
}

std::shared_ptr<Header> RepositoryViewer::headerAtRow(size_t row) { return _repository->headerAtIndex(_rows.at(row)); }

std::optional<size_t> RepositoryViewer::rowOfIndex(size_t index) const {
  if (index >= _rowOfIndex.size() || _rowOfIndex[index] == kNoRow) return std::nullopt;
  return _rowOfIndex[index];
}

std::string RepositoryViewer::totalsLine() const {
  std::string line =
      fill("%u messages (%@)", {std::to_string(_rows.size()), tq::ByteCountText::stringForBytes(_totalBytes)});
  if (_deletedMessages > 0)
    line += " - " + fill("%u deleted (%@)",
                         {std::to_string(_deletedMessages), tq::ByteCountText::stringForBytes(_deletedBytes)});
  return line;
}

void RepositoryViewer::setSelectedRows(std::vector<size_t> rows) {
  // Sorted and without duplicates, as other methods take front and back for the lowest and highest
  // row; with 5 rows, {7, 2, 2, 0} becomes {0, 2}. The text does not change until messageSelected
  // is called.
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  while (!rows.empty() && rows.back() >= _rows.size()) rows.pop_back();
  _selectedRows = std::move(rows);
}

std::vector<size_t> RepositoryViewer::selectedIndices() const {
  std::vector<size_t> out;
  for (size_t row : _selectedRows)
    if (row < _rows.size()) out.push_back(_rows[row]);
  return out;
}

std::shared_ptr<Message> RepositoryViewer::selectedMessage() {
  if (_selectedRows.size() != 1) return nullptr;
  return _repository->messageAtIndex(_rows[_selectedRows[0]]);
}

void RepositoryViewer::clearSelection() {
  _selectedRows.clear();
  messageSelected(false);
}

void RepositoryViewer::bodyWithMessage(const std::shared_ptr<Message>& message, TextView& view) {
  message->userInfo().erase(kTopLevelMessageKey);
  message->userInfo()[kIncludeHeaderKey] = false;
  // Erases the key on every way out, also when a filter throws, so a later rendering of the
  // message does not find it.
  struct Restore {
    Message& m;
    ~Restore() { m.userInfo().erase(kIncludeHeaderKey); }
  } restore{*message};
  view.setString(Charset::fromUnlabeled(message->body()->stringValue().value_or("")));
  FilterController::filterIncomingUsingMessageRepresentation(message, view);
}

bool RepositoryViewer::messageSelected(bool fullHeader) {
  if (_selectedRows.size() != 1) {
    bool had = _shownMessage != nullptr || _shownRow;
    _shownRow.reset();
    _shownMessage.reset();
    _fullHeader = false;
    _text->setString("");
    if (had) notifyDisplay();
    return had;
  }
  size_t row = _selectedRows[0];
  // Only a plain view of the same row is left alone; asking for the full header, or coming back
  // from it, draws again. Methods that need a redraw reset _shownRow first.
  if (_shownRow == row && !fullHeader && !_fullHeader) return false;
  _shownRow = row;
  _fullHeader = fullHeader;
  auto message = _repository->messageAtIndex(_rows[row]);
  _shownMessage = message;
  message->userInfo()[kTopLevelMessageKey] = true;
  _text = TextView::temporaryTextView();
  if (fullHeader) {
    std::string raw = message->header()->description() + message->body()->stringValue().value_or("");
    _text->setString(Charset::fromUnlabeled(raw));
  } else {
    _text->setFont(Font::fontForDefault("FixedWidthFont", Font("Courier", 12.0)));
    _text->setString(Charset::fromUnlabeled(message->body()->stringValue().value_or("")));
    FilterController::filterIncomingUsingMessageRepresentation(message, *_text);
  }
  message->header()->setRead(true);
  // Rows before the first unread one were read when the list was built, so the search goes on from
  // the next row: if row 3 was the first unread, 4 is read and 5 is not, it becomes 5.
  if (_firstUnreadRow == row) {
    _firstUnreadRow.reset();
    for (size_t r = row + 1; r < _rows.size() && !_firstUnreadRow; ++r)
      if (!_repository->headerAtIndex(_rows[r])->isRead()) _firstUnreadRow = r;
  }
  notifyDisplay();
  return true;
}

bool RepositoryViewer::markSelectedMessagesRead(bool read) {
  if (_selectedRows.empty()) return false;
  for (size_t index : selectedIndices()) _repository->headerAtIndex(index)->setRead(read);
  refreshMessageList();
  return true;
}

bool RepositoryViewer::deleteSelectedMessages() {
  if (_selectedRows.empty()) return false;
  IndexList batch;
  std::optional<size_t> first, last;
  for (size_t row : _selectedRows) {
    size_t index = _rows[row];
    // Messages already deleted stay out of the batch, so undoing it later brings back only what
    // this call deleted.
    if (_repository->headerAtIndex(index)->isDeleted()) continue;
    batch.push_back(index);
    if (!first) first = row;
    last = row;
  }
  size_t selectedCount = _selectedRows.size();
  _shownRow.reset();
  if (batch.empty()) return true;
  _deletedQueue.push_back(batch);
  std::vector<size_t> ascending = batch;
  std::sort(ascending.begin(), ascending.end());
  size_t failure = 0;
  if (!_repository->markMessagesDeletedAtIndicesFailureIndex(true, ascending, &failure)) {
    alert(tq::localized("Delete"),
          fill("There was an error marking message %u for deletion", {std::to_string(failure + 1)}));
    refreshMessageList();
    return true;
  }
  afterDelete(*first, *last, selectedCount);
  return true;
}

void RepositoryViewer::afterDelete(size_t firstRow, size_t lastRow, size_t selectedCount) {
  bool showDeleted = tq::TQUserDefaults::standardUserDefaults().boolForKey("DisplayDeletedMessages");
  _selectedRows.clear();
  _shownRow.reset();
  refreshMessageList();
  // Signed: a selection larger than the last deleted row must not wrap
  // round to a huge row number.
  long long rows = static_cast<long long>(_rows.size());
  long long first = static_cast<long long>(firstRow), last = static_cast<long long>(lastRow);
  long long next = -1;
  if (!showDeleted) {
    if (last == 0) {
      next = 0;
    } else {
      // With deleted messages hidden, the row after the last deleted one moves up by the number
      // removed. Deleting rows 2 to 4 of 10 gives 4 - 3 + 1 = 2, where old row 5 now stands.
      // Deleting rows 8 and 9 gives 8 with only 8 rows left, which is past the end, so the row
      // before the first deleted one, 7, is taken.
      long long after = last - static_cast<long long>(selectedCount) + 1;
      next = (after >= 0 && after < rows) ? after : first - 1;
    }
  } else {
    next = last + 1 < rows ? last + 1 : first - 1;
  }
  // Also covers an empty list: rows is 0, next becomes -1, and nothing is selected.
  if (next >= rows) next = rows - 1;
  std::vector<size_t> selection;
  if (next >= 0) selection.push_back(static_cast<size_t>(next));
  _selectedRows = selection;
  messageSelected(false);
  // The refresh above reported an empty selection, and messageSelected may have marked the next
  // message read, so the change is announced once more.
  notifyChanged();
}

bool RepositoryViewer::undeleteSelectedMessages() {
  bool showDeleted = tq::TQUserDefaults::standardUserDefaults().boolForKey("DisplayDeletedMessages");
  IndexList choice;
  if (!showDeleted) {
    // Hidden messages cannot be selected, so the latest batch is taken back as a whole; with no
    // batch left, the last deleted message in sorting order is taken, one per call.
    if (!_deletedQueue.empty()) {
      choice = _deletedQueue.back();
      _deletedQueue.pop_back();
    } else {
      auto order = sortedIndices();
      for (auto it = order.rbegin(); it != order.rend(); ++it)
        if (_repository->headerAtIndex(*it)->isDeleted()) {
          choice.push_back(*it);
          break;
        }
    }
  } else {
    for (size_t index : selectedIndices())
      if (_repository->headerAtIndex(index)->isDeleted()) choice.push_back(index);
  }
  // False means there was nothing to undelete; a failed marking is shown as an alert and still
  // answers true.
  if (choice.empty()) return false;
  std::sort(choice.begin(), choice.end());
  size_t failure = 0;
  if (!_repository->markMessagesDeletedAtIndicesFailureIndex(false, choice, &failure))
    alert(tq::localized("Undelete"), fill("There was an error undeleting message %u", {std::to_string(failure + 1)}));
  _shownRow.reset();
  refreshMessageList();
  return true;
}

bool RepositoryViewer::compactMailbox() {
  // A failure answer is turned into an exception, so it takes the same path as a TQException
  // thrown by the repository: log, alert, refresh, false.
  try {
    // Compacting removes messages and so renumbers those behind them; the queued batches hold the
    // old indices and would undelete the wrong ones.
    _deletedQueue.clear();
    size_t failure = 0;
    if (!_repository->compactWithFailureIndex(&failure))
      tq::TQException::raise(tq::kInternalInconsistencyException, "Unable to delete message at index: %zu", failure);
    _selectedRows.clear();
    messageSelected(false);
    refreshMessageList();
    return true;
  } catch (const tq::TQException& e) {
    TQ_LOG_ERROR("RepositoryViewer", "Received an exception while deleting a message: %s", e.reason().c_str());
    alert(tq::localized("Compact"), fill("There was an error compacting this mailbox: %@", {e.reason()}));
    refreshMessageList();
    return false;
  }
}

void RepositoryViewer::alert(const std::string& title, const std::string& text) {
  tq::ErrorHandler::mainHandler().presenter()->showAlert(title, text);
}

void RepositoryViewer::notifyChanged() {
  if (_changed) _changed();
}

void RepositoryViewer::notifyDisplay() {
  if (_displayChanged) _displayChanged();
}

}  // namespace mirabox
