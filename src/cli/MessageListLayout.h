// The message list as a person at a terminal reads it: columns aligned to
// the terminal's width, sender and subject cut with "…", sizes as the byte
// formatter writes them and short dates. (Piped, "list" keeps its
// tab-separated lines for scripts.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirabox::cli {

class MessageListLayout {
 public:
  struct Row {
    size_t number = 0;  // from 1
    std::string flags;
    std::optional<int64_t> date;  // seconds since 1970
    std::string sender;
    std::string subject;
    uint64_t size = 0;
  };

  // The terminal's width in columns: $COLUMNS when it is a number, else
  // what the terminal on FD says, else 80.
  static size_t terminalWidth(int fd);

  // The rows as lines of at most WIDTH columns; dates relative to NOW in
  // local time ("14:05" today, "Dec 30" this year, "2025-06-01" before).
  static std::string lines(const std::vector<Row>& rows, size_t width, time_t now);

  // Text safe for a terminal: every control character and every byte that
  // is not UTF-8 becomes U+FFFD.
  static std::string terminalSafe(std::string_view text);
  // The columns TEXT (terminal-safe) takes: wide East Asian characters two,
  // combining marks none, the rest one.
  static size_t displayWidth(std::string_view text);
  // TEXT in at most WIDTH columns, ending in "…" when it was cut.
  static std::string cut(std::string_view text, size_t width);
};

}  // namespace mirabox::cli
