// Reads one SMTP reply (RFC 5321, 4.2) from the lines a server sends: every
// line begins with the same three-digit code, a "-" after the code says
// that more lines follow, a blank (or nothing) that this is the last. The
// reader keeps the reply's text (CR LF included) for the caller's
// messages, but no more than a bounded reply: a server that sends endless
// continuation lines, or lines of a megabyte, fails the reply instead of
// filling memory, and only the start of what it sent is shown.
//
// The lines come from the caller (TQSMTPMailer reads them from its
// connection, whose own line cap is kMaximumLineLength); nothing here
// touches a socket. One reader reads one reply at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mirabox {

struct SMTPReply {
  int code = 0;      // 0 when no reply could be read
  std::string text;  // every line, CR LF included
  bool isPositive() const { return code >= 200 && code < 400; }
};

class SMTPReplyReader {
 public:
  // RFC 5321 allows 512 octets per reply line; real servers stay far below
  // these, which only stop a hostile one.
  static constexpr size_t kMaximumLineLength = 8 * 1024;
  static constexpr size_t kMaximumLines = 300;
  static constexpr size_t kMaximumLength = 64 * 1024;
  // How much of a server's text an error message shows.
  static constexpr size_t kShownLength = 1024;

  enum class State { More, Done, Failed };

  void begin();
  // One line, terminator included. Done once the last line came; Failed
  // when the line is no reply line, changes the code, or the reply grows
  // past its bounds (error() says which).
  State addLine(std::string_view line);
  State state() const { return _state; }
  // The reply once Done.
  const SMTPReply& reply() const { return _reply; }
  // Why the reply failed, with the start of what the server sent.
  const std::string& error() const { return _error; }

  // The start of a server's text for a message: at most kShownLength bytes,
  // control characters other than line ends shown as "?", "[...]" where it
  // was cut.
  static std::string shownText(std::string_view text);

 private:
  State fail(const char* why);

  State _state = State::Done;
  SMTPReply _reply;
  size_t _lines = 0;
  std::string _error;
};

}  // namespace mirabox
