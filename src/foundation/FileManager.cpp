#include "foundation/FileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <random>

#include "foundation/Console.h"
#include "foundation/ProcessInfo.h"
#include "foundation/TQException.h"
#include "foundation/TQString.h"

namespace tq {

namespace {

std::string errnoText() { return strerror(errno); }

void setReason(std::string* reason, std::string text) {
  if (reason) *reason = std::move(text);
}

// Reads the newly opened file to its end into contents and
// closes it. Room for the whole file is reserved up to reserveLimit bytes
// (a file that says it is larger grows the string as it is read).
bool readToEnd(int fd, const std::string& path, std::string& contents, std::string* reason, off_t reserveLimit) {
  contents.clear();
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_size > 0 && st.st_size <= reserveLimit)
    contents.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      setReason(reason, stringWithFormat("Unable to read file %s: %s", path.c_str(), errnoText().c_str()));
      close(fd);
      return false;
    }
    if (n == 0) break;
    contents.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

std::mutex& resourceMutex() {
  static std::mutex m;
  return m;
}
std::string& rememberedResourceDirectory() {
  static std::string dir;
  return dir;
}

}  // namespace

bool FileManager::writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool FileManager::fileExists(const std::string& path, bool* isDirectory) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  if (isDirectory) *isDirectory = S_ISDIR(st.st_mode);
  return true;
}

std::optional<FileAttributes> FileManager::attributes(const std::string& path, bool traverseLink) {
  struct stat st;
  int rc = traverseLink ? stat(path.c_str(), &st) : lstat(path.c_str(), &st);
  if (rc != 0) return std::nullopt;
  FileAttributes a;
  a.isDirectory = S_ISDIR(st.st_mode);
  a.isSymbolicLink = S_ISLNK(st.st_mode);
  a.isRegular = S_ISREG(st.st_mode);
  a.size = static_cast<uint64_t>(st.st_size);
  a.mode = st.st_mode & 07777;
  a.owner = st.st_uid;
  a.modificationTime = static_cast<int64_t>(st.st_mtime);
  return a;
}

std::optional<std::vector<std::string>> FileManager::directoryContents(const std::string& path) {
  DIR* d = opendir(path.c_str());
  if (!d) return std::nullopt;
  std::vector<std::string> names;
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(std::move(name));
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

bool FileManager::removeFile(const std::string& path, std::string* reason) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    setReason(reason, stringWithFormat("%s: %s", path.c_str(), errnoText().c_str()));
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    auto names = directoryContents(path);
    if (!names) {
      setReason(reason, stringWithFormat("%s: %s", path.c_str(), errnoText().c_str()));
      return false;
    }
    for (const auto& name : *names)
      if (!removeFile(appendPathComponent(path, name), reason)) return false;
    if (rmdir(path.c_str()) != 0) {
      setReason(reason, stringWithFormat("%s: %s", path.c_str(), errnoText().c_str()));
      return false;
    }
    return true;
  }
  if (unlink(path.c_str()) != 0) {
    setReason(reason, stringWithFormat("%s: %s", path.c_str(), errnoText().c_str()));
    return false;
  }
  return true;
}

bool FileManager::movePath(const std::string& from, const std::string& to, std::string* reason) {
  if (rename(from.c_str(), to.c_str()) != 0) {
    setReason(reason, stringWithFormat("Unable to move %s to %s: %s", from.c_str(), to.c_str(), errnoText().c_str()));
    return false;
  }
  return true;
}

bool FileManager::copyPath(const std::string& from, const std::string& to, std::string* reason) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    setReason(reason, stringWithFormat("Unable to open %s: %s", from.c_str(), errnoText().c_str()));
    return false;
  }
  struct stat st;
  fstat(in, &st);
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    setReason(reason, stringWithFormat("Unable to create %s: %s", to.c_str(), errnoText().c_str()));
    close(in);
    return false;
  }
  char buf[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    if (!writeAll(out, buf, static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  if (ok && fsync(out) != 0) ok = false;
  if (!ok) setReason(reason, stringWithFormat("Unable to copy %s to %s: %s", from.c_str(), to.c_str(), errnoText().c_str()));
  close(in);
  if (close(out) != 0) ok = false;
  if (!ok) unlink(to.c_str());
  return ok;
}

bool FileManager::createDirectoryWithPath(const std::string& path) {
  std::string standardized = standardizePath(path);
  if (standardized.empty()) return false;
  std::string current = standardized.front() == '/' ? "" : ".";
  for (const auto& part : split(standardized, '/')) {
    if (part.empty()) continue;
    current += "/" + part;
    if (mkdir(current.c_str(), 0700) == 0) continue;
    if (errno == EEXIST) {
      bool dir = false;
      if (fileExists(current, &dir) && dir) continue;
    }
    Console::log(stringWithFormat("Error creating %s: %s (%d)", current.c_str(), errnoText().c_str(), errno));
    return false;
  }
  return true;
}

bool FileManager::readFile(const std::string& path, std::string& contents, std::string* reason) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    setReason(reason, stringWithFormat("Unable to open file %s: %s", path.c_str(), errnoText().c_str()));
    return false;
  }
  return readToEnd(fd, path, contents, reason, std::numeric_limits<off_t>::max());
}

namespace {

const char* kindOfFile(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "not a regular file";
}

// Opens without waiting on a FIFO or device, then checks that the opened
// file is a regular one; O_NONBLOCK is cleared for the caller.
int openRegular(const std::string& path, int flags, mode_t mode, struct stat* opened, std::string* reason) {
  int fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) {
    int e = errno;
    if (e == ELOOP && (flags & O_NOFOLLOW))
      setReason(reason, stringWithFormat("%s is a symbolic link, which is not followed", path.c_str()));
    else if (e == EISDIR)
      setReason(reason, stringWithFormat("%s is a directory, not a file", path.c_str()));
    else
      setReason(reason, stringWithFormat("Unable to open file %s: %s", path.c_str(), strerror(e)));
    errno = e;
    return -1;
  }
  if (fstat(fd, opened) != 0) {
    int e = errno;
    setReason(reason, stringWithFormat("Unable to examine %s: %s", path.c_str(), strerror(e)));
    close(fd);
    errno = e;
    return -1;
  }
  if (!S_ISREG(opened->st_mode)) {
    setReason(reason, stringWithFormat("%s is %s, not a regular file", path.c_str(), kindOfFile(opened->st_mode)));
    close(fd);
    errno = EINVAL;
    return -1;
  }
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

}  // namespace

int FileManager::openOwnFile(const std::string& path, int flags, mode_t mode, std::string* reason) {
  struct stat st;
  return openRegular(path, flags | O_NOFOLLOW, mode, &st, reason);
}

int FileManager::openMailboxFile(const std::string& path, int flags, mode_t mode, std::string* reason) {
  struct stat st, link;
  int fd = -1;
  // A missing file is made anew, exclusively: a dangling link is never
  // followed to create its target.
  for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
    fd = openRegular(path, flags & ~(O_NOFOLLOW | O_CREAT | O_EXCL), mode, &st, reason);
    if (fd >= 0 || errno != ENOENT || !(flags & O_CREAT)) break;
    fd = openRegular(path, flags | O_CREAT | O_EXCL | O_NOFOLLOW, mode, &st, reason);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -1;
  }
  if (fd < 0) return -1;
  // Reached through a link (now, or swapped in meanwhile): only to a file of
  // the user's own.
  bool direct =
      lstat(path.c_str(), &link) == 0 && S_ISREG(link.st_mode) && link.st_dev == st.st_dev && link.st_ino == st.st_ino;
  if (!direct && st.st_uid != geteuid()) {
    setReason(reason,
              stringWithFormat("%s is a symbolic link to a file of another user; it is not followed", path.c_str()));
    close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

bool FileManager::readOwnFile(const std::string& path, std::string& contents, std::string* reason) {
  int fd = openOwnFile(path, O_RDONLY, 0, reason);
  if (fd < 0) return false;
  return readToEnd(fd, path, contents, reason, 64 << 20);
}

bool FileManager::writeFileAtomically(const std::string& path, const std::string& contents, mode_t newMode,
                                      std::string* reason) {
  mode_t mode = newMode;
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode))
      mode = st.st_mode & 07777;
    else if (S_ISLNK(st.st_mode))
      Console::log(
          stringWithFormat("%s is a symbolic link; it is replaced by a file, not written through", path.c_str()));
  }
  std::string dir = deletingLastPathComponent(path);
  if (dir.empty()) dir = ".";
  std::random_device rd;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = appendPathComponent(dir, stringWithFormat(".%s.%d.%08x.tmp", lastPathComponent(path).c_str(),
                                                     static_cast<int>(getpid()), static_cast<unsigned>(rd())));
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    setReason(reason, stringWithFormat("Unable to create a temporary file beside %s: %s", path.c_str(), errnoText().c_str()));
    return false;
  }
  bool ok = writeAll(fd, contents.data(), contents.size()) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
  int savedErrno = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    savedErrno = errno;
  }
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    savedErrno = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    setReason(reason, stringWithFormat("Unable to write file %s: %s", path.c_str(), strerror(savedErrno)));
    return false;
  }
  // Make the rename itself durable.
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return true;
}

std::string FileManager::uniquePathWithPath(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 && errno == ENOENT) return path;
  std::string extension = pathExtension(path);
  std::string base = deletingPathExtension(path);
  for (unsigned n = 1; n != 0; ++n) {
    std::string candidate = stringWithFormat("%s-%u", base.c_str(), n);
    if (!extension.empty()) candidate += "." + extension;
    if (lstat(candidate.c_str(), &st) != 0 && errno == ENOENT) return candidate;
  }
  return path;
}

std::string FileManager::resourceDirectory() {
  std::lock_guard<std::mutex> g(resourceMutex());
  std::string& dir = rememberedResourceDirectory();
  if (!dir.empty()) return dir;
  std::string path = standardizePath(
      stringWithFormat("%s/%s/%s", ProcessInfo::homeDirectory().c_str(), ".AppInfo", ProcessInfo::processName().c_str()));
  if (!createDirectoryWithPath(path))
    TQException::raise(kInternalInconsistencyException,
                       "There was a problem creating the application resource directory: %s.  Please check "
                       "permissions on your home account.",
                       path.c_str());
  dir = path;
  return dir;
}

void FileManager::resetResourceDirectory() {
  std::lock_guard<std::mutex> g(resourceMutex());
  rememberedResourceDirectory().clear();
}

}  // namespace tq
