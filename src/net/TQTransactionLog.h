// The transaction log "Mirabox.log": with the user default
// "TQLogTransactions" on (it is off unless set), every byte sent to and
// received from a server is appended to it, each line after a time stamp,
// the server and the direction ("2026-12-31 13:05:07.250 imap.example.org:993
// > a1 LOGIN ...", "<" for what the server sent), under one process-wide
// lock so that connections in several threads never interleave inside one
// write. The bytes of a line are kept as they came, its line end included;
// a piece that ends inside a line is ended in the log with a line feed, and
// the rest of that line follows on a line of its own. The file lives in the per-user
// state directory ($XDG_STATE_HOME/Mirabox, else ~/.local/state/Mirabox) and
// is kept at mode 0600.
//
// Passwords never reach it: in text sent to a server, the arguments of the
// commands PASS, APOP, LOGIN, AUTH and AUTHENTICATE (also after an IMAP
// tag) are written as a fixed mask, and text the sender marks as secret
// (SASL responses, literals) is masked whole. When the file cannot be
// written, the text goes to the console log instead, masked the same way.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tq {

class TQTransactionLog {
 public:
  static constexpr const char* kMask = "********";

  static TQTransactionLog& sharedLog();

  // The switch, read from "TQLogTransactions" on first use.
  bool isEnabled();
  // Sets the switch for this process (tests); std::nullopt reads the
  // default again on next use.
  void setEnabled(std::optional<bool> enabled);

  // $XDG_STATE_HOME/Mirabox/Mirabox.log when XDG_STATE_HOME is an absolute
  // path, else ~/.local/state/Mirabox/Mirabox.log.
  static std::string logPath();

  // SERVER names the other end ("host:port").
  void logSent(std::string_view server, std::string_view text, bool secret = false);
  void logReceived(std::string_view server, std::string_view bytes);
  // TEXT with the time stamp, the server and the direction (">" or "<")
  // before each of its lines, as the log keeps it.
  static std::string stampedText(std::string_view server, char direction, std::string_view text);

  // The text as it is logged: command arguments that carry a password
  // replaced by the mask, line by line; every line end is kept.
  static std::string maskedText(std::string_view text);

 private:
  void append(std::string_view text);

  std::mutex _lock;
  std::optional<bool> _enabled;
};

}  // namespace tq
