// MboxFile: appends with pwrite at the old end and ftruncate on failure;
// rewrites into a hidden temporary file beside the target, copying kept
// ranges in the kernel (copy_file_range, with a read/write fallback), then
// fchmod, fsync, rename and an fsync of the directory.
#include "store/MboxFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>

#include "foundation/FileManager.h"
#include "foundation/TQLockFile.h"
#include "foundation/TQLog.h"
#include "foundation/TQString.h"

namespace mirabox {
namespace {

std::mutex& hookMutex() {
  static std::mutex m;
  return m;
}
std::function<bool(const char*)>& hook() {
  static std::function<bool(const char*)> h;
  return h;
}

std::string errnoText(int e) { return strerror(e); }

constexpr uint64_t kWritebackChunk = 32ull << 20;

bool writeAll(int fd, const char* p, size_t n, uint64_t at) {
  while (n > 0) {
    ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(at));
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return false;
    if (w == 0) {
      errno = EIO;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
    at += static_cast<uint64_t>(w);
  }
  return true;
}

// Copies [offset, offset + length) of in to out at outAt.
bool copyRange(int in, int out, uint64_t offset, uint64_t length, uint64_t outAt) {
  loff_t inOff = static_cast<loff_t>(offset), outOff = static_cast<loff_t>(outAt);
  uint64_t left = length;
  bool kernel = true;
  while (left > 0 && kernel) {
    size_t chunk = static_cast<size_t>(std::min<uint64_t>(left, 1u << 30));
    ssize_t n = ::copy_file_range(in, &inOff, out, &outOff, chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF)) {
      kernel = false;
      break;
    }
    if (n < 0) return false;
    if (n == 0) {
      errno = ENODATA;  // the file ended before the range did
      return false;
    }
    left -= static_cast<uint64_t>(n);
  }
  if (left == 0) return true;
  std::unique_ptr<char[]> buf(new char[1 << 20]);
  while (left > 0) {
    size_t chunk = static_cast<size_t>(std::min<uint64_t>(left, 1 << 20));
    ssize_t n = ::pread(in, buf.get(), chunk, inOff);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = ENODATA;
      return false;
    }
    if (!writeAll(out, buf.get(), static_cast<size_t>(n), static_cast<uint64_t>(outOff))) return false;
    inOff += n;
    outOff += n;
    left -= static_cast<uint64_t>(n);
  }
  return true;
}

// The file a rewrite replaces: the path itself, or what a symbolic link
// at the path names, so that the link stays a link.
std::string targetOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved) {
      std::string r(resolved);
      std::free(resolved);
      return r;
    }
  }
  return path;
}

void syncDirectoryOf(const std::string& path) {
  std::string dir = tq::deletingLastPathComponent(path);
  if (dir.empty()) dir = ".";
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace

MboxFile::Identity MboxFile::Identity::ofStat(const struct stat& st) {
  Identity id;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = static_cast<uint64_t>(st.st_size);
  id.mtimeSeconds = st.st_mtim.tv_sec;
  id.mtimeNanoseconds = st.st_mtim.tv_nsec;
  id.mode = st.st_mode;
  return id;
}

std::optional<MboxFile::Identity> MboxFile::identityOfPath(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return Identity::ofStat(st);
}

void MboxFile::setFaultHook(std::function<bool(const char*)> h) {
  std::lock_guard<std::mutex> g(hookMutex());
  hook() = std::move(h);
}

bool MboxFile::fault(const char* step) {
  std::function<bool(const char*)> h;
  {
    std::lock_guard<std::mutex> g(hookMutex());
    h = hook();
  }
  if (h && !h(step)) {
    errno = EIO;
    return false;
  }
  return true;
}

bool MboxFile::append(const std::string& path, std::string_view bytes, AppendResult* result, std::string* reason,
                      const AppendJournal& journal) {
  int fd = tq::FileManager::openMailboxFile(path, O_RDWR | O_CREAT, 0600, reason);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int e = S_ISREG(st.st_mode) ? errno : EINVAL;
    if (reason) *reason = tq::stringWithFormat("Unable to append to %s: %s", path.c_str(), errnoText(e).c_str());
    ::close(fd);
    return false;
  }
  uint64_t oldSize = static_cast<uint64_t>(st.st_size);
  bool addLineFeed = false;
  if (oldSize > 0) {
    char last = 0;
    if (::pread(fd, &last, 1, static_cast<off_t>(oldSize - 1)) != 1) {
      if (reason) *reason = tq::stringWithFormat("Unable to read file %s: %s", path.c_str(), errnoText(errno).c_str());
      ::close(fd);
      return false;
    }
    addLineFeed = last != '\n';
  }
  if (journal) {
    std::string why;
    if (!journal(oldSize, oldSize + (addLineFeed ? 1 : 0), bytes.size(), &why)) {
      if (reason) *reason = tq::stringWithFormat("Unable to append to %s: %s", path.c_str(), why.c_str());
      ::close(fd);
      return false;
    }
  }
  uint64_t at = oldSize;
  bool ok = true;
  if (addLineFeed) ok = writeAll(fd, "\n", 1, at++);
  if (ok) ok = writeAll(fd, bytes.data(), bytes.size(), at);
  if (ok) ok = fault("appended");
  if (ok) ok = ::fsync(fd) == 0;
  if (!ok) {
    int e = errno;
    // Cut back to exactly what was there; a partial message must not stay.
    while (::ftruncate(fd, static_cast<off_t>(oldSize)) != 0 && errno == EINTR) {
    }
    ::fsync(fd);
    ::close(fd);
    if (reason) *reason = tq::stringWithFormat("Unable to write to file %s: %s", path.c_str(), errnoText(e).c_str());
    return false;
  }
  if (result) {
    ::fstat(fd, &st);
    result->oldSize = at;
    result->addedLineFeed = addLineFeed;
    result->after = Identity::ofStat(st);
  }
  ::close(fd);
  return true;
}

bool MboxFile::writeNewFile(const std::string& target, const std::vector<Piece>& pieces, int sourceFd,
                            const struct stat* original, mode_t mode, Identity* after, std::string* reason,
                            size_t* failedPiece) {
  if (failedPiece) *failedPiece = pieces.size();
  std::string dir = tq::deletingLastPathComponent(target);
  if (dir.empty()) dir = ".";
  std::string name = tq::lastPathComponent(target);
  std::random_device rd;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = tq::appendPathComponent(
        dir, tq::stringWithFormat(".%s.%d.%08x.tmp", name.c_str(), static_cast<int>(getpid()),
                                  static_cast<unsigned>(rd())));
    fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    if (reason)
      *reason = tq::stringWithFormat("Unable to create a new file beside %s: %s", target.c_str(),
                                     errnoText(errno).c_str());
    return false;
  }
  uint64_t at = 0, flushed = 0;
  bool ok = fault("created");
  for (size_t k = 0; ok && k < pieces.size(); ++k) {
    // Let the disk start on what is written while the rest is copied; the
    // fsync at the end then waits for less.
    if (at - flushed >= kWritebackChunk) {
      ::sync_file_range(fd, static_cast<off_t>(flushed), static_cast<off_t>(at - flushed), SYNC_FILE_RANGE_WRITE);
      flushed = at;
    }
    const Piece& piece = pieces[k];
    if (failedPiece) *failedPiece = k;
    ok = fault("piece");
    if (!ok) break;
    if (piece.fromFile) {
      if (piece.length > 0) ok = sourceFd >= 0 && copyRange(sourceFd, fd, piece.offset, piece.length, at);
      at += piece.length;
    } else {
      ok = writeAll(fd, piece.bytes.data(), piece.bytes.size(), at);
      at += piece.bytes.size();
    }
    if (!ok) break;
  }
  if (ok && failedPiece) *failedPiece = pieces.size();
  if (ok) ok = fault("written");
  if (ok) ok = ::fchmod(fd, mode & 07777) == 0;
  if (ok) ok = ::fsync(fd) == 0;
  if (ok) ok = fault("synced");
  struct stat st;
  if (ok) ok = ::fstat(fd, &st) == 0;
  int e = errno;
  // A lock held on the old file (its fcntl guard) moves to the new one, so
  // that other programs stay out across the rename.
  int guard = ok && original ? tq::TQLockFile::prepareGuardReplacement(original->st_dev, original->st_ino, fd) : -1;
  if (::close(fd) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    e = errno;
  }
  if (guard >= 0) {
    if (ok)
      tq::TQLockFile::commitGuardReplacement(original->st_dev, original->st_ino, guard);
    else
      ::close(guard);
  }
  if (!ok) {
    ::unlink(temp.c_str());
    if (reason) *reason = tq::stringWithFormat("Unable to write file %s: %s", target.c_str(), errnoText(e).c_str());
    return false;
  }
  fault("renamed");
  syncDirectoryOf(target);
  if (after) *after = Identity::ofStat(st);
  return true;
}

bool MboxFile::rewrite(const std::string& path, const std::vector<Piece>& pieces, const Identity* expected,
                       Identity* after, std::string* reason, size_t* failedPiece) {
  if (failedPiece) *failedPiece = pieces.size();
  int in = tq::FileManager::openMailboxFile(path, O_RDONLY, 0, reason);
  if (in < 0) return false;
  std::string target = targetOf(path);
  struct stat st;
  if (::fstat(in, &st) != 0) {
    if (reason) *reason = tq::stringWithFormat("Unable to examine %s: %s", path.c_str(), errnoText(errno).c_str());
    ::close(in);
    return false;
  }
  if (expected && !(Identity::ofStat(st) == *expected)) {
    if (reason) *reason = tq::stringWithFormat("The mailbox %s was changed by another program", path.c_str());
    ::close(in);
    return false;
  }
  bool ok = writeNewFile(target, pieces, in, &st, st.st_mode, after, reason, failedPiece);
  ::close(in);
  return ok;
}

bool MboxFile::replaceContents(const std::string& path, std::string_view bytes, mode_t mode, std::string* reason) {
  // The program's own file: a symbolic link or anything else that is not a
  // regular file at the path is replaced by the new file, never written
  // through.
  const std::string& target = path;
  struct stat st;
  bool exists = ::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (!exists && ::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    TQ_LOG_ERROR("MboxFile", "%s is a symbolic link; it is replaced by a file, not written through", path.c_str());
  if (exists) mode = st.st_mode;
  std::vector<Piece> pieces;
  pieces.push_back(Piece::literal(std::string(bytes)));
  return writeNewFile(target, pieces, -1, exists ? &st : nullptr, mode, nullptr, reason, nullptr);
}

void MboxFile::removeAbandonedTemporaries(const std::string& path) {
  std::string dir = tq::deletingLastPathComponent(targetOf(path));
  if (dir.empty()) dir = ".";
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  DIR* d = ::fdopendir(dfd);
  if (!d) {
    ::close(dfd);
    return;
  }
  std::vector<std::string> abandoned;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    // ".NAME.PID.XXXXXXXX.tmp"
    if (name.size() < 16 || name[0] != '.' || !tq::hasSuffix(name, ".tmp")) continue;
    std::string core = name.substr(1, name.size() - 5);
    size_t hexDot = core.rfind('.');
    if (hexDot == std::string::npos || core.size() - hexDot - 1 != 8) continue;
    size_t pidDot = core.rfind('.', hexDot - 1);
    if (pidDot == std::string::npos || pidDot == 0) continue;
    std::string pid = core.substr(pidDot + 1, hexDot - pidDot - 1);
    if (pid.empty() || pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    long p = std::stol(pid);
    if (p == getpid() || ::kill(static_cast<pid_t>(p), 0) == 0 || errno != ESRCH) continue;
    abandoned.push_back(name);
  }
  for (const auto& name : abandoned) ::unlinkat(::dirfd(d), name.c_str(), 0);
  ::closedir(d);
}

bool MboxFile::readRange(const std::string& path, uint64_t offset, uint64_t length, std::string& out,
                         std::string* reason) {
  int fd = tq::FileManager::openMailboxFile(path, O_RDONLY, 0, reason);
  if (fd < 0) return false;
  out.resize(length);
  uint64_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (reason)
        *reason = n < 0 ? tq::stringWithFormat("Unable to read file %s: %s", path.c_str(), errnoText(errno).c_str())
                        : tq::stringWithFormat("Unable to read file %s: it ends before the range", path.c_str());
      ::close(fd);
      out.clear();
      return false;
    }
    done += static_cast<uint64_t>(n);
  }
  ::close(fd);
  return true;
}

}  // namespace mirabox
