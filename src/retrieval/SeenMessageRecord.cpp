/*
 * Keeps the identities of fetched messages, and at most one pending part, in a text file that each
 * save rewrites whole. Around an append, beginPart() saves the destination and byte range first,
 * then commitPart() moves the identities into _seen or dropPart() discards them. After an
 * interruption, load() brings the pending part back and resolvePending() compares the
 * destination's actual bytes with the saved range to choose between those two. forget() and
 * forgetAllBut() change only memory and set _dirty, leaving the write to a later save.
 */
#include "retrieval/SeenMessageRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "foundation/FileDescriptor.h"
#include "foundation/FileManager.h"
#include "foundation/ReplacementFile.h"
#include "foundation/TQString.h"
#include "retrieval/HostObject.h"

namespace mirabox {

namespace {

constexpr const char* kFormatLine = "Mirabox seen-message record 1";
constexpr const char* kDirectoryName = "SeenMessages";

std::string errnoText(int error) { return strerror(error); }

// %XX for the bytes that would break a line or a word of the file.
std::string escaped(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    // "%" itself is escaped too, so that unescaped() gives back the exact bytes: "a b%" is stored
    // as "a%20b%25".
    if (c <= 0x20 || c >= 0x7f || c == '%') {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> unescaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must be there: "%4" at the end is refused, while "%41" at the end passes, since
    // its last digit is still inside the text.
    if (i + 2 >= text.size()) return std::nullopt;
    int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::optional<uint64_t> number(std::string_view text) {
  // Nineteen digits are at most 9999999999999999999, which fits in 64 bits, so the loop cannot
  // overflow.
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

bool readAll(int fd, std::string& out, int* error) {
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = errno;
      return false;
    }
    if (n == 0) return true;
    out.append(chunk, static_cast<size_t>(n));
  }
}

// Reads at an offset without moving the file position. Reaching the end of the file early counts
// as failure, so a probe beyond the end is simply false.
bool preadExactly(int fd, char* buffer, size_t length, uint64_t offset) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd, buffer + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The directory of the record, made 0700 when missing; never a link.
bool prepareDirectory(const std::string& directory, std::string* why) {
  struct stat st {};
  // An existing directory is taken with the mode it has; only one made here is set to 0700.
  if (::lstat(directory.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) {
      *why = directory + " is not a directory";
      return false;
    }
    return true;
  }
  if (!tq::FileManager::createDirectoryWithPath(directory)) {
    *why = "Unable to create " + directory;
    return false;
  }
  ::chmod(directory.c_str(), 0700);
  return true;
}

}  // namespace

SeenMessageRecord::SeenMessageRecord(std::string path) : _path(std::move(path)) {}

std::string SeenMessageRecord::escapedName(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // "_" is not in the plain set because pathForHost() uses it to separate the fields; in a user
    // name it becomes "%5F".
    if (isalnum(c) || c == '.' || c == '-' || c == '@' || c == '+') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  // "." and ".." are names of the directory itself.
  if (out == "." || out == "..") out = "%2E" + out.substr(1);
  return out;
}

std::string SeenMessageRecord::pathForHost(const HostObject& host) {
  std::string name = escapedName(host.protocol()) + "_" + escapedName(host.username()) + "@" +
                     escapedName(tq::lowercase(host.host())) + "_" + std::to_string(host.port());
  return tq::appendPathComponent(tq::appendPathComponent(tq::FileManager::resourceDirectory(), kDirectoryName), name);
}

bool SeenMessageRecord::load(std::string* why) {
  // Memory is emptied first, so each failure below leaves no identities and no pending part from
  // an earlier load.
  _seen.clear();
  _pending.reset();
  _dirty = false;
  // O_NONBLOCK keeps the open from waiting on a FIFO at this name, which the fstat below then
  // refuses.
  tq::FileDescriptor file(::open(_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  const int fd = file.get();
  if (!file) {
    // No file yet means an empty record, as before an account's first fetch, and is no error.
    if (errno == ENOENT) return true;
    if (errno == ELOOP) {
      *why =
          tq::stringWithFormat("%s is a symbolic link; Mirabox does not follow it (remove it to go on)", _path.c_str());
    } else {
      *why = tq::stringWithFormat("Unable to read %s: %s", _path.c_str(), errnoText(errno).c_str());
    }
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = tq::stringWithFormat("%s is not a regular file", _path.c_str());
    return false;
  }
  std::string text;
  int error = 0;
  bool ok = readAll(fd, text, &error);
  file.reset();
  if (!ok) {
    *why = tq::stringWithFormat("Unable to read %s: %s", _path.c_str(), errnoText(error).c_str());
    return false;
  }
  // Whatever was read so far is thrown away: a partial set would make messages already fetched
  // look new.
  auto damaged = [&](size_t line) {
    *why = tq::stringWithFormat("%s is damaged (line %zu); move it aside to fetch every message again", _path.c_str(),
                                line);
    _seen.clear();
    _pending.reset();
    return false;
  };
  size_t pos = 0, lineNumber = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) return damaged(lineNumber + 1);  // a file cut off mid-line
    std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    ++lineNumber;
    if (lineNumber == 1) {
      if (line != kFormatLine) return damaged(lineNumber);
      continue;
    }
    size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return damaged(lineNumber);
    std::string_view key = line.substr(0, blank), rest = line.substr(blank + 1);
    if (key == "seen" || key == "part") {
      auto identity = unescaped(rest);
      if (!identity || identity->empty()) return damaged(lineNumber);
      if (key == "seen") {
        _seen.insert(std::move(*identity));
      } else {
        // A "part" line belongs to the "pending" line before it, the order in which save() writes
        // them.
        if (!_pending) return damaged(lineNumber);
        _pending->identities.push_back(std::move(*identity));
      }
    } else if (key == "pending") {
      auto words = tq::split(rest, ' ');
      if (words.size() != 4 || _pending) return damaged(lineNumber);
      auto path = unescaped(words[0]);
      auto sizeBefore = number(words[1]), start = number(words[2]), length = number(words[3]);
      // The part must not begin before the destination's old end. For instance sizes "100 100 50"
      // describe bytes 100 to 149, appended to a file of 100 bytes.
      if (!path || path->empty() || !sizeBefore || !start || !length || *start < *sizeBefore)
        return damaged(lineNumber);
      _pending = Pending{{}, std::move(*path), *sizeBefore, *start, *length};
    } else {
      return damaged(lineNumber);
    }
  }
  // A file of no bytes is damaged, not empty: save() writes the format line even when nothing has
  // been seen.
  if (lineNumber == 0) return damaged(1);
  return true;
}

bool SeenMessageRecord::save(std::string* why) {
  // Pointers are sorted so that the identities need not be copied; the order in the file then
  // depends only on its contents.
  std::vector<const std::string*> sorted;
  sorted.reserve(_seen.size());
  for (const auto& s : _seen) sorted.push_back(&s);
  std::sort(sorted.begin(), sorted.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
  std::string text = kFormatLine;
  text += '\n';
  for (const std::string* s : sorted) {
    text += "seen ";
    text += escaped(*s);
    text += '\n';
  }
  if (_pending) {
    text += tq::stringWithFormat("pending %s %llu %llu %llu\n", escaped(_pending->destination).c_str(),
                                 static_cast<unsigned long long>(_pending->sizeBefore),
                                 static_cast<unsigned long long>(_pending->start),
                                 static_cast<unsigned long long>(_pending->length));
    for (const auto& s : _pending->identities) {
      text += "part ";
      text += escaped(s);
      text += '\n';
    }
  }
  std::string directory = tq::deletingLastPathComponent(_path);
  if (!prepareDirectory(directory, why)) return false;
  // A new file beside the old one, fsynced, then renamed over it: the
  // record is the old one or the new one, never half of either. A link at
  // the record's name is replaced as a name, never written through.
  tq::ReplacementFile file(_path, O_WRONLY);
  if (!file.valid() || !tq::FileManager::writeAll(file.fd(), text) || !file.commit(0600)) {
    *why = tq::stringWithFormat("Unable to write %s: %s", _path.c_str(), errnoText(errno).c_str());
    return false;
  }
  // Cleared only after the commit, so that after a failed write the unsaved changes are still
  // marked.
  _dirty = false;
  return true;
}

// Keeps only identities that are also in the list and adds none: {A, B, C} with {B, D} listed
// leaves {B}. An empty list forgets everything, so the caller must pass a complete listing.
// Returns whether anything was removed; nothing is written here.
bool SeenMessageRecord::forgetAllBut(const std::vector<std::string>& listed) {
  std::unordered_set<std::string> present(listed.begin(), listed.end());
  size_t before = _seen.size();
  for (auto it = _seen.begin(); it != _seen.end();) {
    if (present.count(*it))
      ++it;
    else
      it = _seen.erase(it);
  }
  if (_seen.size() == before) return false;
  _dirty = true;
  return true;
}

void SeenMessageRecord::forget(const std::vector<std::string>& identities) {
  for (const auto& s : identities)
    if (_seen.erase(s)) _dirty = true;
}

// Must have returned true before the first byte is appended, or an interruption would leave no
// trace to resolve. It replaces a part still pending, so that one has to be resolved first.
bool SeenMessageRecord::beginPart(Pending pending, std::string* why) {
  _pending = std::move(pending);
  return save(why);
}

// The new "seen" lines and the removal of the "pending" line reach the disk in one save. If that
// save fails, the old file still names the part as pending, and a later load() and
// resolvePending() can settle it again.
bool SeenMessageRecord::commitPart(std::string* why) {
  if (!_pending) return true;
  for (auto& s : _pending->identities)
    if (!s.empty()) _seen.insert(s);
  _pending.reset();
  return save(why);
}

bool SeenMessageRecord::recordIdentities(const std::vector<std::string>& identities, std::string* why) {
  size_t before = _seen.size();
  // Empty identities are left out because load() treats an empty "seen" line as damage.
  for (const auto& s : identities)
    if (!s.empty()) _seen.insert(s);
  // With nothing new the write is spared, unless forget() or forgetAllBut() left a change that is
  // not yet on disk.
  if (_seen.size() == before && !_dirty) return true;
  return save(why);
}

// Leaves _seen alone, so the messages of the part still count as new and can be fetched again.
bool SeenMessageRecord::dropPart(std::string* why) {
  if (!_pending) return true;
  _pending.reset();
  return save(why);
}

bool SeenMessageRecord::resolvePending(Resolution* resolution, std::string* why) {
  *resolution = Resolution::None;
  if (!_pending) return true;
  // A reference into _pending, which commitPart() and dropPart() reset; it must not be used after
  // either call.
  const Pending& p = *_pending;
  uint64_t end = p.start + p.length;
  // Opened as the append opened it (a mailbox the user made a link to his
  // own file is his mailbox), but only a regular file of this user is cut.
  tq::FileDescriptor file(::open(p.destination.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  const int fd = file.get();
  if (!file) {
    // A missing destination holds nothing of the part, so the part is dropped. After other errors
    // it stays pending and a later call can try again.
    if (errno != ENOENT) {
      *why = tq::stringWithFormat("Unable to open %s to finish the interrupted fetch: %s", p.destination.c_str(),
                                  errnoText(errno).c_str());
      return false;
    }
    *resolution = Resolution::NothingWritten;
    return dropPart(why);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    *resolution = Resolution::Unclear;
    return dropPart(why);
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  // The part's bytes are a run of whole messages: they begin with a
  // separator line and end with a line feed; what follows them, if anything
  // does, is the next message.
  auto separatorAt = [&](uint64_t offset) {
    char head[5];
    return preadExactly(fd, head, sizeof head, offset) && memcmp(head, "From ", 5) == 0;
  };
  auto lineFeedBefore = [&](uint64_t offset) {
    // The test for zero comes first because offset - 1 would wrap around.
    char c = 0;
    return offset > 0 && preadExactly(fd, &c, 1, offset - 1) && c == '\n';
  };
  bool ok = true;
  // With sizeBefore and start 1000 and length 500, end is 1500. A size of 1000 means nothing was
  // written; 1200 is cut back to 1000; 1500 is complete if the part begins with "From " and ends
  // in a line feed; 1600 also needs a separator at 1500. Any other content is unclear: the file is
  // left alone and the part dropped, which risks a second copy rather than a lost message.
  if (size <= p.sizeBefore) {
    *resolution = Resolution::NothingWritten;
  } else if (size >= end && separatorAt(p.start) && lineFeedBefore(end) && (size == end || separatorAt(end))) {
    *resolution = Resolution::Completed;
  } else if (size < end) {
    // The append stopped half-way: nothing of it may stay.
    *resolution = Resolution::CutBack;
    // Cuts to sizeBefore, not start, so that bytes written ahead of the first message go too. An
    // interrupted call is repeated.
    while ((ok = ::ftruncate(fd, static_cast<off_t>(p.sizeBefore)) == 0) == false && errno == EINTR) {
    }
    // The cut has to be on disk before dropPart() removes the pending entry; otherwise a crash
    // could bring the half part back with no note of it.
    if (ok) ok = ::fsync(fd) == 0;
    if (!ok)
      *why = tq::stringWithFormat("Unable to cut %s back after an interrupted fetch: %s", p.destination.c_str(),
                                  errnoText(errno).c_str());
  } else {
    *resolution = Resolution::Unclear;
  }
  file.reset();
  // The part stays pending after a failed cut, so the next attempt starts from the file's size as
  // it then is.
  if (!ok) return false;
  return *resolution == Resolution::Completed ? commitPart(why) : dropPart(why);
}

}  // namespace mirabox
