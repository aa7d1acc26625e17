// Reads what a POP3 server says: status lines ("+OK" / "-ERR"), the APOP
// time stamp of the greeting, the lines of CAPA, UIDL and LIST, and the
// multi-line RETR reply, which it turns into one message in Berkeley
// mailbox form: the separator line, the header lines, an empty line and
// the body lines, dot-unstuffed, CR LF turned into LF, and every line that
// begins with "From " escaped with ">" (in the header too, where such a
// line would otherwise start a new message in the mailbox). Bytes of every
// value, NUL included, pass unchanged.
//
// One reader converts one message at a time into a caller-owned output
// string; its own buffers are reused from message to message, so a message
// costs no allocations once they have grown. The separator line is made by
// a function of the From and Date values (unfolded), which the owner gives.
// Nothing here touches a socket: the lines come from the caller.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace mirabox {

class PopReplyReader {
 public:
  // A header longer than this fails the message instead of filling memory.
  static constexpr size_t kMaximumHeaderLength = 8 * 1024 * 1024;

  // Status lines.
  static bool isAcceptable(std::string_view line) { return line.substr(0, 3) == "+OK"; }
  // The reply without its first five characters ("-ERR "), terminator kept.
  static std::string errorText(std::string_view line);
  // The integer at the first decimal digit of the line (clamped to 32 bits);
  // nothing when the line has no digit.
  static std::optional<int> firstInteger(std::string_view line);
  // The first angle-bracketed text with an at-sign inside, brackets
  // included, made only of visible ASCII characters: the APOP time stamp.
  static std::optional<std::string> timeStamp(std::string_view greeting);
  // The line that ends a multi-line reply.
  static bool isTerminator(std::string_view line) { return line == ".\r\n" || line == ".\n"; }
  // A multi-line reply's line with its leading "." removed.
  static std::string_view unstuffed(std::string_view line) {
    return !line.empty() && line[0] == '.' ? line.substr(1) : line;
  }
  // "NUMBER TOKEN" of a UIDL or LIST line; false when it is not one.
  static bool parseListingLine(std::string_view line, int* number, std::string_view* token);
  // The first word of a CAPA line, in upper case.
  static std::string capabilityName(std::string_view line);

  // Converting a message.
  enum class State { Header, Body, Done, Failed };
  using SeparatorFunction = std::function<std::string(const std::string& from, const std::string& date)>;

  explicit PopReplyReader(SeparatorFunction separator) : _separator(std::move(separator)) {}

  // Starts a message whose converted bytes are appended to *out.
  void begin(std::string* out);
  // One line of the reply after its status line, terminator included.
  // Answers the state after it: Done once the terminating "." line came.
  State addLine(std::string_view line);
  State state() const { return _state; }
  // Why the message failed (State::Failed).
  const std::string& error() const { return _error; }
  // Whether the message's header (once read) marks it read: its first
  // Status field holds "R", as Header::isRead reads it.
  bool markedRead() const;

 private:
  void endHeader();
  // Appends a line with CR LF turned into LF and "From " escaped.
  static void appendLine(std::string& out, std::string_view line);
  std::string fieldValue(size_t start, size_t end) const;

  SeparatorFunction _separator;
  std::string* _out = nullptr;
  State _state = State::Done;
  std::string _header;
  std::string _error;
  // Where the first From, Date and Status fields' values lie in _header.
  size_t _fromStart = 0, _fromEnd = 0, _dateStart = 0, _dateEnd = 0, _statusStart = 0, _statusEnd = 0;
  int _currentField = 0;  // 0 none, 1 From, 2 Date, 3 Status
};

}  // namespace mirabox
