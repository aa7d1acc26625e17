// uuencode: each line is a length character (count + 32) and the count's
// bytes in groups of three as four six-bit characters (+ 32, "`" for zero);
// a short last group is padded with zeros. uudecode reads only within each
// line: characters a transport stripped off the end read as zero.
#include "message/TQUUCoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/FileDescriptor.h"
#include "foundation/FileManager.h"
#include "foundation/TQException.h"
#include "foundation/TQLog.h"
#include "foundation/TQString.h"

namespace mirabox {
namespace {

// Encoding cuts bytes into lines of kLineBytes, and the file form writes the same text block by
// block, so both give one layout: a begin line, the data lines, a zero-length line and "end".
// Decoding pulls lines through a LineEnumerator, whose position is the state shared by the search
// for the begin line and decodeLines, which carries on where the search stopped. The file methods
// raise a TQException on errors; parseBeginLine and decodeLines answer nullopt or false and leave
// the raising to the caller.
constexpr size_t kLineBytes = 45;

// v has to be below 64. Zero becomes "`" and not a space, which could be stripped from the end of
// a line.
inline char encodeSix(unsigned v) { return v == 0 ? '`' : static_cast<char>(v + 32); }
// The mask makes both a space and "`" zero: 96 - 32 = 64, and 64 & 63 = 0.
inline unsigned decodeSix(unsigned char c) { return (c - 32u) & 63u; }

// "Cat" (67, 97, 116) gives the length character "#" and the six-bit values 16, 54, 5 and 52,
// written "0V%T". n is at most kLineBytes.
void appendLine(std::string& out, const unsigned char* p, size_t n) {
  out += static_cast<char>(n + 32);
  for (size_t i = 0; i < n; i += 3) {
    unsigned b0 = p[i], b1 = i + 1 < n ? p[i + 1] : 0, b2 = i + 2 < n ? p[i + 2] : 0;
    out += encodeSix(b0 >> 2);
    out += encodeSix(((b0 & 3) << 4) | (b1 >> 4));
    out += encodeSix(((b1 & 15) << 2) | (b2 >> 6));
    out += encodeSix(b2 & 63);
  }
  out += '\n';
}

std::string_view withoutCarriageReturn(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

TQUUCoder& TQUUCoder::defaultCoder() {
  static TQUUCoder coder;
  return coder;
}

std::string TQUUCoder::encodedLines(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() / kLineBytes * 62 + 64);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t i = 0; i < bytes.size(); i += kLineBytes)
    appendLine(out, p + i, bytes.size() - i < kLineBytes ? bytes.size() - i : kLineBytes);
  return out;
}

std::string TQUUCoder::encodedText(std::string_view bytes, unsigned mode, std::string_view name) {
  std::string out = tq::stringWithFormat("begin %o ", mode & 0777 ? mode & 0777 : 0644);
  // A line end in the name would end the begin line early.
  for (char c : name) out += (c == '\n' || c == '\r') ? '_' : c;
  out += '\n';
  out += encodedLines(bytes);
  out += "`\nend\n";
  return out;
}

void TQUUCoder::uuencodeWithPathFilenameDestinationPath(const std::string& source, const std::string& filename,
                                                        const std::string& destination) {
  const char* op = "uuencodeWithPathFilenameDestinationPath";
  struct stat st;
  if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    tq::TQException::raise(tq::kInvalidArgumentException, "%s %s: source must be a file: %s", "TQUUCoder", op,
                           source.c_str());
  tq::FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0)
    tq::TQException::raise(tq::kInternalInconsistencyException, "%s %s: %s: %s", "TQUUCoder", op, source.c_str(),
                           strerror(errno));
  // O_NOFOLLOW refuses a symbolic link as destination, and O_NONBLOCK makes opening a FIFO without
  // a reader fail at once instead of waiting. An existing file is emptied.
  tq::FileDescriptor out(
      ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (out.get() < 0)
    tq::TQException::raise(tq::kInternalInconsistencyException, "%s %s: %s: %s", "TQUUCoder", op,
                           destination.c_str(), strerror(errno));
  std::string name = filename.empty() ? tq::lastPathComponent(source) : filename;
  std::string text = encodedText("", st.st_mode & 0777, name);
  // Cuts the six characters that encodedText adds after the data.
  text.resize(text.size() - 6);  // the begin line only; "`" and "end" come last
  // Reads of whole lines, many at a time.
  std::string buffer(kLineBytes * 1024, '\0');
  size_t have = 0;
  for (;;) {
    ssize_t n = ::read(in.get(), buffer.data() + have, buffer.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) tq::TQException::raise(tq::kInternalInconsistencyException, "%s %s: read error.", "TQUUCoder", op);
    have += static_cast<size_t>(n);
    // Encoding waits for a full buffer or the end of the input, because read may return less than
    // asked: only the last line may be shorter than 45 bytes, and encoding each partial read would
    // put short lines in the middle. An empty source still passes here once, which writes the
    // begin line.
    if (n == 0 || have == buffer.size()) {
      text += encodedLines(std::string_view(buffer.data(), have));
      have = 0;
      if (!tq::FileManager::writeAll(out.get(), text))
        tq::TQException::raise(tq::kInternalInconsistencyException, "%s %s: write error.", "TQUUCoder", op);
      text.clear();
    }
    if (n == 0) break;
  }
  // close is checked as well, since some file systems report a failed write only then.
  if (!tq::FileManager::writeAll(out.get(), "`\nend\n") || !out.close())
    tq::TQException::raise(tq::kInternalInconsistencyException, "%s %s: write error.", "TQUUCoder", op);
}

std::optional<TQUUCoder::Begin> TQUUCoder::parseBeginLine(std::string_view line) {
  line = withoutCarriageReturn(line);
  if (!tq::hasPrefix(line, "begin ")) return std::nullopt;
  size_t i = 6;
  unsigned mode = 0;
  size_t digits = 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '7' && digits < 6) {
    mode = mode * 8 + static_cast<unsigned>(line[i] - '0');
    ++i;
    ++digits;
  }
  if (digits == 0 || i >= line.size() || line[i] != ' ') return std::nullopt;
  Begin begin;
  begin.mode = mode;
  begin.name = std::string(line.substr(i + 1));
  if (begin.name.empty()) return std::nullopt;
  return begin;
}

// False means the lines ran out before a zero-length line; out may already hold data by then.
bool TQUUCoder::decodeLines(const LineEnumerator& lines, std::string& out, bool* sawEnd) {
  std::string_view line;
  *sawEnd = false;
  for (;;) {
    if (!lines(line)) return false;
    line = withoutCarriageReturn(line);
    // "M" is 77 - 32 = 45 bytes. An empty line and one starting with a space or "`" count as zero
    // and end the data.
    unsigned n = line.empty() ? 0 : decodeSix(static_cast<unsigned char>(line[0]));
    if (n == 0) break;
    const auto* p = reinterpret_cast<const unsigned char*>(line.data());
    size_t length = line.size();
    auto at = [&](size_t i) -> unsigned { return i < length ? decodeSix(p[i]) : 0; };
    for (size_t i = 1; n > 0; i += 4) {
      unsigned c0 = at(i), c1 = at(i + 1), c2 = at(i + 2), c3 = at(i + 3);
      char bytes[3] = {static_cast<char>((c0 << 2) | (c1 >> 4)), static_cast<char>(((c1 & 15) << 4) | (c2 >> 2)),
                       static_cast<char>(((c2 & 3) << 6) | c3)};
      // The last group is padded, so only the bytes still owed by n are kept.
      unsigned take = n < 3 ? n : 3;
      out.append(bytes, take);
      n -= take;
    }
  }
  if (lines(line)) *sawEnd = tq::hasPrefix(line, "end");
  return true;
}

// The enumerator keeps its position and hands out views into text, so the characters have to
// outlive it and those views. A line feed at the very end gives no extra empty line.
TQUUCoder::LineEnumerator TQUUCoder::linesOfText(std::string_view text) {
  return [text, pos = size_t{0}](std::string_view& line) mutable {
    if (pos >= text.size()) return false;
    size_t lf = text.find('\n', pos);
    if (lf == std::string_view::npos) lf = text.size();
    line = text.substr(pos, lf - pos);
    pos = lf + 1;
    return true;
  };
}

std::string TQUUCoder::uudecodeWithEnumeratorDestinationPath(const LineEnumerator& lines,
                                                             const std::string& destinationPath) {
  const char* op = "uudecodeWithEnumeratorDestinationPath";
  struct stat st;
  if (destinationPath.empty() || ::stat(destinationPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    tq::TQException::raise(tq::kInternalInconsistencyException, "[%s %s]: required argument not supplied: %s, %s:%d",
                           "TQUUCoder", op, "destinationPath", "TQUUCoder.cpp", __LINE__);
  std::optional<Begin> begin;
  std::string_view line;
  while (!begin) {
    if (!lines(line)) tq::TQException::raise(tq::kInternalInconsistencyException, "%s %s: no \"begin\" line", "TQUUCoder", op);
    begin = parseBeginLine(line);
  }
  // Only the last component of the given name is used, and "." and ".." are refused, so the file
  // is created directly in destinationPath.
  std::string name = tq::lastPathComponent(begin->name);
  if (name.empty() || name == "." || name == "..")
    tq::TQException::raise(tq::kInternalInconsistencyException, "%s %s: %s: %s", "TQUUCoder", op,
                           begin->name.c_str(), "not a usable file name");
  std::string path = tq::appendPathComponent(destinationPath, name);

  // The data first, so that a cut-off part leaves no file behind.
  std::string data;
  bool sawEnd = false;
  if (!decodeLines(lines, data, &sawEnd))
    tq::TQException::raise(tq::kInternalInconsistencyException, "%s %s: short file", "TQUUCoder", op);
  tq::FileDescriptor dir(::open(destinationPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // O_EXCL makes an existing file of that name an error instead of overwriting it. The file starts
  // as 0600 and gets its mode from fchmod, which, unlike the mode passed to openat, isn't cut by
  // the umask.
  tq::FileDescriptor out(
      dir.get() < 0 ? -1
                    : ::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0)
    tq::TQException::raise(tq::kInternalInconsistencyException, "%s %s: %s: %s", "TQUUCoder", op, path.c_str(),
                           strerror(errno));
  if (::fchmod(out.get(), begin->mode & 0777) != 0)
    tq::TQException::raise(tq::kInternalInconsistencyException, "%s %s: %s: %s", "TQUUCoder", op, name.c_str(),
                           strerror(errno));
  if (!tq::FileManager::writeAll(out.get(), data) || !out.close())
    tq::TQException::raise(tq::kInternalInconsistencyException, "%s %s: %s: %s", "TQUUCoder", op, path.c_str(),
                           strerror(errno));
  // The zero-length line has already closed the data, so a missing "end" is only logged and the
  // file is kept.
  if (!sawEnd) TQ_LOG_ERROR("TQUUCoder", "No \"end\" line in file: %s", path.c_str());
  return name;
}

std::string uudecodeStringWithDestinationPath(std::string_view text, const std::string& destinationPath) {
  return TQUUCoder::defaultCoder().uudecodeWithEnumeratorDestinationPath(TQUUCoder::linesOfText(text),
                                                                          destinationPath);
}

}  // namespace mirabox
