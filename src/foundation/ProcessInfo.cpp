/*
 * Answers questions about the process and its user from the environment, the passwd database and
 * system calls, with fallbacks where a source is empty. The process name and arguments are the
 * stored state, kept under one mutex. The process name also becomes the last part of the temporary
 * and cache paths, so setProcessName belongs before the first use of either directory. Both paths
 * go through checkPrivateDirectory, which creates or tightens the directory, and both methods
 * raise when it refuses.
 */
#include "foundation/ProcessInfo.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "foundation/TQException.h"
#include "foundation/TQString.h"

namespace tq {

namespace {
// Function-local statics are built on first use, so these three also work when called from another
// file's static initialiser.
std::mutex& infoMutex() {
  static std::mutex m;
  return m;
}
std::string& storedProcessName() {
  static std::string name = "Mirabox";
  return name;
}
std::vector<std::string>& storedArguments() {
  static std::vector<std::string> args;
  return args;
}

struct PasswdEntry {
  std::string name, gecos, dir;
};

// getpwuid_r points the fields of pw into buf, so they are copied into strings before buf goes
// away. A failed lookup and a user without an entry (result null) both give three empty strings,
// which the callers take as the cue for their fallbacks.
PasswdEntry passwdEntry() {
  PasswdEntry e;
  struct passwd pw, *result = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result) {
    e.name = pw.pw_name ? pw.pw_name : "";
    e.gecos = pw.pw_gecos ? pw.pw_gecos : "";
    e.dir = pw.pw_dir ? pw.pw_dir : "";
  }
  return e;
}

bool checkPrivateDirectory(const std::string& path, std::string* why) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      *why = strerror(errno);
      return false;
    }
    // EEXIST means another process made the entry since the lstat above. The second lstat then
    // examines whatever is there now, so the checks below apply to it as well.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
      *why = strerror(errno);
      return false;
    }
    if (lstat(path.c_str(), &st) != 0) {
      *why = strerror(errno);
      return false;
    }
  }
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
    *why = "not a directory";
    return false;
  }
  // Ownership is settled before the mode, so the chmod below is tried only on a directory of the
  // effective user.
  if (st.st_uid != geteuid()) {
    *why = "owned by another user";
    return false;
  }
  // 077 covers every group and other bit: 0755 & 077 is 055, so that directory is tightened, while
  // 0700 gives 0 and passes.
  if ((st.st_mode & 077) != 0) {
    // Our own directory with loose bits: tighten it rather than refuse.
    if (chmod(path.c_str(), 0700) != 0) {
      *why = "mode is not 0700";
      return false;
    }
  }
  return true;
}
}  // namespace

const std::string& ProcessInfo::processName() {
  std::lock_guard<std::mutex> g(infoMutex());
  return storedProcessName();
}

void ProcessInfo::setProcessName(std::string name) {
  std::lock_guard<std::mutex> g(infoMutex());
  storedProcessName() = std::move(name);
}

void ProcessInfo::setArguments(std::vector<std::string> args) {
  std::lock_guard<std::mutex> g(infoMutex());
  storedArguments() = std::move(args);
}

const std::vector<std::string>& ProcessInfo::arguments() {
  std::lock_guard<std::mutex> g(infoMutex());
  return storedArguments();
}

std::string ProcessInfo::loginName() {
  PasswdEntry e = passwdEntry();
  if (!e.name.empty()) return e.name;
  if (const char* u = getenv("USER"); u && *u) return u;
  return stringWithFormat("%u", static_cast<unsigned>(getuid()));
}

std::string ProcessInfo::fullUserName() {
  PasswdEntry e = passwdEntry();
  // "Guest User,Room 5" gives "Guest User". Without a comma find returns npos and substr keeps the
  // whole text.
  std::string full = e.gecos.substr(0, e.gecos.find(','));
  if (full.empty()) return loginName();
  return full;
}

std::string ProcessInfo::homeDirectory() {
  if (const char* h = getenv("HOME"); h && *h) return standardizePath(h);
  PasswdEntry e = passwdEntry();
  if (!e.dir.empty()) return standardizePath(e.dir);
  return "/";
}

std::string ProcessInfo::hostName() {
  char buf[256];
  if (gethostname(buf, sizeof buf) != 0) return "localhost";
  // A name cut to fit the buffer may come back without its terminator.
  buf[sizeof buf - 1] = '\0';
  return buf;
}

int ProcessInfo::processIdentifier() { return static_cast<int>(getpid()); }

std::string ProcessInfo::temporaryDirectory() {
  std::string why;
  if (const char* rt = getenv("XDG_RUNTIME_DIR"); rt && *rt) {
    struct stat st;
    // The runtime directory itself is only inspected, never repaired: a link, another owner or
    // loose bits send the search on to /tmp.
    if (lstat(rt, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0) {
      std::string dir = appendPathComponent(rt, processName());
      if (checkPrivateDirectory(dir, &why)) return dir;
    }
  }
  // The user id keeps users apart in the shared /tmp: effective id 1000 gives /tmp/Mirabox-1000
  // under the default name.
  std::string dir = stringWithFormat("/tmp/%s-%u", processName().c_str(), static_cast<unsigned>(geteuid()));
  if (checkPrivateDirectory(dir, &why)) return dir;
  TQException::raise(kInternalInconsistencyException, "The private temporary directory %s cannot be used: %s",
                     dir.c_str(), why.c_str());
}

std::string ProcessInfo::cacheDirectory() {
  std::string base;
  // A relative value is ignored, since it would move the cache with the working directory.
  if (const char* xdg = getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    base = appendPathComponent(homeDirectory(), ".cache");
  }
  // The parent is the user's own; only a missing one is made (0700).
  if (mkdir(base.c_str(), 0700) != 0 && errno != EEXIST)
    TQException::raise(kInternalInconsistencyException, "The cache directory %s cannot be made: %s", base.c_str(),
                       strerror(errno));
  std::string dir = appendPathComponent(base, processName());
  std::string why;
  if (checkPrivateDirectory(dir, &why)) return dir;
  TQException::raise(kInternalInconsistencyException, "The private cache directory %s cannot be used: %s", dir.c_str(),
                     why.c_str());
}

std::string ProcessInfo::operatingSystemName() { return "Linux"; }

std::string ProcessInfo::operatingSystemVersion() {
  struct utsname u;
  if (uname(&u) != 0) return "?";
  return u.release;
}

std::string ProcessInfo::architecture() {
  struct utsname u;
  if (uname(&u) != 0) return "?";
  return u.machine;
}

}  // namespace tq
