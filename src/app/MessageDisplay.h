// A stored message of a local mailbox as a reader sees it — its own header
// fields decoded, then the body through the display chain — made with
// bounded memory whatever the message holds. The stored bytes are read
// from the mailbox file in pieces: a line longer than kLineLimit is kept
// only up to that limit, the header up to kHeaderLimit and the body up to
// kBodyLimit; what is left out is counted, and the notes say how much.
// The header ends where a MIME reader ends it: at the first line that is
// neither a field nor a continuation (the rest is body), or at the blank
// line. Also the stored bytes of a message, copied to a descriptor in
// pieces.
//
// Values only; the message made belongs to the display.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "message/Message.h"

namespace mirabox {

class BerkleyMessageRepository;

class MessageDisplay {
 public:
  static constexpr size_t kLineLimit = 1u << 20;    // 1 MiB
  static constexpr size_t kHeaderLimit = 4u << 20;  // 4 MiB
  static constexpr size_t kBodyLimit = 64u << 20;   // 64 MiB

  // What reading left out of one part (header or body).
  struct Omissions {
    uint64_t cutLines = 0;        // lines longer than kLineLimit
    uint64_t cutBytes = 0;        // the bytes cut off those lines
    uint64_t bytesPastLimit = 0;  // the bytes after the part's limit
    bool any() const { return cutLines || bytesPastLimit; }
  };

  // Reads message index (from 0) of the repository's file; false with the
  // reason when the file cannot be read or is no longer the one the
  // repository describes.
  bool readMessage(BerkleyMessageRepository& repository, size_t index, std::string* reason);
  // A whole message held in memory (as a server sends it, CR LF or LF
  // lines), shown the same way.
  void readMessageText(std::string_view message);
  // The same over a byte range of a mailbox file: the header is
  // [start, bodyOffset), the body [bodyOffset, end).
  bool readRange(const std::string& path, uint64_t start, uint64_t bodyOffset, uint64_t end, std::string* reason);

  const std::shared_ptr<Message>& message() const { return _message; }
  const Omissions& headerOmissions() const { return _header; }
  const Omissions& bodyOmissions() const { return _body; }

  // "From:", "Reply-To:", "To:", "Cc:", "Date:" and "Subject:", each present one as
  // "Key: value\n", decoded; then the note on the header, if any.
  std::string fieldsText() const;
  // The body as the display chain renders it (MIME parts decoded, text
  // made from HTML, attachments saved to the private attachment folder and
  // shown as "[attachment]"), ending with a line feed; then the note on
  // the body, if any.
  std::string bodyText() const;
  // The same with the attachments named: when the text holds one
  // attachment for each of NAMES, the n-th shows as NAMES[n] (else each
  // as "[attachment]", as they cannot be told apart).
  std::string bodyTextNaming(const std::vector<std::string>& names) const;
  // The same with the first of several lists of names that has one name
  // for each attachment of the text (each "[attachment]" when none has).
  std::string bodyTextNamingFirstFitting(const std::vector<std::vector<std::string>>& candidates) const;
  // "[...]" lines saying what was left out, or "" when nothing was.
  static std::string noteFor(const Omissions& omissions, const char* part);

  // Copies [offset, offset + length) of the file at path to fd in pieces;
  // false with the reason when a read or a write fails.
  static bool copyRange(const std::string& path, uint64_t offset, uint64_t length, int fd, std::string* reason);
  // The stored bytes of message index (from 0), from its "From " line up to
  // the next message, copied to fd.
  static bool copyStoredMessage(BerkleyMessageRepository& repository, size_t index, int fd, std::string* reason);

 private:
  std::shared_ptr<Message> _message;
  Omissions _header, _body;
};

}  // namespace mirabox
