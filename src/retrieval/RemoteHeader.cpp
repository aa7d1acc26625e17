#include "retrieval/RemoteHeader.h"

#include "foundation/TQString.h"
#include "retrieval/RemoteMessageSource.h"

namespace mirabox {

namespace {
std::vector<std::string> linesOf(std::string_view text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    end = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view line = text.substr(pos, end - pos);
    pos = end;
    if (line == "\r\n" || line == "\n") break;
    std::string kept(line);
    if (tq::hasSuffix(kept, "\r\n")) kept.erase(kept.size() - 2, 1);
    if (kept.empty() || kept.back() != '\n') kept += '\n';
    lines.push_back(std::move(kept));
  }
  return lines;
}
}  // namespace

RemoteHeader::RemoteHeader(std::weak_ptr<RemoteMessageSource> repository, uint32_t uid, std::string_view fields,
                           uint64_t size, const std::vector<std::string>& flags)
    : Header(linesOf(fields)), _repository(std::move(repository)), _uid(uid) {
  setNotifiesObservers(false);
  setSize(size);
  setFlagsFromServer(flags);
  setNotifiesObservers(true);
}

void RemoteHeader::setFlagsFromServer(const std::vector<std::string>& flags) {
  bool seen = false, deleted = false;
  for (const auto& f : flags) {
    if (tq::equalsIgnoringCase(f, "\\Seen")) seen = true;
    if (tq::equalsIgnoringCase(f, "\\Deleted")) deleted = true;
  }
  Header::setRead(seen);
  Header::setDeleted(deleted);
}

void RemoteHeader::applyFlagFromServer(const std::string& flag, bool on) {
  if (tq::equalsIgnoringCase(flag, "\\Seen") && isRead() != on) Header::setRead(on);
  if (tq::equalsIgnoringCase(flag, "\\Deleted") && isDeleted() != on) Header::setDeleted(on);
}

void RemoteHeader::setRead(bool flag) {
  if (isRead() == flag) return;
  Header::setRead(flag);
  if (auto repository = _repository.lock()) repository->storeFlag(_uid, "\\Seen", flag);
}

void RemoteHeader::setDeleted(bool flag) {
  if (isDeleted() == flag) return;
  Header::setDeleted(flag);
  if (auto repository = _repository.lock()) repository->storeFlag(_uid, "\\Deleted", flag);
}

}  // namespace mirabox
