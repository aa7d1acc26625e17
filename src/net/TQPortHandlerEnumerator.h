// A line reader on one connection (objectEnumerator of TQPortHandler). It
// holds no bytes of its own: every reader of a connection reads from the
// connection's single receive buffer, so lines are handed out in order
// whichever reader asks. The connection must outlive the reader; the reader
// does not own it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tq {

class TQPortHandler;

class TQPortHandlerEnumerator {
 public:
  // initWithPortHandler:; the connection is required.
  explicit TQPortHandlerEnumerator(TQPortHandler* portHandler);

  // The next line, terminator included, as a string of its own.
  std::optional<std::string> nextObject();
  // The next line as a view valid until the next read on the connection;
  // its length is the view's size (NUL bytes inside are kept).
  std::optional<std::string_view> nextString();

 private:
  TQPortHandler* _nonretainedPortHandler;
};

}  // namespace tq
