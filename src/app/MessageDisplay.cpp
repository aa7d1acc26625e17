// MessageDisplay: one buffer of a megabyte is read at a time; a line is
// appended piece by piece until it reaches the line limit, and the rest of
// it is only counted. A part stops at the first line that starts past its
// limit, so that it holds at most its limit and one line more.
#include "app/MessageDisplay.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "filters/FilterController.h"
#include "filters/MIMEParser.h"
#include "filters/TextView.h"
#include "foundation/FileDescriptor.h"
#include "foundation/FileManager.h"
#include "foundation/TQString.h"
#include "message/Charset.h"
#include "message/SimpleBody.h"
#include "store/BerkleyMessageRepository.h"
#include "store/MboxFile.h"
#include "store/TableOfContents.h"

namespace mirabox {
namespace {

constexpr size_t kPiece = 1u << 20;

// A descriptor closed on every way out.
class OpenFile {
 public:
  OpenFile(const std::string& path, std::string* reason) {
    // Non-blocking, so that a FIFO put in the mailbox's place cannot hold
    // the display in open; only a regular file is read.
    _fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!_fd) {
      *reason = tq::stringWithFormat("%s: %s", path.c_str(), strerror(errno));
      return;
    }
    struct stat st;
    if (::fstat(_fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      *reason = path + ": not a regular file";
      _fd.reset();
    }
  }
  int fd() const { return _fd.get(); }

 private:
  tq::FileDescriptor _fd;
};

// Reads up to length bytes at offset; 0 at the end of the file.
ssize_t readAt(int fd, char* buffer, size_t length, uint64_t offset) {
  for (;;) {
    ssize_t n = ::pread(fd, buffer, length, static_cast<off_t>(offset));
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Appends the lines of [offset, end) of fd to out, each cut to the line
// limit (a cut line keeps its line feed) and none that starts once out
// holds limit bytes; what is left out goes into omissions.
bool appendLines(int fd, uint64_t offset, uint64_t end, size_t limit, std::string& out,
                 MessageDisplay::Omissions& omissions, std::string* reason) {
  if (offset >= end) return true;
  std::string buffer(static_cast<size_t>(std::min<uint64_t>(kPiece, end - offset)), '\0');
  size_t lineLength = 0;  // of the current line so far, without its line feed
  bool lineCut = false;
  for (uint64_t pos = offset; pos < end;) {
    ssize_t n = readAt(fd, buffer.data(), static_cast<size_t>(std::min<uint64_t>(buffer.size(), end - pos)), pos);
    if (n < 0) {
      *reason = tq::stringWithFormat("the mailbox file cannot be read: %s", strerror(errno));
      return false;
    }
    if (n == 0) {
      *reason = "the mailbox file ends before the message does; it was changed by another program";
      return false;
    }
    std::string_view chunk(buffer.data(), static_cast<size_t>(n));
    for (size_t i = 0; i < chunk.size();) {
      if (lineLength == 0 && out.size() >= limit) {
        omissions.bytesPastLimit += end - (pos + i);
        return true;
      }
      const void* lf = std::memchr(chunk.data() + i, '\n', chunk.size() - i);
      size_t next = lf ? static_cast<size_t>(static_cast<const char*>(lf) - chunk.data()) + 1 : chunk.size();
      std::string_view content = chunk.substr(i, next - i - (lf ? 1 : 0));
      size_t room = MessageDisplay::kLineLimit - std::min(lineLength, MessageDisplay::kLineLimit);
      std::string_view kept = content;
      if (content.size() > room) {
        // Cut at a character boundary, so that the text shown stays UTF-8.
        kept = TableOfContents::cutAtCharacter(content, room);
        if (!lineCut) ++omissions.cutLines;
        lineCut = true;
        omissions.cutBytes += content.size() - kept.size();
      }
      out += kept;
      lineLength += content.size();
      if (lf) {
        out += '\n';
        lineLength = 0;
        lineCut = false;
      }
      i = next;
    }
    pos += static_cast<uint64_t>(n);
  }
  return true;
}

std::string size(uint64_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0)
    return tq::stringWithFormat("%llu MiB", static_cast<unsigned long long>(bytes >> 20));
  return tq::stringWithFormat("%llu bytes", static_cast<unsigned long long>(bytes));
}

// The offsets of message index, when the file is still the one the
// repository describes.
bool offsetsOf(BerkleyMessageRepository& repository, size_t index, uint64_t& start, uint64_t& body, uint64_t& end,
               std::string* reason) {
  if (!repository.fileIsUnchanged()) {
    *reason = "the mailbox was changed by another program; try again";
    return false;
  }
  std::vector<uint64_t> starts = repository.messageOffsets(), bodies = repository.bodyOffsets();
  if (index >= bodies.size() || index + 1 >= starts.size()) {
    *reason = tq::stringWithFormat("there is no message %zu", index + 1);
    return false;
  }
  start = starts[index];
  body = bodies[index];
  end = starts[index + 1];
  // The empty line that parts a message from the next belongs to the file,
  // not to the message: leave it out as the repository's reader does.
  uint64_t tailStart = end - std::min<uint64_t>(4, end - std::min(start, end));
  std::string tail;
  if (!MboxFile::readRange(repository.path(), tailStart, end - tailStart, tail, reason)) return false;
  end = tailStart + BerkleyMessageRepository::bodyLengthWithoutSeparator(tail);
  return true;
}

}  // namespace

bool MessageDisplay::readMessage(BerkleyMessageRepository& repository, size_t index, std::string* reason) {
  uint64_t start = 0, body = 0, end = 0;
  return offsetsOf(repository, index, start, body, end, reason) &&
         readRange(repository.path(), start, body, end, reason);
}

bool MessageDisplay::copyStoredMessage(BerkleyMessageRepository& repository, size_t index, int fd,
                                       std::string* reason) {
  uint64_t start = 0, body = 0, end = 0;
  return offsetsOf(repository, index, start, body, end, reason) &&
         copyRange(repository.path(), start, end - start, fd, reason);
}

bool MessageDisplay::readRange(const std::string& path, uint64_t start, uint64_t bodyOffset, uint64_t end,
                               std::string* reason) {
  _header = Omissions{};
  _body = Omissions{};
  _message.reset();
  OpenFile file(path, reason);
  if (file.fd() < 0) return false;
  bodyOffset = std::min(std::max(bodyOffset, start), end);
  std::string headerText;
  if (!appendLines(file.fd(), start, bodyOffset, kHeaderLimit, headerText, _header, reason)) return false;
  // A line that is neither a field nor a continuation ends the header, as
  // MIME reads a message: the rest of the stored header is body text.
  std::string_view fields, rest;
  MIMEParser::splitHeaderBody(headerText, &fields, &rest);
  std::string body(rest);
  headerText.resize(fields.size());
  uint64_t bodyFrom = bodyOffset;
  if (!body.empty() && _header.bytesPastLimit) {
    // What the header limit left out is body text, read as the body is.
    bodyFrom = bodyOffset - _header.bytesPastLimit;
    _header.bytesPastLimit = 0;
  }
  if (!appendLines(file.fd(), bodyFrom, end, kBodyLimit, body, _body, reason)) return false;
  auto header = Header::headerWithString(headerText);
  _message = Message::messageWithHeaderBody(header, SimpleBody::bodyWithData(std::move(body)));
  _message->userInfo()[kTopLevelMessageKey] = true;
  return true;
}

void MessageDisplay::readMessageText(std::string_view message) {
  _header = Omissions{};
  _body = Omissions{};
  std::string text;
  text.reserve(message.size());
  for (size_t i = 0; i < message.size(); ++i)
    if (!(message[i] == '\r' && i + 1 < message.size() && message[i + 1] == '\n')) text += message[i];
  std::string_view fields, rest;
  MIMEParser::splitHeaderBody(text, &fields, &rest);
  std::string body(rest);
  if (body.size() > kBodyLimit) {
    _body.bytesPastLimit = body.size() - kBodyLimit;
    body.resize(kBodyLimit);
  }
  auto header = Header::headerWithString(fields);
  _message = Message::messageWithHeaderBody(header, SimpleBody::bodyWithData(std::move(body)));
  _message->userInfo()[kTopLevelMessageKey] = true;
}

std::string MessageDisplay::fieldsText() const {
  std::string out;
  if (!_message) return out;
  const Header& h = *_message->header();
  for (const char* key : {"From:", "Reply-To:", "To:", "Cc:", "Date:", "Subject:"})
    if (auto v = h.decodedStringForKey(key)) out += std::string(key) + " " + std::string(tq::trimmed(*v)) + "\n";
  out += noteFor(_header, "header");
  return out;
}

std::string MessageDisplay::bodyText() const { return bodyTextNaming({}); }

std::string MessageDisplay::bodyTextNaming(const std::vector<std::string>& names) const {
  return bodyTextNamingFirstFitting({names});
}

std::string MessageDisplay::bodyTextNamingFirstFitting(const std::vector<std::vector<std::string>>& candidates) const {
  std::string text;
  if (!_message) return text;
  {
    auto view = TextView::temporaryTextView();
    FilterController::filterIncomingUsingMessageRepresentation(_message, *view);
    text = view->string();
  }
  if (text.empty()) text = Charset::fromUnlabeled(_message->body()->dataValue().value_or(""));
  // Attachments show as one object character in the text: name them instead.
  static constexpr std::string_view kObject = "\xef\xbf\xbc";
  size_t objects = 0;
  for (size_t at = text.find(kObject); at != std::string::npos; at = text.find(kObject, at + kObject.size())) ++objects;
  const std::vector<std::string>* fitting = nullptr;
  for (const auto& c : candidates)
    if (!fitting && objects > 0 && c.size() == objects) fitting = &c;
  if (fitting) {
    const std::vector<std::string>& names = *fitting;
    std::string named;
    size_t from = 0, n = 0;
    for (size_t at = text.find(kObject); at != std::string::npos; at = text.find(kObject, from)) {
      named.append(text, from, at - from);
      named += names[n++];
      from = at + kObject.size();
    }
    named.append(text, from, std::string::npos);
    text = std::move(named);
  } else {
    tq::replaceAll(text, std::string(kObject), "[attachment]");
  }
  if (text.empty() || text.back() != '\n') text += '\n';
  text += noteFor(_body, "body");
  return text;
}

std::string MessageDisplay::noteFor(const Omissions& omissions, const char* part) {
  std::string note;
  if (omissions.cutLines)
    note +=
        tq::stringWithFormat("[%llu %s of the %s %s longer than %s and cut for display: %llu bytes not shown]\n",
                             static_cast<unsigned long long>(omissions.cutLines),
                             omissions.cutLines == 1 ? "line" : "lines", part, omissions.cutLines == 1 ? "is" : "are",
                             size(kLineLimit).c_str(), static_cast<unsigned long long>(omissions.cutBytes));
  if (omissions.bytesPastLimit)
    note += tq::stringWithFormat("[the %s is longer than %s and cut for display: its last %llu bytes not shown]\n",
                                 part, size(std::string_view(part) == "header" ? kHeaderLimit : kBodyLimit).c_str(),
                                 static_cast<unsigned long long>(omissions.bytesPastLimit));
  if (!note.empty()) note += "[\"show --raw\" prints the message as stored]\n";
  return note;
}

bool MessageDisplay::copyRange(const std::string& path, uint64_t offset, uint64_t length, int fd, std::string* reason) {
  OpenFile file(path, reason);
  if (file.fd() < 0) return false;
  std::string buffer(static_cast<size_t>(std::min<uint64_t>(kPiece, std::max<uint64_t>(length, 1))), '\0');
  for (uint64_t done = 0; done < length;) {
    ssize_t n = readAt(file.fd(), buffer.data(), static_cast<size_t>(std::min<uint64_t>(buffer.size(), length - done)),
                       offset + done);
    if (n < 0) {
      *reason = tq::stringWithFormat("the mailbox file cannot be read: %s", strerror(errno));
      return false;
    }
    if (n == 0) {
      *reason = "the mailbox file ends before the message does; it was changed by another program";
      return false;
    }
    if (!tq::FileManager::writeAll(fd, buffer.data(), static_cast<size_t>(n))) {
      *reason = tq::stringWithFormat("the message cannot be written out: %s", strerror(errno));
      return false;
    }
    done += static_cast<uint64_t>(n);
  }
  return true;
}

}  // namespace mirabox
