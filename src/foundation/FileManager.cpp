/*
 * Wraps POSIX file calls so that an operational failure comes back as false, -1 or an empty
 * result, often with a text for the user. Reading a file into memory goes through readToEnd,
 * however the file was opened, and plain writing goes through writeAll or writeAllAt, which finish
 * short writes. openRegular stands in front of the program's own files and the mailbox files; for
 * the latter the owner of a link's target is checked as well. The only state kept between calls is
 * the remembered resource directory, guarded by a mutex.
 */
#include "foundation/FileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "foundation/Console.h"
#include "foundation/FileDescriptor.h"
#include "foundation/ProcessInfo.h"
#include "foundation/ReplacementFile.h"
#include "foundation/TQException.h"
#include "foundation/TQString.h"

namespace tq {

namespace {

// Reads errno at the moment of the call, so it has to come before anything that may change errno.
std::string errnoText() { return strerror(errno); }

void setReason(std::string* reason, std::string text) {
  if (reason) *reason = std::move(text);
}

// Reads the newly opened file to its end into contents. Room for the whole file is reserved up to reserveLimit bytes
// (a file that says it is larger grows the string as it is read).
bool readToEnd(const FileDescriptor& file, const std::string& path, std::string& contents, std::string* reason,
               off_t reserveLimit) {
  const int fd = file.get();
  // Emptied before the first read. After a failed read the string holds the part read up to then,
  // so it is usable only when the result is true.
  contents.clear();
  struct stat st;
  // The size is only a hint for the reservation: the loop reads until read answers 0, so a file
  // that grows meanwhile, or that reports size 0, is still read whole.
  if (fstat(fd, &st) == 0 && st.st_size > 0 && st.st_size <= reserveLimit)
    contents.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      setReason(reason, stringWithFormat("Unable to read file %s: %s", path.c_str(), errnoText().c_str()));
      return false;
    }
    if (n == 0) break;
    contents.append(buf, static_cast<size_t>(n));
  }
  return true;
}

// This mutex guards the string below. Both are function-local statics, built on first use, so they
// are ready even when called while other static objects are being initialised.
std::mutex& resourceMutex() {
  static std::mutex m;
  return m;
}
std::string& rememberedResourceDirectory() {
  static std::string dir;
  return dir;
}

}  // namespace

// write may take fewer bytes than offered, say 4096 of 10000; p and n then move on and the next
// round offers the remaining 5904. After a failure the part already written stays in the file.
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

bool FileManager::writeAllAt(int fd, const char* p, size_t n, uint64_t at) {
  while (n > 0) {
    ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(at));
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return false;
    // A write of no bytes leaves errno without a meaning, and repeating it might never end.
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

bool FileManager::copyRange(int in, uint64_t offset, uint64_t length, int out, std::optional<uint64_t> outOffset,
                            uint64_t* copied) {
  // With kToEnd left is never lowered, so only the end of in or a failure stops the loops; with a
  // given length left counts down to 0.
  const bool toEnd = length == kToEnd;
  loff_t inAt = static_cast<loff_t>(offset), outAt = static_cast<loff_t>(outOffset.value_or(0));
  uint64_t left = length, done = 0;
  auto report = [&](bool ok) {
    if (copied) *copied = done;
    return ok;
  };
  // The end of in was reached: done when copying to its end (and it did not
  // grow meanwhile), a failure when it ended before the range did.
  auto atEnd = [&](bool* finished) {
    if (!toEnd) {
      errno = ENODATA;
      return false;
    }
    // The size is asked for afresh. With inAt at 5000 and the file grown to 6000 meanwhile,
    // finished stays false and the loop copies the other 1000 bytes.
    struct stat st;
    if (::fstat(in, &st) != 0) return false;
    *finished = st.st_size <= inAt;
    return true;
  };
  bool kernel = true, finished = false;
  while (left > 0 && kernel && !finished) {
    size_t chunk = static_cast<size_t>(std::min<uint64_t>(left, 1u << 30));
    // The kernel advances inAt by the bytes copied, and outAt too when it is passed; given a null
    // pointer it moves out's own file offset instead. So the position is right for the next round
    // without any adding here.
    ssize_t n = ::copy_file_range(in, &inAt, out, outOffset ? &outAt : nullptr, chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    // These errors mean that the kernel cannot copy between this pair of descriptors (different
    // file systems, a pipe, an output opened with O_APPEND), not that the data is lost. The
    // buffered loop takes over from the current inAt, outAt and left, so bytes already copied are
    // not copied twice.
    if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF)) {
      kernel = false;
      break;
    }
    if (n < 0) return report(false);
    if (n == 0 && !atEnd(&finished)) return report(false);
    if (!toEnd) left -= static_cast<uint64_t>(n);
    done += static_cast<uint64_t>(n);
  }
  if (left == 0 || finished) return report(true);
  constexpr size_t kBuffer = 1 << 20;
  std::unique_ptr<char[]> buf(new char[kBuffer]);
  bool positioned = true;
  while (left > 0 && !finished) {
    size_t chunk = static_cast<size_t>(std::min<uint64_t>(left, kBuffer));
    ssize_t n = positioned ? ::pread(in, buf.get(), chunk, inAt) : ::read(in, buf.get(), chunk);
    if (n < 0 && errno == EINTR) continue;
    // pread answers ESPIPE for an input that cannot seek. Comparing inAt with offset allows the
    // switch to read only while nothing has been taken from in yet.
    if (n < 0 && errno == ESPIPE && positioned && inAt == static_cast<loff_t>(offset)) {
      positioned = false;  // a pipe: read as it comes
      continue;
    }
    if (n < 0) return report(false);
    if (n == 0) {
      // A pipe has no size to compare with, so a read of 0 bytes is its end. With a given length
      // it goes to atEnd instead, which reports ENODATA.
      if (!positioned && toEnd) break;
      if (!atEnd(&finished)) return report(false);
      continue;
    }
    bool written = outOffset ? writeAllAt(out, buf.get(), static_cast<size_t>(n), static_cast<uint64_t>(outAt))
                             : writeAll(out, buf.get(), static_cast<size_t>(n));
    if (!written) return report(false);
    inAt += n;
    outAt += n;
    if (!toEnd) left -= static_cast<uint64_t>(n);
    done += static_cast<uint64_t>(n);
  }
  return report(true);
}

// stat follows links, so a dangling link counts as missing. When the answer is false, isDirectory
// is left untouched.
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
  // Keeps the permission, setuid, setgid and sticky bits; the file type is told by the three flags
  // above.
  a.mode = st.st_mode & 07777;
  a.owner = st.st_uid;
  a.modificationTime = static_cast<int64_t>(st.st_mtime);
  return a;
}

std::optional<std::vector<std::string>> FileManager::directoryContents(const std::string& path) {
  DIR* d = opendir(path.c_str());
  // nullopt means the directory could not be opened; an empty directory gives an empty list.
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
  // st comes from lstat, so a link to a directory is not taken for a directory: it goes to unlink
  // below and its target keeps its contents.
  if (S_ISDIR(st.st_mode)) {
    auto names = directoryContents(path);
    if (!names) {
      setReason(reason, stringWithFormat("%s: %s", path.c_str(), errnoText().c_str()));
      return false;
    }
    // The entries go first because rmdir takes only an empty directory. The first failure ends the
    // whole removal, and what was removed before it stays removed.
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

// rename replaces an existing file at the target and does not work across file systems (EXDEV);
// there is no fallback to copying.
bool FileManager::movePath(const std::string& from, const std::string& to, std::string* reason) {
  if (rename(from.c_str(), to.c_str()) != 0) {
    setReason(reason, stringWithFormat("Unable to move %s to %s: %s", from.c_str(), to.c_str(), errnoText().c_str()));
    return false;
  }
  return true;
}

bool FileManager::copyPath(const std::string& from, const std::string& to, std::string* reason) {
  FileDescriptor in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) {
    setReason(reason, stringWithFormat("Unable to open %s: %s", from.c_str(), errnoText().c_str()));
    return false;
  }
  struct stat st;
  fstat(in.get(), &st);
  // O_EXCL makes the open fail when anything is at the target, even a dangling link. The mask 0777
  // leaves out setuid, setgid and sticky bits.
  FileDescriptor out(open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777));
  if (!out) {
    setReason(reason, stringWithFormat("Unable to create %s: %s", to.c_str(), errnoText().c_str()));
    return false;
  }
  bool ok = copyRange(in.get(), 0, kToEnd, out.get(), 0) && fsync(out.get()) == 0;
  if (!ok) setReason(reason, stringWithFormat("Unable to copy %s to %s: %s", from.c_str(), to.c_str(), errnoText().c_str()));
  if (!out.close()) ok = false;
  // The exclusive open above made this file, so removing a partial copy cannot hit a file that was
  // there before.
  if (!ok) unlink(to.c_str());
  return ok;
}

bool FileManager::createDirectoryWithPath(const std::string& path) {
  std::string standardized = standardizePath(path);
  if (standardized.empty()) return false;
  // "/a/b" is built as "/a", then "/a/b"; a relative "a/b" as "./a", then "./a/b". The empty piece
  // before a leading slash is skipped below.
  std::string current = standardized.front() == '/' ? "" : ".";
  for (const auto& part : split(standardized, '/')) {
    if (part.empty()) continue;
    current += "/" + part;
    // Trying mkdir first and looking only after EEXIST means that a directory made by another
    // process in the meantime counts as success. A link to a directory is accepted too, since
    // fileExists follows it.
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
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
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
  // Without O_NONBLOCK, opening a FIFO for reading would wait for a writer, before its type could
  // be checked.
  FileDescriptor fd(open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode));
  if (!fd) {
    // Kept aside because building the text may change errno, which openMailboxFile examines after
    // the return.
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
  if (fstat(fd.get(), opened) != 0) {
    setReason(reason, stringWithFormat("Unable to examine %s: %s", path.c_str(), errnoText().c_str()));
    return -1;
  }
  if (!S_ISREG(opened->st_mode)) {
    setReason(reason, stringWithFormat("%s is %s, not a regular file", path.c_str(), kindOfFile(opened->st_mode)));
    // Set after the text is built; it survives the return because the descriptor's destructor
    // restores errno after closing.
    errno = EINVAL;
    return -1;
  }
  int fl = fcntl(fd.get(), F_GETFL);
  if (fl >= 0) fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
  return fd.release();
}

}  // namespace

int FileManager::openOwnFile(const std::string& path, int flags, mode_t mode, std::string* reason) {
  struct stat st;
  return openRegular(path, flags | O_NOFOLLOW, mode, &st, reason);
}

int FileManager::openMailboxFile(const std::string& path, int flags, mode_t mode, std::string* reason) {
  struct stat st, link;
  FileDescriptor fd;
  // A missing file is made anew, exclusively: a dangling link is never
  // followed to create its target.
  for (int attempt = 0; attempt < 3 && !fd; ++attempt) {
    // The first open may follow a link but never creates. Only ENOENT with O_CREAT asked for leads
    // on to the exclusive creation.
    fd.reset(openRegular(path, flags & ~(O_NOFOLLOW | O_CREAT | O_EXCL), mode, &st, reason));
    if (fd || errno != ENOENT || !(flags & O_CREAT)) break;
    fd.reset(openRegular(path, flags | O_CREAT | O_EXCL | O_NOFOLLOW, mode, &st, reason));
    if (fd) return fd.release();
    // EEXIST means that something appeared between the two opens, or that a dangling link is
    // there, so the pair is tried again. A dangling link gives ENOENT and then EEXIST in all three
    // rounds and ends in -1.
    if (errno != EEXIST) return -1;
  }
  if (!fd) return -1;
  // Reached through a link (now, or swapped in meanwhile): only to a file of
  // the user's own.
  bool direct =
      lstat(path.c_str(), &link) == 0 && S_ISREG(link.st_mode) && link.st_dev == st.st_dev && link.st_ino == st.st_ino;
  // A path that is itself the opened file, by device and inode, passes whoever owns it; otherwise
  // the opened file must belong to the effective user.
  if (!direct && st.st_uid != geteuid()) {
    setReason(reason,
              stringWithFormat("%s is a symbolic link to a file of another user; it is not followed", path.c_str()));
    errno = EACCES;
    return -1;
  }
  return fd.release();
}

bool FileManager::readOwnFile(const std::string& path, std::string& contents, std::string* reason) {
  FileDescriptor fd(openOwnFile(path, O_RDONLY, 0, reason));
  if (!fd) return false;
  // At most 64 MiB is reserved in advance, so a sparse file claiming a huge size does not cause a
  // huge allocation; a larger file is still read whole.
  return readToEnd(fd, path, contents, reason, 64 << 20);
}

bool FileManager::writeFileAtomically(const std::string& path, const std::string& contents, mode_t newMode,
                                      std::string* reason) {
  mode_t mode = newMode;
  struct stat st;
  // An existing regular file keeps its mode: one with 0644 stays 0644 even when newMode is 0600.
  // newMode counts for a new file and for one that replaces a link.
  if (lstat(path.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode))
      mode = st.st_mode & 07777;
    else if (S_ISLNK(st.st_mode))
      Console::log(
          stringWithFormat("%s is a symbolic link; it is replaced by a file, not written through", path.c_str()));
  }
  ReplacementFile file(path, O_WRONLY);
  if (!file.valid()) {
    setReason(reason, stringWithFormat("Unable to create a temporary file beside %s: %s", path.c_str(), errnoText().c_str()));
    return false;
  }
  if (!writeAll(file.fd(), contents) || !file.commit(mode)) {
    setReason(reason, stringWithFormat("Unable to write file %s: %s", path.c_str(), errnoText().c_str()));
    return false;
  }
  return true;
}

namespace {

// Writes contents into the new file fd made at path, and describes it;
// removes it when that fails.
bool fillNewFile(FileDescriptor fd, const std::string& path, std::string_view contents, struct stat* made) {
  // fstat has to come before the close, while the descriptor is still there. A failing close
  // counts as a failed write, since data may not have reached the file.
  bool ok = FileManager::writeAll(fd.get(), contents) && fstat(fd.get(), made) == 0;
  if (!fd.close()) ok = false;
  if (!ok) {
    int saved = errno;
    unlink(path.c_str());  // created exclusively just now: ours to remove
    errno = saved;
  }
  return ok;
}

bool createDirectly(const std::string& path, std::string_view contents, mode_t mode, struct stat* made) {
  FileDescriptor fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  return fd && fillNewFile(std::move(fd), path, contents, made);
}

}  // namespace

bool FileManager::createWholeFile(const std::string& path, std::string_view contents, mode_t mode, struct stat* made) {
  std::string temp = ReplacementFile::temporaryPathBeside(path);
  FileDescriptor fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return createDirectly(path, contents, mode, made);
  if (!fillNewFile(std::move(fd), temp, contents, made)) return false;
  // link fails with EEXIST when the name is taken, where rename would replace what is there. The
  // new name refers to the same inode, so the device and inode in made hold for path as well.
  int linkError = link(temp.c_str(), path.c_str()) == 0 ? 0 : errno;
  // The temporary name goes whether or not the link was made. linkError was saved first because
  // unlink may change errno.
  unlink(temp.c_str());
  if (linkError == 0) return true;
  // A file system without hard links: the file made directly.
  if (linkError == EPERM || linkError == ENOTSUP || linkError == EOPNOTSUPP)
    return createDirectly(path, contents, mode, made);
  errno = linkError;
  return false;
}

std::string FileManager::uniquePathWithPath(const std::string& path) {
  struct stat st;
  // Only ENOENT counts as free; another error, such as a directory that may not be searched,
  // counts as taken. Nothing is reserved, so the caller should still create the file exclusively.
  if (lstat(path.c_str(), &st) != 0 && errno == ENOENT) return path;
  std::string extension = pathExtension(path);
  std::string base = deletingPathExtension(path);
  // For a taken "report.txt" this tries "report-1.txt", then "report-2.txt". The loop ends when n
  // wraps round to 0, and the original path is then returned.
  for (unsigned n = 1; n != 0; ++n) {
    std::string candidate = stringWithFormat("%s-%u", base.c_str(), n);
    if (!extension.empty()) candidate += "." + extension;
    if (lstat(candidate.c_str(), &st) != 0 && errno == ENOENT) return candidate;
  }
  return path;
}

std::string FileManager::resourceDirectory() {
  // Held while the directory is made, so threads calling at the same time create it once and see
  // the same path.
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
  // Remembered only after the creation succeeded; after a raised exception the string is still
  // empty and the next call tries again.
  dir = path;
  return dir;
}

void FileManager::resetResourceDirectory() {
  std::lock_guard<std::mutex> g(resourceMutex());
  rememberedResourceDirectory().clear();
}

}  // namespace tq
