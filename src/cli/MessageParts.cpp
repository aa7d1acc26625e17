// Reads the leaf parts of a stored message and names them for saving.
#include "cli/MessageParts.h"

#include <sys/mman.h>
#include <unistd.h>

#include "app/MessageDisplay.h"
#include "filters/MIMEParameters.h"
#include "filters/MIMEParser.h"
#include "filters/MIMETransferDecoder.h"
#include "foundation/FileDescriptor.h"
#include "foundation/TQString.h"
#include "message/EncodedWords.h"

namespace mirabox::cli {

namespace {

// Extracts a message's MIME leaves with their decoded contents and works out the names to show and
// to save them under. read() copies the stored message through an in-memory file, drops the
// mailbox separator line and passes the text to parse(), which replaces the part list. Names are
// decoded once during parsing; description() shows that name as it is, while safeFileName()
// reduces it further to something usable inside a folder.
std::optional<std::string> parameter(std::optional<std::string_view> field, std::string_view name) {
  if (!field) return std::nullopt;
  return MIMEParameters::parameterWithString(*field, name);
}

// The Content-Disposition filename wins, and the Content-Type name is used only when that is
// absent. Control characters are replaced after decoding, because encoded words can themselves
// contain them.
std::string fileName(const MIMEParser::Node& node) {
  auto name = parameter(MIMEParser::fieldValue(node.header, "content-disposition"), "filename");
  if (!name) name = parameter(MIMEParser::fieldValue(node.header, "content-type"), "name");
  if (!name) return "";
  std::string decoded(tq::trimmed(EncodedWords::decodedHeaderValue(*name)));
  for (char& c : decoded)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return decoded;
}

}  // namespace

bool MessageParts::read(BerkleyMessageRepository& repository, size_t index, std::string* reason) {
  // The stored bytes, through an anonymous file, as "show --raw" copies them.
  tq::FileDescriptor file(memfd_create("message", MFD_CLOEXEC));
  const int fd = file.get();
  if (!file) {
    *reason = "no memory for the message";
    return false;
  }
  bool copied = MessageDisplay::copyStoredMessage(repository, index, fd, reason);
  std::string text;
  if (copied) {
    // Seeking to the end gives the size; a failed seek returns -1 and is treated as an empty
    // message.
    off_t size = lseek(fd, 0, SEEK_END);
    text.resize(static_cast<size_t>(size > 0 ? size : 0));
    size_t done = 0;
    while (done < text.size()) {
      // pread takes an explicit offset, which matters because the seek left the file position at
      // the end. The loop covers short reads, and the resize after it drops bytes that were never
      // filled.
      ssize_t n = pread(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    text.resize(done);
  }
  file.reset();
  if (!copied) return false;
  // The separator line belongs to the mailbox, not to the message.
  if (text.rfind("From ", 0) == 0) {
    size_t end = text.find('\n');
    // If there is no line feed, the separator is all there is and the text becomes empty.
    text.erase(0, end == std::string::npos ? text.size() : end + 1);
  }
  parse(text);
  return true;
}

void MessageParts::parse(std::string_view message) {
  // Clearing first lets one object be reused, and numbering restarts at 1 because it comes from
  // the list's size.
  _parts.clear();
  MIMEParser parser;
  parser.parse(message);
  for (uint32_t index : parser.leaves()) {
    const auto& node = parser.node(index);
    Part part;
    part.number = _parts.size() + 1;
    part.type = node.type;
    part.name = fileName(node);
    auto cte = MIMEParser::fieldValue(node.header, "content-transfer-encoding");
    // A part with no Content-Transfer-Encoding field is passed through as identity.
    auto encoding = cte ? MIMETransferDecoder::encodingWithString(*cte) : MIMETransferDecoder::Encoding::Identity;
    bool isText = node.type.compare(0, 5, "text/") == 0;
    MIMETransferDecoder::decode(encoding, node.body, isText, [&](std::string_view bytes) {
      part.bytes.append(bytes);
      return true;
    });
    auto disposition = MIMEParser::fieldValue(node.header, "content-disposition");
    // Compares only the start of the lowercased field, so "Attachment; filename=x" matches too.
    bool markedAttachment =
        disposition && tq::lowercase(std::string(tq::trimmed(*disposition))).rfind("attachment", 0) == 0;
    // A text part with neither a name nor an attachment marking is the only kind not counted as an
    // attachment.
    part.attachment = !part.name.empty() || markedAttachment || !isText;
    _parts.push_back(std::move(part));
  }
}

std::string MessageParts::sizeText(uint64_t bytes) {
  if (bytes < 1024) return tq::stringWithFormat("%llu bytes", static_cast<unsigned long long>(bytes));
  // Adding 512 rounds to the nearest KB: 1535 bytes gives 1 KB and 1536 gives 2 KB. Just below 1
  // MB this can print "1024 KB".
  if (bytes < 1024 * 1024)
    return tq::stringWithFormat("%llu KB", static_cast<unsigned long long>((bytes + 512) / 1024));
  return tq::stringWithFormat("%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

std::string MessageParts::description(const Part& part) {
  std::string name = part.name.empty() ? "(no name)" : part.name;
  return tq::stringWithFormat("[%zu] %s (%s, %s)", part.number, name.c_str(), part.type.c_str(),
                              sizeText(part.bytes.size()).c_str());
}

std::string MessageParts::safeFileName(const Part& part) {
  std::string name = part.name;
  // Both separators count, so "../../.bashrc" becomes ".bashrc" here and "bashrc" once leading
  // dots go, and "C:\docs\a.pdf" becomes "a.pdf".
  size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  std::string clean;
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) clean += c;
  size_t start = clean.find_first_not_of(". ");
  // A name made only of dots and spaces, such as "..", ends up empty and gets the "part-N" name
  // below.
  clean = start == std::string::npos ? "" : clean.substr(start);
  while (!clean.empty() && (clean.back() == ' ' || clean.back() == '.')) clean.pop_back();
  if (clean.size() > 200) {
    // clean[cut] is the first byte to be dropped. While it is a continuation byte the cut moves
    // back, so no UTF-8 character is split: a three-byte character at 199 to 201 moves the cut to
    // 199.
    size_t cut = 200;
    while (cut > 0 && (static_cast<unsigned char>(clean[cut]) & 0xc0) == 0x80) --cut;
    clean.resize(cut);
  }
  if (clean.empty()) clean = tq::stringWithFormat("part-%zu", part.number);
  return clean;
}

}  // namespace mirabox::cli
