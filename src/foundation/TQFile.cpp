/*
 * Wraps a C stream for positioned and line-wise reading. Opening by path obtains a checked
 * descriptor, turns it into a stream and enters the object in a mutex-guarded registry, which the
 * destructor leaves again. Operations fetch the stream through stream(), which raises once it is
 * closed. Range reads check against size() and seek for themselves, while line reads continue from
 * the current position; _last records the direction of the last access so that a switch between
 * reading and writing gets its repositioning call.
 */
#include "foundation/TQFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "foundation/FileDescriptor.h"
#include "foundation/FileManager.h"
#include "foundation/TQException.h"

// Offsets are cast from 64-bit integers to off_t; a narrower type would cut them off in large
// files.
static_assert(sizeof(off_t) == 8, "file offsets must be 64-bit");

namespace tq {

namespace {

// The raw pointer serves only to identify the object: during its destructor the weak pointer can
// no longer be locked, yet the entry must still be recognised.
struct RegistryEntry {
  const TQFile* file;
  std::weak_ptr<TQFile> weak;
};

std::mutex& registryMutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, RegistryEntry>& registry() {
  static auto* r = new std::map<std::string, RegistryEntry>();  // used by destructors until the end
  return *r;
}

}  // namespace

TQFile::TQFile(std::string path, FILE* stream, bool closeOnDealloc)
    : _path(std::move(path)), _file(stream), _closeOnDealloc(closeOnDealloc) {}

TQFile::~TQFile() {
  unregisterFile(this);
  if (_closeOnDealloc) closeStream();
}

// Clearing the pointer makes a second close harmless and lets stream() detect the loss.
void TQFile::closeStream() {
  if (_file) fclose(_file);
  _file = nullptr;
  _last = LastAccess::None;
}

// raise() does not return, so no case falls through; abort() is reached only by a value outside
// the enumeration.
void TQFile::raiseFileError(FileError what, const std::string& path, int error) {
  const char* p = path.c_str();
  const char* e = strerror(error);
  switch (what) {
    case FileError::Open:
      TQException::raise(kFileException, "Unable to open file %s: %s", p, e);
    case FileError::DeterminePosition:
      TQException::raise(kFileException, "Unable to determine current position of file %s: %s", p, e);
    case FileError::SetPosition:
      TQException::raise(kFileException, "Unable to set current position of file %s: %s", p, e);
    case FileError::Write:
      TQException::raise(kFileException, "Unable to write to file %s: %s", p, e);
    case FileError::Flush:
      TQException::raise(kFileException, "Unable to flush file %s: %s", p, e);
    case FileError::Reattach:
      TQException::raise(kFileException, "Unable to reattach to file %s: %s", p, e);
  }
  abort();
}

// Reads errno, so call it directly after the failing call, before anything can overwrite it.
void TQFile::raiseFileError(FileError what) const { raiseFileError(what, _path, errno); }

FILE* TQFile::openStream(const std::string& path, const char* mode) {
  // A zero byte inside the path would end it early in the C calls and open a different file.
  if (path.empty() || path.find('\0') != std::string::npos)
    TQException::raise(kInvalidArgumentException, "%s %s: Invalid argument", "TQFile", "initWithPath:");
  // A mail file: not waited on when it is a FIFO, refused when it is not a
  // regular file, followed through a link only to a file of the user's own.
  bool update = mode[0] == 'r' && mode[1] == '+';
  std::string reason;
  // Only a mode beginning with "r+" opens for update; "re" from fileWithPath gives read-only
  // access.
  FileDescriptor fd(FileManager::openMailboxFile(path, update ? O_RDWR : O_RDONLY, 0600, &reason));
  if (!fd) TQException::raise(kFileException, "%s", reason.c_str());
  FILE* f = fdopen(fd.get(), update ? "r+" : "r");
  if (!f) raiseFileError(FileError::Open, path, errno);
  fd.release();  // the stream owns it now
  return f;
}

FILE* TQFile::stream() const {
  if (!_file) {
    // No system call has failed here, so errno is set to give the message a fitting text.
    errno = EBADF;
    raiseFileError(FileError::DeterminePosition);
  }
  return _file;
}

std::shared_ptr<TQFile> TQFile::fileWithPath(const std::string& path) {
  std::shared_ptr<TQFile> f(new TQFile(path, openStream(path, "re"), true));
  registerFile(f);
  return f;
}

std::shared_ptr<TQFile> TQFile::fileWithFile(const TQFile& other) { return fileWithPath(other.path()); }

// The empty path keeps a wrapped stream out of the registry, as registerFile ignores it.
std::shared_ptr<TQFile> TQFile::fileWithUnixFile(FILE* stream, bool closeOnDealloc) {
  return std::shared_ptr<TQFile>(new TQFile(std::string(), stream, closeOnDealloc));
}

std::shared_ptr<TQFile> TQFile::cachedFileForPath(const std::string& path) {
  std::lock_guard<std::mutex> g(registryMutex());
  auto it = registry().find(path);
  if (it == registry().end()) return nullptr;
  // Gives null when the last holder is gone but the destructor has not yet removed the entry.
  return it->second.weak.lock();
}

void TQFile::registerFile(const std::shared_ptr<TQFile>& file) {
  if (!file || file->_path.empty()) return;
  std::lock_guard<std::mutex> g(registryMutex());
  // A newer file replaces the entry for the same path; the older object stays open for its
  // holders.
  registry()[file->_path] = RegistryEntry{file.get(), file};
}

void TQFile::unregisterFile(const TQFile* file) {
  if (!file) return;
  std::lock_guard<std::mutex> g(registryMutex());
  auto it = registry().find(file->_path);
  // If A and then B were opened on one path, destroying A must leave B's entry in place.
  if (it != registry().end() && it->second.file == file) registry().erase(it);
}

void TQFile::prepareForReading() {
  // Seeking by zero keeps the position while satisfying C's rule for switching direction on an
  // update stream.
  if (_last == LastAccess::Write && fseeko(stream(), 0, SEEK_CUR) != 0) raiseFileError(FileError::SetPosition);
  _last = LastAccess::Read;
}

void TQFile::prepareForWriting() {
  if (_last == LastAccess::Read && fseeko(stream(), 0, SEEK_CUR) != 0) raiseFileError(FileError::SetPosition);
  _last = LastAccess::Write;
}

uint64_t TQFile::currentPosition() {
  off_t at = ftello(stream());
  if (at < 0) raiseFileError(FileError::DeterminePosition);
  return static_cast<uint64_t>(at);
}

void TQFile::setCurrentPosition(uint64_t offset) { setCurrentPositionRelativeTo(static_cast<int64_t>(offset), kFromStart); }

void TQFile::setCurrentPositionRelativeTo(int64_t offset, int origin) {
  // An origin other than kFromCurrent or kFromEnd counts as the start.
  int whence = origin == kFromCurrent ? SEEK_CUR : origin == kFromEnd ? SEEK_END : SEEK_SET;
  if (fseeko(stream(), static_cast<off_t>(offset), whence) != 0) raiseFileError(FileError::SetPosition);
  _last = LastAccess::None;
}

uint64_t TQFile::size() {
  FILE* f = stream();
  // Buffered writes must reach the file first, or fstat would report a length without them.
  if (_last == LastAccess::Write && fflush(f) != 0) raiseFileError(FileError::Flush);
  struct stat st;
  if (fstat(fileno(f), &st) != 0) raiseFileError(FileError::DeterminePosition);
  return static_cast<uint64_t>(st.st_size);
}

bool TQFile::isAtEnd() { return currentPosition() == size(); }

std::optional<std::string> TQFile::readRange(TQRange range, const char* operation) {
  uint64_t total = size();
  // The second test catches overflow: location 10 with length 2^64 - 5 wraps to end 5, which is
  // below 10. In a file of 100 bytes, location 90 with length 10 passes and length 11 raises.
  if (range.end() > total || range.end() < range.location)
    TQException::raise(kRangeException, "%s %s: range position (%llu) lies beyond end of file (%llu)", className(),
                       operation, static_cast<unsigned long long>(range.end()), static_cast<unsigned long long>(total));
  FILE* f = stream();
  // This seek also serves as the repositioning needed after a write, so prepareForReading is not
  // called.
  if (fseeko(f, static_cast<off_t>(range.location), SEEK_SET) != 0) return std::nullopt;
  _last = LastAccess::Read;
  std::string out;
  out.resize(static_cast<size_t>(range.length));
  size_t got = range.length ? fread(out.data(), 1, out.size(), f) : 0;
  // A short read discards the partial bytes; a zero-length range succeeds with an empty string.
  if (got != out.size()) return std::nullopt;
  return out;
}

std::optional<std::string> TQFile::dataWithRange(TQRange range) { return readRange(range, "dataWithRange:"); }

std::optional<std::string> TQFile::stringWithRange(TQRange range) { return readRange(range, "stringWithRange:"); }

// Turns stream and range exceptions into an empty result; running out of memory still propagates.
std::optional<std::string> TQFile::dataValue() {
  try {
    return readRange(TQRange{0, size()}, "dataValue");
  } catch (const TQException&) {
    return std::nullopt;
  }
}

std::optional<std::string> TQFile::stringValue() {
  try {
    return readRange(TQRange{0, size()}, "stringValue");
  } catch (const TQException&) {
    return std::nullopt;
  }
}

std::optional<std::string> TQFile::nextString() {
  prepareForReading();
  FILE* f = stream();
  std::string line;
  // Locking once for the line allows the cheaper unlocked read per character.
  flockfile(f);
  int c;
  while ((c = getc_unlocked(f)) != EOF) {
    line.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  funlockfile(f);
  // A blank line still holds its "\n", so empty means the end; a last line without a line end is
  // returned too.
  if (line.empty()) return std::nullopt;
  return line;
}

bool TQFile::getNextStringArraySizeLength(char** buffer, size_t* capacity, size_t* length) {
  if (!buffer || !capacity || !length)
    TQException::raise(kInvalidArgumentException, "-[%s %s]: addresses to arguments must not be NULL", className(),
                       "getNextString:arraySize:length:");
  if (!*buffer || *capacity == 0)
    TQException::raise(kInvalidArgumentException, "-[%s %s]: arguments must not be zero or NULL", className(),
                       "getNextString:arraySize:length:");
  prepareForReading();
  FILE* f = stream();
  const size_t step = *capacity;
  size_t n = 0;
  flockfile(f);
  int c;
  while ((c = getc_unlocked(f)) != EOF) {
    // One byte is reserved for the closing zero: a 255-byte buffer takes 254 bytes, and the 255th
    // enlarges it to 510.
    if (n + 1 >= *capacity) {
      // The result is held separately because a failed realloc leaves the old block valid and
      // still the caller's.
      char* grown = static_cast<char*>(realloc(*buffer, *capacity + step));
      if (!grown) {
        funlockfile(f);
        throw std::bad_alloc();
      }
      *buffer = grown;
      *capacity += step;
    }
    (*buffer)[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  funlockfile(f);
  (*buffer)[n] = '\0';
  *length = n;
  return n > 0;
}

}  // namespace tq
