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

#include "foundation/FileDescriptor.h"
#include "foundation/FileManager.h"
#include "foundation/ReplacementFile.h"
#include "foundation/TQLockFile.h"
#include "foundation/TQLog.h"
#include "foundation/TQString.h"

namespace mirabox {
namespace {

std::mutex& hookMutex() {
  static std::mutex m;
  return m;
}
// Shared by all threads; touch it only with hookMutex held.
std::function<bool(const char*)>& hook() {
  static std::function<bool(const char*)> h;
  return h;
}

std::string errnoText(int e) { return strerror(e); }

// 32 MiB. The amount is checked only between pieces, so one large piece is not split: with pieces
// of 20 MiB, writeback is first started before the third, for 40 MiB.
constexpr uint64_t kWritebackChunk = 32ull << 20;

// The file a rewrite replaces: the path itself, or what a symbolic link
// at the path names, so that the link stays a link.
std::string targetOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // Given a null buffer, realpath allocates the result, which must be freed here. It fails for a
    // link whose target is missing, and the path itself is then returned.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved) {
      std::string r(resolved);
      std::free(resolved);
      return r;
    }
  }
  return path;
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

// The hook is copied under the mutex and called after it is let go, so a hook may itself call
// setFaultHook without deadlock. errno is set to EIO because callers build their failure text from
// errno.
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

// Works in the order open, check, journal, write, fsync, so a refusal by the journal leaves the
// old bytes untouched. Example: a file of 100 bytes without a final line feed gets one at 100 and
// the message at 101; the journal is told 100 and 101.
bool MboxFile::append(const std::string& path, std::string_view bytes, AppendResult* result, std::string* reason,
                      const AppendJournal& journal) {
  tq::FileDescriptor file(tq::FileManager::openMailboxFile(path, O_RDWR | O_CREAT, 0600, reason));
  if (!file) return false;
  const int fd = file.get();
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int e = S_ISREG(st.st_mode) ? errno : EINVAL;
    if (reason) *reason = tq::stringWithFormat("Unable to append to %s: %s", path.c_str(), errnoText(e).c_str());
    return false;
  }
  uint64_t oldSize = static_cast<uint64_t>(st.st_size);
  bool addLineFeed = false;
  // An empty file has no last byte to look at and needs no separator. Elsewhere the line feed
  // matters because a "From " line is recognised only at the start of a line.
  if (oldSize > 0) {
    char last = 0;
    if (::pread(fd, &last, 1, static_cast<off_t>(oldSize - 1)) != 1) {
      if (reason) *reason = tq::stringWithFormat("Unable to read file %s: %s", path.c_str(), errnoText(errno).c_str());
      return false;
    }
    addLineFeed = last != '\n';
  }
  if (journal) {
    std::string why;
    if (!journal(oldSize, oldSize + (addLineFeed ? 1 : 0), bytes.size(), &why)) {
      if (reason) *reason = tq::stringWithFormat("Unable to append to %s: %s", path.c_str(), why.c_str());
      return false;
    }
  }
  uint64_t at = oldSize;
  bool ok = true;
  // The increment moves the start of the message past the line feed, and the result below reports
  // that position.
  if (addLineFeed) ok = tq::FileManager::writeAllAt(fd, "\n", 1, at++);
  if (ok) ok = tq::FileManager::writeAllAt(fd, bytes.data(), bytes.size(), at);
  if (ok) ok = fault("appended");
  if (ok) ok = ::fsync(fd) == 0;
  if (!ok) {
    // Saved first, since ftruncate and fsync below may overwrite errno and the text would then
    // name the wrong cause.
    int e = errno;
    // Cut back to exactly what was there; a partial message must not stay.
    while (::ftruncate(fd, static_cast<off_t>(oldSize)) != 0 && errno == EINTR) {
    }
    ::fsync(fd);
    if (reason) *reason = tq::stringWithFormat("Unable to write to file %s: %s", path.c_str(), errnoText(e).c_str());
    return false;
  }
  if (result) {
    ::fstat(fd, &st);
    result->oldSize = at;
    result->addedLineFeed = addLineFeed;
    result->after = Identity::ofStat(st);
  }
  return true;
}

// Shared by rewrite and replaceContents. Until install succeeds, each failure abandons the new
// file and leaves the target as it was. sourceFd may be -1 when no piece takes a range from the
// old file; original is null when there is no old file whose lock must move.
bool MboxFile::writeNewFile(const std::string& target, const std::vector<Piece>& pieces, int sourceFd,
                            const struct stat* original, mode_t mode, Identity* after, std::string* reason,
                            size_t* failedPiece) {
  if (failedPiece) *failedPiece = pieces.size();
  tq::ReplacementFile file(target);
  if (!file.valid()) {
    if (reason)
      *reason = tq::stringWithFormat("Unable to create a new file beside %s: %s", target.c_str(),
                                     errnoText(errno).c_str());
    return false;
  }
  const int fd = file.fd();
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
    // Set before the copy, so that leaving the loop on a failure keeps this index; once the loop
    // has succeeded it goes back to pieces.size().
    if (failedPiece) *failedPiece = k;
    ok = fault("piece");
    if (!ok) break;
    if (piece.fromFile) {
      if (piece.length > 0)
        ok = sourceFd >= 0 && tq::FileManager::copyRange(sourceFd, piece.offset, piece.length, fd, at);
      at += piece.length;
    } else {
      ok = tq::FileManager::writeAllAt(fd, piece.bytes.data(), piece.bytes.size(), at);
      at += piece.bytes.size();
    }
    if (!ok) break;
  }
  if (ok && failedPiece) *failedPiece = pieces.size();
  if (ok) ok = fault("written");
  if (ok) ok = file.finish(mode);
  if (ok) ok = fault("synced");
  struct stat st;
  if (ok) ok = ::fstat(fd, &st) == 0;
  // A lock held on the old file (its fcntl guard) moves to the new one, so
  // that other programs stay out across the rename.
  tq::FileDescriptor guard(
      ok && original ? tq::TQLockFile::prepareGuardReplacement(original->st_dev, original->st_ino, fd) : -1);
  if (ok) ok = file.install();
  if (!ok) {
    // Kept before abandon, whose clean-up may change errno.
    int e = errno;
    file.abandon();
    if (reason) *reason = tq::stringWithFormat("Unable to write file %s: %s", target.c_str(), errnoText(e).c_str());
    return false;
  }
  // Only after the rename is the new file the one at the path, so the guard changes over here and
  // not earlier. release hands the descriptor over; otherwise it would be closed on return, and
  // closing a descriptor of a file drops the process's fcntl locks on it.
  if (guard) tq::TQLockFile::commitGuardReplacement(original->st_dev, original->st_ino, guard.release());
  // The answer is ignored because the new file is already in place and nothing can be undone.
  fault("renamed");
  // Taken before the rename, which keeps device, inode, size and modification time, so the caller
  // can compare it with the installed file later.
  if (after) *after = Identity::ofStat(st);
  return true;
}

bool MboxFile::rewrite(const std::string& path, const std::vector<Piece>& pieces, const Identity* expected,
                       Identity* after, std::string* reason, size_t* failedPiece) {
  if (failedPiece) *failedPiece = pieces.size();
  tq::FileDescriptor in(tq::FileManager::openMailboxFile(path, O_RDONLY, 0, reason));
  if (!in) return false;
  std::string target = targetOf(path);
  struct stat st;
  if (::fstat(in.get(), &st) != 0) {
    if (reason) *reason = tq::stringWithFormat("Unable to examine %s: %s", path.c_str(), errnoText(errno).c_str());
    return false;
  }
  // Compares the opened descriptor, not the path, so the file checked is the one the ranges are
  // copied from. The mode takes no part in the comparison: a chmod alone does not cause a refusal.
  if (expected && !(Identity::ofStat(st) == *expected)) {
    if (reason) *reason = tq::stringWithFormat("The mailbox %s was changed by another program", path.c_str());
    return false;
  }
  return writeNewFile(target, pieces, in.get(), &st, st.st_mode, after, reason, failedPiece);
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
  // An existing regular file keeps its own mode; the caller's applies to a new file or one that
  // replaces a link.
  if (exists) mode = st.st_mode;
  std::vector<Piece> pieces;
  pieces.push_back(Piece::literal(std::string(bytes)));
  return writeNewFile(target, pieces, -1, exists ? &st : nullptr, mode, nullptr, reason, nullptr);
}

void MboxFile::removeAbandonedTemporaries(const std::string& path) {
  // Goes through a symbolic link because rewrite puts its temporary file beside the link's target,
  // not beside the link.
  std::string dir = tq::deletingLastPathComponent(targetOf(path));
  if (dir.empty()) dir = ".";
  tq::FileDescriptor dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dfd) return;
  DIR* d = ::fdopendir(dfd.get());
  if (!d) return;
  // closedir closes the descriptor, so keeping it in dfd as well would close it twice.
  dfd.release();  // the listing owns it now
  std::vector<std::string> abandoned;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    std::optional<pid_t> p = tq::ReplacementFile::creatorOfName(name);
    // Signal 0 only asks whether the process exists. ESRCH alone proves it gone; EPERM means it
    // runs under another user, and its file may still be in use.
    if (!p || *p == getpid() || ::kill(*p, 0) == 0 || errno != ESRCH) continue;
    abandoned.push_back(name);
  }
  // Removal waits until the listing is done, so the directory does not change under readdir. The
  // names are resolved against the open directory, not the path.
  for (const auto& name : abandoned) ::unlinkat(::dirfd(d), name.c_str(), 0);
  ::closedir(d);
}

bool MboxFile::readRange(const std::string& path, uint64_t offset, uint64_t length, std::string& out,
                         std::string* reason) {
  tq::FileDescriptor fd(tq::FileManager::openMailboxFile(path, O_RDONLY, 0, reason));
  if (!fd) return false;
  out.resize(length);
  uint64_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd.get(), out.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended early, which is a failure: 100 bytes wanted at 950 of a 1000-byte
    // file bring 50, then zero, and out is emptied so no partial data is left.
    if (n <= 0) {
      if (reason)
        *reason = n < 0 ? tq::stringWithFormat("Unable to read file %s: %s", path.c_str(), errnoText(errno).c_str())
                        : tq::stringWithFormat("Unable to read file %s: it ends before the range", path.c_str());
      out.clear();
      return false;
    }
    done += static_cast<uint64_t>(n);
  }
  return true;
}

}  // namespace mirabox
