/*
 * Keeps the fields of a server message as they arrived and answers lookups from that text until
 * faultLines has turned them into lines; from then on Header's own lookup takes over. Both ways
 * read the text through nextLine, so they agree on where a line and the whole header end. Flags
 * take two paths through setFlag: those from the server stop there, while setRead and setDeleted
 * go on to the repository when the value really changed.
 */
#include "retrieval/RemoteHeader.h"

#include "foundation/TQString.h"
#include "retrieval/RemoteMessageSource.h"

namespace mirabox {

namespace {
// The next line of the fields from pos: its text without the line end
// (CR LF or LF); false at the end or at the empty line that ends them.
bool nextLine(std::string_view text, size_t& pos, std::string_view& content) {
  if (pos >= text.size()) return false;
  size_t end = text.find('\n', pos);
  end = end == std::string_view::npos ? text.size() : end + 1;
  std::string_view line = text.substr(pos, end - pos);
  pos = end;
  // The empty line is tested before the line end is cut off; pos already stands behind it, where a
  // body would begin.
  if (line == "\r\n" || line == "\n") return false;
  if (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n")
    line.remove_suffix(2);
  else if (line.back() == '\n')
    line.remove_suffix(1);
  if (line == "\r") return false;  // an empty line with a stray CR
  content = line;
  return true;
}

bool hasPrefixIgnoringCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && tq::equalsIgnoringCase(s.substr(0, prefix.size()), prefix);
}

bool isFlag(const std::string& flag, const char* name) { return tq::equalsIgnoringCase(flag, name); }
}  // namespace

std::vector<std::string> RemoteHeader::linesOfFields(std::string_view fields) {
  std::vector<std::string> lines;
  size_t pos = 0;
  std::string_view content;
  while (nextLine(fields, pos, content)) {
    std::string& line = lines.emplace_back();
    line.reserve(content.size() + 1);
    line.append(content);
    line += '\n';
  }
  return lines;
}

RemoteHeader::RemoteHeader(std::weak_ptr<RemoteMessageSource> repository, uint32_t uid, std::string_view fields,
                           uint64_t size, const std::vector<std::string>& flags)
    : RemoteHeader(std::move(repository), uid, nullptr, {}, size, flags) {
  _block = std::make_shared<const std::string>(fields);
  // The view must point into the copy just made, as the caller's text may be gone once the
  // constructor returns.
  _fields = *_block;
}

RemoteHeader::RemoteHeader(std::weak_ptr<RemoteMessageSource> repository, uint32_t uid,
                           std::shared_ptr<const std::string> block, std::string_view fields, uint64_t size,
                           const std::vector<std::string>& flags)
    : _repository(std::move(repository)), _uid(uid), _block(std::move(block)), _fields(fields) {
  setNotifiesObservers(false);
  setSize(size);
  setFlagsFromServer(flags);
  setNotifiesObservers(true);
}

void RemoteHeader::faultLines() const {
  // The first test spares the lock once the lines exist; the release store at the end lets a
  // thread that sees true also see the finished lines.
  if (_faulted.load(std::memory_order_acquire)) return;
  std::lock_guard<std::recursive_mutex> g(_faultLock);
  // The mutex is recursive, so the same thread gets this far again and is turned back by _faulting
  // instead of making the lines twice.
  if (_faulted.load() || _faulting) return;  // adding a line below comes back here
  _faulting = true;
  auto* self = const_cast<RemoteHeader*>(this);
  bool notify = notifiesObservers();
  // Making the lines changes nothing a reader could see, so observers are not told; the earlier
  // setting is put back afterwards.
  self->setNotifiesObservers(false);
  for (auto& line : linesOfFields(_fields)) self->addOther(std::move(line));
  self->setNotifiesObservers(notify);
  _faulting = false;
  _faulted.store(true, std::memory_order_release);
}

std::optional<std::string> RemoteHeader::substringForKey(std::string_view key) const {
  // Once made, the lines may have been changed: they answer.
  if (_faulted.load(std::memory_order_acquire) || key.empty() || key.find_first_of("\r\n") != std::string_view::npos)
    return Header::substringForKey(key);
  // The field as Header finds it among the lines the fields make: the
  // value of its first line, continuation lines joined by a space, and a
  // repeated field joined by ", ".
  std::optional<std::string> gathered;
  size_t pos = 0;
  std::string_view content;
  while (nextLine(_fields, pos, content)) {
    if (!gathered) {
      if (hasPrefixIgnoringCase(content, key)) {
        // For the key "Received:" and the lines "Received: a", "  b", "Received: c", gathered
        // grows from " a" to " a b" and then " a b,  c", with a newline kept at its end
        // throughout; the leading space goes last.
        gathered.emplace(content.substr(key.size()));
        *gathered += '\n';
      }
      continue;
    }
    std::string line(content);
    line += '\n';
    if (beginsWithWhitespace(line)) {
      gathered->resize(removingNewlineTermination(*gathered).size());
      *gathered += ' ';
      *gathered += withoutLeadingWhitespace(line);
    } else if (hasPrefixIgnoringCase(line, key)) {
      gathered->resize(removingNewlineTermination(*gathered).size());
      *gathered += ", ";
      *gathered += std::string_view(line).substr(key.size());
    } else {
      // Another field ends the search, so a repetition is joined only when it follows directly.
      break;
    }
  }
  if (gathered) gathered->erase(0, gathered->size() - withoutLeadingWhitespace(*gathered).size());
  return gathered;
}

bool RemoteHeader::setFlag(std::atomic<bool>& field, bool flag) {
  // The exchange sets and compares in one step: of two threads setting the same new value, just
  // one announces it.
  if (field.exchange(flag) == flag) return false;
  changed();
  return true;
}

void RemoteHeader::setFlagsFromServer(const std::vector<std::string>& flags) {
  // The list is the complete state: a flag that is missing from it is cleared.
  bool seen = false, deleted = false;
  for (const auto& f : flags) {
    if (isFlag(f, "\\Seen")) seen = true;
    if (isFlag(f, "\\Deleted")) deleted = true;
  }
  setFlag(_read, seen);
  setFlag(_deleted, deleted);
}

void RemoteHeader::applyFlagFromServer(const std::string& flag, bool on) {
  if (isFlag(flag, "\\Seen")) setFlag(_read, on);
  if (isFlag(flag, "\\Deleted")) setFlag(_deleted, on);
}

void RemoteHeader::setRead(bool flag) {
  // An unchanged flag sends nothing to the server. When the repository is already gone, the change
  // stays in this header.
  if (!setFlag(_read, flag)) return;
  if (auto repository = _repository.lock()) repository->storeFlag(_uid, "\\Seen", flag);
}

void RemoteHeader::setDeleted(bool flag) {
  if (!setFlag(_deleted, flag)) return;
  if (auto repository = _repository.lock()) repository->storeFlag(_uid, "\\Deleted", flag);
}

std::shared_ptr<Header> RemoteHeader::copy() const {
  auto plain = std::make_shared<Header>(lines());
  // Silent while it is filled in; the qualified calls below run Header's own versions.
  plain->setNotifiesObservers(false);
  plain->Header::setRead(isRead());
  plain->Header::setDeleted(isDeleted());
  plain->setSize(size());
  plain->setNotifiesObservers(true);
  return plain;
}

}  // namespace mirabox
