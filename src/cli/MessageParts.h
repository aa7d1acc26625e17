// The leaf parts of a stored message, numbered from 1 in reading order (as
// "inspect mime" lists them): each with its type, decoded file name and
// decoded bytes, for "attachments" and "save", and the safe file name a
// part is saved under.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mirabox {
class BerkleyMessageRepository;
}

namespace mirabox::cli {

class MessageParts {
 public:
  struct Part {
    size_t number = 0;        // from 1
    std::string type;         // "application/pdf"
    std::string name;         // decoded file name, "" when it has none
    std::string bytes;        // after transfer decoding (text with single line feeds)
    bool attachment = false;  // named, marked an attachment, or not text
  };

  // The parts of message index (from 0); false with the reason when the
  // message cannot be read.
  bool read(BerkleyMessageRepository& repository, size_t index, std::string* reason);
  // The parts of a whole message's text (header and body).
  void parse(std::string_view message);
  const std::vector<Part>& parts() const { return _parts; }

  // "[2] invoice-2026.pdf (application/pdf, 148 KB)".
  static std::string description(const Part& part);
  // "148 KB", "1.2 MB", "310 bytes".
  static std::string sizeText(uint64_t bytes);
  // A name to create in a folder: the last component of the part's name
  // (after "/" or "\"), without control characters and leading dots, at
  // most 200 bytes; "part-N" when nothing is left.
  static std::string safeFileName(const Part& part);

 private:
  std::vector<Part> _parts;
};

}  // namespace mirabox::cli
