// TQCrashReporter: the pre-opened report file ".pending-PID", the fatal
// signal handler writing into it with write(2) only, and the completion of
// abandoned reports at the next launch.
#include "foundation/TQCrashReporter.h"

#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "foundation/FileDescriptor.h"
#include "foundation/FileManager.h"
#include "foundation/ProcessInfo.h"
#include "foundation/TQHeldLockPaths.h"
#include "foundation/TQString.h"
#include "foundation/Version.h"

namespace tq {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kMaxFrames = 100;
constexpr size_t kAltStackSize = 256 * 1024;
constexpr const char* kPendingPrefix = ".pending-";

// These are filled by install() before the handlers are set, so the handler finds its text ready
// in static storage and need not allocate or build paths.
int reportFd = -1;
char pendingPath[4096];
char reportDirectory[4096];
char programLine[512];
std::atomic<bool> handling{false};

// ---- Async-signal-safe writing ---------------------------------------

void putTo(int fd, const char* text) {
  size_t n = strlen(text);
  while (n > 0) {
    // write may take only part of the text, so the loop goes on from where it stopped. An
    // interrupted call is repeated; any other failure drops the rest, as a signal handler has
    // nowhere to report it.
    ssize_t w = write(fd, text, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    text += w;
    n -= static_cast<size_t>(w);
  }
}

void put(const char* text) { putTo(reportFd, text); }

// Digits come out lowest first, are padded with zeros and then reversed: 255 in base 16 with six
// digits is collected as "ff0000" and written as "0000ff". The do loop gives zero its one digit.
void putNumber(unsigned long long value, unsigned base, int minDigits) {
  char buf[32];
  int i = 0;
  do {
    buf[i++] = "0123456789abcdef"[value % base];
    value /= base;
  } while (value > 0 && i < 30);
  while (i < minDigits && i < 30) buf[i++] = '0';
  char out[33];
  int j = 0;
  while (i > 0) out[j++] = buf[--i];
  out[j] = '\0';
  put(out);
}

void onFatalSignal(int sig, siginfo_t* info, void*) {
  int saved = errno;
  if (handling.exchange(true)) {
    // Another thread is writing the report; it ends the process.
    for (;;) pause();
  }
  // Without a report file the writing is skipped, but the lock files are still removed and the
  // signal still ends the process.
  if (reportFd >= 0) {
    put(programLine);
    put("Signal: ");
    putNumber(static_cast<unsigned>(sig), 10, 1);
    put(" (");
    put(TQCrashReporter::signalName(sig));
    put(")\n");
    put("Address: 0x");
    putNumber(reinterpret_cast<unsigned long long>(info ? info->si_addr : nullptr), 16, 6);
    put("\nBacktrace:\n");
    void* frames[kMaxFrames];
    int count = backtrace(frames, kMaxFrames);
    // Writes straight to the descriptor, where backtrace_symbols would allocate its result.
    backtrace_symbols_fd(frames, count, reportFd);
    put("End of backtrace\n");
    fsync(reportFd);
    // And on standard error, for whoever watches the program there.
    putTo(STDERR_FILENO, "Mirabox: fatal signal ");
    putTo(STDERR_FILENO, TQCrashReporter::signalName(sig));
    putTo(STDERR_FILENO, "; a crash report is kept in ");
    putTo(STDERR_FILENO, reportDirectory);
    putTo(STDERR_FILENO, "\n");
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
  }
  // Comes after the fsync, so the report is already on disk whatever happens here.
  TQHeldLockPaths::removeAllFiles();
  errno = saved;
  // The default action, once this handler returns (the signal is blocked
  // until then), or at once for a fault that happens again.
  signal(sig, SIG_DFL);
  raise(sig);
}

// Runs at normal exit and removes the report file while it is still empty. A file with text stays
// under its pending name for completeAbandonedReports at a later launch.
void discardPendingReport() {
  if (pendingPath[0] == '\0' || handling.load()) return;
  struct stat st;
  // An uncaught exception's condition may be there without a signal yet: kept.
  if (reportFd >= 0 && fstat(reportFd, &st) == 0 && st.st_size > 0) return;
  unlink(pendingPath);
}

// Makes each level in turn: "/a/b" tries /a, then /a/b. Results are ignored because most levels
// usually exist; a real failure shows when install() opens its file.
void makeDirectories(const std::string& path) {
  std::string sofar;
  for (const auto& part : split(path, '/')) {
    if (part.empty()) continue;
    sofar += "/" + part;
    mkdir(sofar.c_str(), 0700);
  }
}

bool processIsRunning(long pid) {
  if (pid <= 0) return false;
  // Signal 0 delivers nothing and only tests for the process. EPERM means it exists but belongs to
  // another user. Ids of zero and below are refused first because kill takes them as process
  // groups.
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (struct dirent* e = readdir(d)) names.emplace_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// Gives the rest of the first line that starts with "LABEL: ", or an empty string. In "A:
// 1\nSignal: 6" the newline is at 4, so the value starts at 4 + 6 + 3 = 13, past newline, label,
// colon and space. A label on the very first line has no newline before it, hence the prefix test.
std::string fieldOf(const std::string& text, const std::string& label) {
  size_t at = text.find("\n" + label + ": ");
  size_t start = at == std::string::npos ? (hasPrefix(text, label + ": ") ? label.size() + 2 : std::string::npos)
                                         : at + label.size() + 3;
  if (start == std::string::npos) return std::string();
  size_t end = text.find('\n', start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

// The handler calls this, so it returns string literals and allocates nothing.
const char* TQCrashReporter::signalName(int signalNumber) {
  switch (signalNumber) {
    case SIGSEGV:
      return "Segmentation violation";
    case SIGBUS:
      return "Bus error";
    case SIGILL:
      return "Illegal instruction";
    case SIGFPE:
      return "Floating point exception";
    case SIGABRT:
      return "Aborted";
    default:
      return "Unknown signal";
  }
}

std::string TQCrashReporter::directory() {
  const char* state = getenv("XDG_STATE_HOME");
  std::string base =
      state && state[0] == '/' ? std::string(state) : appendPathComponent(ProcessInfo::homeDirectory(), ".local/state");
  return appendPathComponent(appendPathComponent(base, "Mirabox"), "crashes");
}

// Turns each pending file of an ended process into a finished report: adds the system facts the
// handler could not gather, then renames it. Files that cannot be opened, completed or renamed are
// left out of the result.
std::vector<std::string> TQCrashReporter::completeAbandonedReports() {
  std::string dir = directory();
  std::vector<std::string> completed;
  for (const auto& name : namesIn(dir)) {
    if (!hasPrefix(name, kPendingPrefix)) continue;
    std::string digits = name.substr(strlen(kPendingPrefix));
    // Checked before stol, which throws on a name such as ".pending-x".
    if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    long pid = std::stol(digits);
    // This process's own file, once open, is its own; an earlier process
    // with the same id (ids are reused) left one to be completed.
    if (pid == getpid() ? reportFd >= 0 : processIsRunning(pid)) continue;
    std::string path = appendPathComponent(dir, name);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (st.st_size == 0) {  // the process ended without a report (kill -9)
      unlink(path.c_str());
      continue;
    }
    // Appending puts the trailer after what the handler wrote.
    FileDescriptor fd(open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) continue;
    std::string trailer =
        stringWithFormat("Version: Mirabox %s\nOperating system: %s %s\nArchitecture: %s\n", kApplicationVersion,
                         ProcessInfo::operatingSystemName().c_str(), ProcessInfo::operatingSystemVersion().c_str(),
                         ProcessInfo::architecture().c_str());
    bool ok = FileManager::writeAll(fd.get(), trailer);
    fd.reset();
    // The file keeps its pending name, so a later launch finds it again.
    if (!ok) continue;
    struct tm when;
    // st was read before the trailer was added, so the stamp tells when the crash was written, not
    // when the report was completed.
    time_t mtime = st.st_mtime;
    localtime_r(&mtime, &when);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &when);
    std::string final = appendPathComponent(dir, stringWithFormat("crash-%s-%ld.txt", stamp, pid));
    if (rename(path.c_str(), final.c_str()) == 0) completed.push_back(final);
  }
  std::sort(completed.begin(), completed.end());
  return completed;
}

// The work is done once per process; later calls return an empty list. The handlers are set last,
// when the file, the texts and the alternate stack they rely on are in place.
std::vector<std::string> TQCrashReporter::install() {
  static std::once_flag once;
  std::vector<std::string> completed;
  std::call_once(once, [&] {
    std::string dir = directory();
    makeDirectories(dir);
    // Must run before reportFd is opened: an open descriptor makes a pending file with this
    // process's id count as its own and be skipped.
    completed = completeAbandonedReports();

    std::string path = appendPathComponent(dir, kPendingPrefix + std::to_string(getpid()));
    // A path that does not fit with its terminator leaves reportFd at -1: the handlers are still
    // installed but write no report.
    if (path.size() < sizeof pendingPath) {
      unlink(path.c_str());  // a left-over of an earlier process with this id
      // O_APPEND lets the handler's text follow a condition noted earlier, and O_CLOEXEC keeps the
      // file out of programs this process starts.
      reportFd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_APPEND, 0600);
      if (reportFd >= 0) {
        memcpy(pendingPath, path.c_str(), path.size() + 1);
        snprintf(reportDirectory, sizeof reportDirectory, "%s", dir.c_str());
        atexit(discardPendingReport);
      }
    }
    std::string program = "Program: " + ProcessInfo::processName();
    char exe[1024];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    // readlink adds no terminator, so the string is built from the returned length.
    if (n > 0) program += " (" + lastPathComponent(std::string(exe, static_cast<size_t>(n))) + ")";
    program += stringWithFormat(", process %d\n", static_cast<int>(getpid()));
    snprintf(programLine, sizeof programLine, "%s", program.c_str());

    // Loads the unwinder now: its first use allocates, which a signal
    // handler must not do.
    void* frames[4];
    backtrace(frames, 4);

    // The main thread's alternate stack, where the handler runs even when
    // the fault was the stack running out.
    alignas(16) static char alternateStack[kAltStackSize];
    stack_t altStack{};
    altStack.ss_sp = alternateStack;
    altStack.ss_size = kAltStackSize;
    sigaltstack(&altStack, nullptr);

    struct sigaction sa {};
    sa.sa_sigaction = onFatalSignal;
    sigemptyset(&sa.sa_mask);
    // SA_ONSTACK selects the alternate stack. SA_RESETHAND restores the default action on entry,
    // so the same fault inside the handler ends the process instead of entering it again.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    for (int sig : kFatalSignals) sigaction(sig, &sa, nullptr);
  });
  return completed;
}

// Lists finished reports only, in name order; the stamp runs from year to second, so that is also
// the order of their local times.
std::vector<std::string> TQCrashReporter::reports() {
  std::string dir = directory();
  std::vector<std::string> found;
  for (const auto& name : namesIn(dir))
    if (hasPrefix(name, "crash-") && hasSuffix(name, ".txt")) found.push_back(appendPathComponent(dir, name));
  return found;
}

bool TQCrashReporter::readReport(const std::string& path, std::string* text) {
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return false;
  text->clear();
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A read error ends the loop like the end of the file: the text so far is kept and the result
    // is still true. False means only that the file could not be opened.
    if (n <= 0) break;
    text->append(buf, static_cast<size_t>(n));
    if (text->size() > (1u << 20)) break;  // a report is small; never more than this
  }
  return true;
}

// A report with version 2.1 and signal 6 gives "Mirabox 2.1 (Linux; x86_64): Application received
// signal 6 (Aborted)". A noted condition takes the place of the signal, since it says more than
// the abort that may follow it.
std::string TQCrashReporter::subjectLine(const std::string& reportText) {
  std::string version = fieldOf(reportText, "Version");
  if (hasPrefix(version, "Mirabox ")) version = version.substr(8);
  std::string system = fieldOf(reportText, "Operating system");
  system = system.substr(0, system.find(' '));
  std::string description = fieldOf(reportText, "Condition");
  if (description.empty()) {
    std::string sig = fieldOf(reportText, "Signal");
    description = sig.empty() ? "ended unexpectedly" : "received signal " + sig;
  }
  return stringWithFormat(
      "Mirabox %s (%s; %s): Application %s", version.empty() ? "?" : version.c_str(),
      system.empty() ? "Unknown" : system.c_str(),
      fieldOf(reportText, "Architecture").empty() ? "?" : fieldOf(reportText, "Architecture").c_str(),
      description.c_str());
}

void TQCrashReporter::noteCondition(const std::string& text) {
  if (reportFd < 0) return;
  std::string line = "Condition: " + text;
  // fieldOf reads to the end of one line, so a newline here would cut the condition short and
  // could make its next line pass for another field.
  std::replace(line.begin(), line.end(), '\n', ' ');
  line += "\n";
  // Once this is written the file is no longer empty, so discardPendingReport keeps it even when
  // no signal follows.
  FileManager::writeAll(reportFd, line.data(), line.size());
}

}  // namespace tq
