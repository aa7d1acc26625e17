/*
 * Turns traffic into stamped lines and appends them to a file, or hands them to the console when
 * that fails. Sent text is masked, then stamped, then appended; received bytes skip the masking.
 * The file is opened anew for each append. One mutex guards both the cached switch and the
 * writing; it is not recursive, so the logging methods let isEnabled() release it before append()
 * takes it again.
 */
#include "net/TQTransactionLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "foundation/Console.h"
#include "foundation/FileDescriptor.h"
#include "foundation/FileManager.h"
#include "foundation/ProcessInfo.h"
#include "foundation/TQString.h"
#include "foundation/TQUserDefaults.h"

namespace tq {

namespace {

// Commands whose arguments are secrets, alone or after an IMAP tag.
bool isSecretCommand(std::string_view word) {
  static constexpr std::string_view kCommands[] = {"PASS", "APOP", "LOGIN", "AUTH", "AUTHENTICATE"};
  for (auto c : kCommands)
    if (equalsIgnoringCase(word, c)) return true;
  return false;
}

// The first word of s starting at *pos (space-separated); advances *pos past it.
std::string_view nextWord(std::string_view s, size_t* pos) {
  size_t b = *pos;
  while (b < s.size() && s[b] == ' ') ++b;
  size_t e = b;
  while (e < s.size() && s[e] != ' ') ++e;
  *pos = e;
  return s.substr(b, e - b);
}

// Only the first two words are looked at: "PASS x" matches on the first, "a1 LOGIN joe pw" on the
// second and becomes "a1 LOGIN ********", so the user name goes too. A line with nothing after the
// command is returned as it came.
std::string maskedLine(std::string_view line) {
  // The line end is split off first so that it survives the mask and the log keeps the line
  // structure of the sent text.
  size_t bodyEnd = line.size();
  while (bodyEnd > 0 && (line[bodyEnd - 1] == '\n' || line[bodyEnd - 1] == '\r')) --bodyEnd;
  std::string_view body = line.substr(0, bodyEnd), ending = line.substr(bodyEnd);
  size_t pos = 0;
  std::string_view first = nextWord(body, &pos);
  size_t commandEnd = std::string_view::npos;
  if (isSecretCommand(first)) {
    commandEnd = pos;
  } else {
    std::string_view second = nextWord(body, &pos);
    if (!second.empty() && isSecretCommand(second)) commandEnd = pos;
  }
  if (commandEnd == std::string_view::npos || commandEnd >= body.size()) return std::string(line);
  std::string out(body.substr(0, commandEnd));
  out += " ";
  out += TQTransactionLog::kMask;
  out += ending;
  return out;
}

}  // namespace

TQTransactionLog& TQTransactionLog::sharedLog() {
  static TQTransactionLog* log = new TQTransactionLog();  // lives until the process ends
  return *log;
}

bool TQTransactionLog::isEnabled() {
  std::lock_guard<std::mutex> g(_lock);
  if (!_enabled) _enabled = TQUserDefaults::standardUserDefaults().boolForKey("TQLogTransactions");
  return *_enabled;
}

void TQTransactionLog::setEnabled(std::optional<bool> enabled) {
  std::lock_guard<std::mutex> g(_lock);
  _enabled = enabled;
}

std::string TQTransactionLog::logPath() {
  const char* state = getenv("XDG_STATE_HOME");
  std::string dir =
      state && state[0] == '/' ? std::string(state) : appendPathComponent(ProcessInfo::homeDirectory(), ".local/state");
  return standardizePath(appendPathComponent(appendPathComponent(dir, ProcessInfo::processName()), "Mirabox.log"));
}

std::string TQTransactionLog::maskedText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    out += maskedLine(text.substr(start, end - start));
    start = end;
  }
  return out;
}

std::string TQTransactionLog::stampedText(std::string_view server, char direction, std::string_view text) {
  // The clock is read once, so all lines of one call carry the same stamp. Milliseconds are cut,
  // not rounded: 250999999 ns gives ".250".
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm tm;
  localtime_r(&now.tv_sec, &tm);
  char stamp[40];
  size_t n = strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  snprintf(stamp + n, sizeof stamp - n, ".%03ld", now.tv_nsec / 1000000);
  std::string prefix = std::string(stamp) + " " + std::string(server.empty() ? "-" : server) + " " + direction + " ";
  std::string out;
  out.reserve(text.size() + prefix.size() + 1);
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    out += prefix;
    out.append(text.substr(start, end - start));
    start = end;
  }
  // Without this line feed the next append would continue on the same line, with its prefix in the
  // middle.
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out;
}

void TQTransactionLog::logSent(std::string_view server, std::string_view text, bool secret) {
  if (!isEnabled()) return;
  // The mask has a fixed length, so the length of the secret does not show either; only the
  // trailing line ends are carried over.
  if (secret) {
    size_t bodyEnd = text.size();
    while (bodyEnd > 0 && (text[bodyEnd - 1] == '\n' || text[bodyEnd - 1] == '\r')) --bodyEnd;
    append(stampedText(server, '>', std::string(kMask) + std::string(text.substr(bodyEnd))));
  } else {
    append(stampedText(server, '>', maskedText(text)));
  }
}

void TQTransactionLog::logReceived(std::string_view server, std::string_view bytes) {
  if (!isEnabled()) return;
  append(stampedText(server, '<', bytes));
}

void TQTransactionLog::append(std::string_view text) {
  std::lock_guard<std::mutex> g(_lock);
  std::string path = logPath();
  bool written = false;
  if (FileManager::createDirectoryWithPath(deletingLastPathComponent(path))) {
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link; O_APPEND
    // puts each write at the current end of the file.
    FileDescriptor fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    struct stat st;
    // Checking the open descriptor rather than the path means the checks concern the very file
    // that is written: a regular one owned by the effective user.
    if (fd && fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
      if ((st.st_mode & 07777) != 0600) fchmod(fd.get(), 0600);
      written = FileManager::writeAll(fd.get(), text);
    }
  }
  if (!written) Console::log(text);
}

}  // namespace tq
