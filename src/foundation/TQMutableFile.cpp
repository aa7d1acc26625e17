/*
 * Opens files for update and changes them, either through the buffered stream or by building a
 * whole new file. Plain writes, truncation and range copies act on the open stream. Replacing a
 * range instead flushes the stream, has rewriteReplacing rename a new file over the path, then
 * reopens that path, because the old stream still refers to the replaced file. Code that goes
 * round the stream buffer through the descriptor must flush first.
 */
#include "foundation/TQMutableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "foundation/FileDescriptor.h"
#include "foundation/FileManager.h"
#include "foundation/ReplacementFile.h"
#include "foundation/TQException.h"
#include "foundation/TQLockFile.h"
#include "foundation/TQString.h"

namespace tq {

namespace {

constexpr size_t kCopyChunk = 8192;


// Writes the file at `path` (open as `fd`) anew with [location, end) of it
// replaced by `bytes`, through a temporary file renamed over it.
bool rewriteReplacing(const std::string& path, int fd, TQRange range, std::string_view bytes) {
  struct stat st;
  // Size, owner, mode and identity are read before the rename, while the path still leads to the
  // old file; the guard calls below look it up by device and inode.
  if (fstat(fd, &st) != 0) return false;
  ReplacementFile out(path);
  if (!out.valid()) return false;
  uint64_t size = static_cast<uint64_t>(st.st_size);
  // Head, new bytes and tail are joined in order: replacing [2, 5) of a 10-byte file with 2 bytes
  // copies 2, writes 2 and copies 5, giving 9. The range must lie within the file, or the tail
  // length would wrap.
  bool ok = FileManager::copyRange(fd, 0, range.location, out.fd(), std::nullopt) &&
            FileManager::writeAll(out.fd(), bytes) &&
            FileManager::copyRange(fd, range.end(), size - range.end(), out.fd(), std::nullopt);
  // Keep the original's owner where we may (group of a shared spool), and its mode.
  if (ok && (st.st_uid != geteuid() || st.st_gid != getegid())) (void)fchown(out.fd(), st.st_uid, st.st_gid);
  // The mode is handed over after the chown, since changing the owner can clear set-id bits.
  ok = ok && out.finish(st.st_mode);
  FileDescriptor guard(ok ? TQLockFile::prepareGuardReplacement(st.st_dev, st.st_ino, out.fd()) : -1);
  if (!ok || !out.install()) return false;
  if (guard) TQLockFile::commitGuardReplacement(st.st_dev, st.st_ino, guard.release());
  return true;
}

}  // namespace

std::shared_ptr<TQMutableFile> TQMutableFile::fileWithPath(const std::string& path) {
  // An embedded NUL would cut the name short in the C calls and open another file.
  if (path.empty() || path.find('\0') != std::string::npos)
    TQException::raise(kInvalidArgumentException, "%s %s: Invalid argument", "TQMutableFile", "initWithPath:");
  std::string reason;
  FileDescriptor fd(FileManager::openMailboxFile(path, O_RDWR | O_CREAT, 0600, &reason));
  if (!fd) TQException::raise(kFileException, "%s", reason.c_str());
  FILE* f = fdopen(fd.get(), "r+");
  if (!f) raiseFileError(FileError::Open, path, errno);
  fd.release();  // the stream owns it now
  // Resolving links matters for replaceBytesInRangeWithString: a rename over a link would replace
  // the link, not the file it points to. If realpath fails, the path stays as given.
  std::string resolved = path;
  if (char* real = realpath(path.c_str(), nullptr)) {
    resolved = real;
    free(real);
  }
  std::shared_ptr<TQMutableFile> file(new TQMutableFile(resolved, f, true));
  registerFile(file);
  return file;
}

void TQMutableFile::writeString(std::string_view bytes) { writeData(bytes); }

void TQMutableFile::writeData(std::string_view bytes) {
  prepareForWriting();
  if (bytes.empty()) return;
  if (fwrite(bytes.data(), 1, bytes.size(), stream()) != bytes.size()) raiseFileError(FileError::Write);
}

void TQMutableFile::flush() {
  if (fflush(stream()) != 0) raiseFileError(FileError::Flush);
}

void TQMutableFile::synchronize() {
  // fsync covers only what has reached the kernel, so the stream buffer must go first.
  flush();
  if (fsync(fileno(stream())) != 0) raiseFileError(FileError::Flush);
}

void TQMutableFile::truncateFileAtOffset(uint64_t length) {
  // Bytes still buffered would otherwise be written after the cut and could lengthen the file
  // again.
  flush();
  if (ftruncate(fileno(stream()), static_cast<off_t>(length)) != 0) raiseFileError(FileError::Write);
}

void TQMutableFile::replaceBytesInRangeWithString(TQRange range, std::string_view bytes) {
  uint64_t total = size();
  // An end below the location means that location plus length wrapped round.
  if (range.end() > total || range.end() < range.location)
    TQException::raise(kRangeException, "%s %s: range position (%llu) lies beyond end of file (%llu)", className(),
                       "replaceBytesInRange:withString:", static_cast<unsigned long long>(range.end()),
                       static_cast<unsigned long long>(total));
  if (_path.empty())
    TQException::raise(kInternalInconsistencyException, "%s %s: unable to write to file: %s", className(),
                       "replaceBytesInRange:withString:", "(no path)");
  // The reopened stream starts at offset 0, so the position is saved here and restored at the end.
  uint64_t position = currentPosition();
  flush();
  if (!rewriteReplacing(_path, fileno(stream()), range, bytes)) {
    setCurrentPosition(position);
    TQException::raise(kInternalInconsistencyException, "%s %s: unable to write to file: %s", className(),
                       "replaceBytesInRange:withString:", _path.c_str());
  }
  closeStream();
  _file = fopen(_path.c_str(), "r+e");
  if (!_file) raiseFileError(FileError::Reattach);
  // What was renamed into place is the regular file just written; anything
  // else at the path now was put there by someone else.
  struct stat now;
  if (fstat(fileno(_file), &now) != 0 || !S_ISREG(now.st_mode)) {
    closeStream();
    errno = EINVAL;
    raiseFileError(FileError::Reattach);
  }
  setCurrentPosition(position);
}

void TQMutableFile::writeBytesFromFileRange(TQFile& source, TQRange range) {
  uint64_t sourceSize = source.size();
  if (range.end() > sourceSize || range.end() < range.location)
    TQException::raise(kRangeException, "Postion (%llu) in file %s lies beyond end of file (%llu)",
                       static_cast<unsigned long long>(range.end()), source.path().c_str(),
                       static_cast<unsigned long long>(sourceSize));
  // pread goes past the source's stream buffer, so its pending writes are pushed out first.
  if (source._last == LastAccess::Write && fflush(source.stream()) != 0) source.raiseFileError(FileError::Flush);
  int in = fileno(source.stream());
  prepareForWriting();
  FILE* out = stream();
  char buf[kCopyChunk];
  uint64_t at = range.location;
  while (at < range.end()) {
    // A 10000-byte range takes two rounds, of 8192 and 1808 bytes.
    size_t want = static_cast<size_t>(std::min<uint64_t>(kCopyChunk, range.end() - at));
    ssize_t n = pread(in, buf, want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // End of file inside a checked range means that the source shrank meanwhile; read sets no
      // errno for that, so one is supplied for the message.
      if (n == 0) errno = EIO;
      TQException::raise(kInternalInconsistencyException, "Unable to read (%zu) bytes from file %s: %s", want,
                         source.path().c_str(), strerror(errno));
    }
    if (fwrite(buf, 1, static_cast<size_t>(n), out) != static_cast<size_t>(n))
      TQException::raise(kInternalInconsistencyException, "Unable to write (%zu) bytes to file %s: %s",
                         static_cast<size_t>(n), _path.c_str(), strerror(errno));
    at += static_cast<uint64_t>(n);
  }
  // When a file copies from itself, its position stays after the bytes just written.
  if (&source != this) source.setCurrentPosition(range.end());
}

// TQFile's, defined beside the class it makes so that TQFile does not include
// its own subclass.
std::shared_ptr<TQMutableFile> TQFile::mutableCopy() const { return TQMutableFile::fileWithPath(_path); }

}  // namespace tq
