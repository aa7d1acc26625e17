// tar archives to and from directory file wrappers (see TarArchive.h).
#include "filters/TarArchive.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <streambuf>
#include <utility>

#include "filters/SafeName.h"
#include "foundation/TQString.h"

namespace mirabox {
namespace {

constexpr size_t kBlock = TarArchive::kBlockSize;
constexpr size_t kNameField = 100;
constexpr size_t kPrefixField = 155;
// Extended header data is held in memory whole, so its size is checked against this before it is
// read.
constexpr size_t kPaxHeaderLimit = 64 * 1024;

// --- Writing ---

void putOctal(char* field, size_t width, uint64_t value) {
  // width - 1 digits and a NUL.
  std::string digits =
      tq::stringWithFormat("%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(value));
  // Just width - 1 characters are copied, so callers must pass a value that fits: 0644 in a field
  // of 8 becomes "0000644" and a NUL. The ids are masked to seven octal digits for this reason.
  std::memcpy(field, digits.data(), width - 1);
  field[width - 1] = '\0';
}

bool splitName(const std::string& path, std::string& name, std::string& prefix) {
  if (path.size() <= kNameField) {
    name = path;
    prefix.clear();
    return true;
  }
  // Split at a "/" that leaves at most 155 bytes before it and 100 after.
  for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    // The last condition rules out a split at the closing "/" of a folder path, which would leave
    // the name field empty.
    if (slash <= kPrefixField && path.size() - slash - 1 <= kNameField && path.size() - slash - 1 > 0) {
      prefix = path.substr(0, slash);
      name = path.substr(slash + 1);
      return true;
    }
  }
  return false;
}

// Both checks come before anything is appended, so a refused entry leaves the output as it was.
bool appendHeader(std::string& out, const std::string& path, char type, unsigned mode, uint64_t size,
                  std::string* error) {
  std::string name, prefix;
  if (!splitName(path, name, prefix)) {
    if (error) *error = "name too long for a tar archive: " + path;
    return false;
  }
  // 2^33 is 8^11, the first value that needs more than the eleven octal digits of the size field.
  if (size >= (uint64_t{1} << 33)) {
    if (error) *error = "file too large for a tar archive: " + path;
    return false;
  }
  // Zero-filled, so unused fields and the ends of short names need no further work. A name of
  // exactly 100 bytes has no NUL after it, which the format allows.
  char h[kBlock] = {};
  std::memcpy(h, name.data(), name.size());
  putOctal(h + 100, 8, mode);
  putOctal(h + 108, 8, static_cast<uint64_t>(getuid()) & 07777777);
  putOctal(h + 116, 8, static_cast<uint64_t>(getgid()) & 07777777);
  putOctal(h + 124, 12, size);
  putOctal(h + 136, 12, static_cast<uint64_t>(std::time(nullptr)));
  h[156] = type;
  // Six bytes take in the NUL that belongs to the magic; the version after it is two digits
  // without one.
  std::memcpy(h + 257, "ustar", 6);
  std::memcpy(h + 263, "00", 2);
  std::memcpy(h + 345, prefix.data(), prefix.size());
  // The checksum is defined with its own field read as blanks, so this comes after every other
  // field is set and before the sum.
  std::memset(h + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  // The sum is at most 512 * 255 = 130560, below 8^6 = 262144, so six digits are enough.
  std::string checksum = tq::stringWithFormat("%06o", sum);
  std::memcpy(h + 148, checksum.data(), 6);
  h[154] = '\0';
  h[155] = ' ';
  out.append(h, kBlock);
  return true;
}

// Works on the total length, which is right for a single file because everything before it already
// ends on a block boundary.
void pad(std::string& out, size_t unit) {
  if (out.size() % unit) out.append(unit - out.size() % unit, '\0');
}

bool appendEntries(std::string& out, const FileWrapper& directory, const std::string& base, int depth,
                   std::string* error) {
  if (depth > FileWrapper::kMaximumDepth) {
    if (error) *error = "folders nested too deeply for an archive: " + base;
    return false;
  }
  for (const auto& [key, child] : directory.fileWrappers()) {
    if (!child) continue;
    // The key becomes one component of the path, so a "/" or a dot name in it would change where
    // the entry lands on reading.
    if (key.empty() || key == "." || key == ".." || key.find('/') != std::string::npos) {
      if (error) *error = "unusable name in a document: " + key;
      return false;
    }
    std::string path = base + key;
    if (child->isDirectory()) {
      // A folder is an entry of type '5' with size 0 and a closing "/", written before its
      // children so that it exists when they are unpacked.
      if (!appendHeader(out, path + "/", '5', 0755, 0, error)) return false;
      if (!appendEntries(out, *child, path + "/", depth + 1, error)) return false;
    } else {
      std::string contents;
      // Read before the header is written, because the header carries the size.
      if (!child->readContents(contents, error)) return false;
      if (!appendHeader(out, path, '0', 0644, contents.size(), error)) return false;
      out += contents;
      pad(out, kBlock);
    }
  }
  return true;
}

// --- Reading ---

// A read-only stream over bytes already in memory.
class ViewBuffer : public std::streambuf {
 public:
  explicit ViewBuffer(std::string_view data) {
    // The get area of a streambuf takes non-const pointers, though the stream only reads. The
    // bytes are not copied and must outlive the buffer.
    char* p = const_cast<char*>(data.data());
    setg(p, p, p + data.size());
  }
};

// A field filled to its last byte has no NUL, so the width must bound the search.
std::string fieldString(const char* field, size_t width) {
  size_t n = 0;
  while (n < width && field[n] != '\0') ++n;
  return std::string(field, n);
}

// Octal digits (blank- or NUL-terminated, leading blanks allowed) or GNU's
// base-256 form for large values. Nothing for anything else.
std::optional<uint64_t> parseNumber(const char* field, size_t width) {
  const auto* f = reinterpret_cast<const unsigned char*>(field);
  if (f[0] & 0x80) {
    if (f[0] & 0x40) return std::nullopt;  // negative
    uint64_t value = f[0] & 0x3f;
    for (size_t i = 1; i < width; ++i) {
      // One more shift by eight bits would lose the top byte. The largest value is returned
      // instead, for the callers' size limits to turn down.
      if (value >> 56) return UINT64_MAX;  // beyond any cap
      value = value << 8 | f[i];
    }
    return value;
  }
  size_t i = 0;
  while (i < width && f[i] == ' ') ++i;
  uint64_t value = 0;
  bool digits = false;
  for (; i < width && f[i] >= '0' && f[i] <= '7'; ++i) {
    if (value >> 60) return UINT64_MAX;
    value = value * 8 + (f[i] - '0');
    digits = true;
  }
  for (; i < width; ++i)
    if (f[i] != ' ' && f[i] != '\0') return std::nullopt;
  // A field of blanks or NULs alone reads as zero.
  if (!digits) return 0;
  return value;
}

// Some old tar programs summed the bytes as signed characters, so either sum is accepted. They
// differ only when the header has bytes of 0x80 or above.
bool checksumMatches(const char* h) {
  const auto stored = parseNumber(h + 148, 8);
  if (!stored) return false;
  uint64_t unsignedSum = 0;
  int64_t signedSum = 0;
  for (size_t i = 0; i < kBlock; ++i) {
    const bool inField = i >= 148 && i < 156;
    unsignedSum += inField ? ' ' : static_cast<unsigned char>(h[i]);
    signedSum += inField ? ' ' : static_cast<signed char>(h[i]);
  }
  return *stored == unsignedSum || static_cast<int64_t>(*stored) == signedSum;
}

// One entry of the tree being built: a file uses contents, a folder uses children.
struct Node {
  bool directory = true;
  std::string contents;
  std::map<std::string, std::unique_ptr<Node>> children;
};

// Moves the contents out of the tree, so it can run only once per tree. Modes are fixed at 0600
// and 0700; those in the archive are not used.
std::shared_ptr<FileWrapper> wrapperForNode(Node& node) {
  if (!node.directory) return FileWrapper::regularFileWithContents(std::move(node.contents), 0600);
  FileWrapper::Children children;
  for (auto& [name, child] : node.children) {
    auto w = wrapperForNode(*child);
    w->setPreferredFilename(name);
    children.emplace(name, std::move(w));
  }
  return FileWrapper::directoryWithFileWrappers(std::move(children), 0700);
}

// The value of "path" in a pax extended header's records ("LEN key=value\n").
std::optional<std::string> paxPath(std::string_view records) {
  std::optional<std::string> path;
  while (!records.empty()) {
    size_t space = records.find(' ');
    if (space == std::string_view::npos) break;
    uint64_t length = 0;
    for (size_t i = 0; i < space; ++i) {
      // Stopping once length exceeds the data keeps a long run of digits from overflowing. A path
      // found in an earlier record is still returned.
      if (records[i] < '0' || records[i] > '9' || length > records.size()) return path;
      length = length * 10 + (records[i] - '0');
    }
    // LEN counts the whole record, itself included: "12 path=a/b\n" is 12 bytes. A length that
    // does not reach past the space would make the subtraction below wrap.
    if (length <= space + 1 || length > records.size()) break;
    std::string_view record = records.substr(space + 1, length - space - 1);
    if (!record.empty() && record.back() == '\n') record.remove_suffix(1);
    if (record.substr(0, 5) == "path=") path = std::string(record.substr(5));
    records.remove_prefix(length);
  }
  return path;
}

// Reads one archive in a single pass. fail() gives up the whole archive, while refuse() leaves out
// one entry and reading goes on. The stream, the limits and the list are only referred to, so they
// must outlive the reader.
class Reader {
 public:
  Reader(std::istream& in, const TarLimits& limits, std::vector<std::string>* refused)
      : _in(in), _limits(limits), _refused(refused) {}

  std::shared_ptr<FileWrapper> read(std::string* error) {
    if (!readAll()) {
      if (error) *error = _error;
      return nullptr;
    }
    return wrapperForNode(_root);
  }

 private:
  bool fail(std::string text) {
    _error = std::move(text);
    return false;
  }
  void refuse(const std::string& name, const char* why) {
    if (_refused) _refused->push_back(tq::stringWithFormat("\"%s\" left out: %s", name.c_str(), why));
  }
  bool readExactly(char* buffer, size_t n) {
    _in.read(buffer, static_cast<std::streamsize>(n));
    return static_cast<size_t>(_in.gcount()) == n;
  }
  // The data of an entry with its padding, into `into` unless null.
  bool readData(uint64_t size, std::string* into) {
    // Rounds up to whole blocks: 513 becomes 1024 and 0 stays 0. Callers compare size with a limit
    // first, since the resize below allocates all of it.
    const uint64_t padded = (size + kBlock - 1) / kBlock * kBlock;
    if (into) into->resize(size);
    char scratch[kBlock * 8];
    for (uint64_t done = 0; done < padded;) {
      const size_t chunk = static_cast<size_t>(std::min<uint64_t>(sizeof scratch, padded - done));
      if (!readExactly(scratch, chunk)) return fail("the tar archive ends inside an entry");
      // Padding is read but not copied; the last copy stops at size.
      if (into && done < size)
        std::memcpy(into->data() + done, scratch, static_cast<size_t>(std::min<uint64_t>(chunk, size - done)));
      done += chunk;
    }
    return true;
  }

  bool readAll() {
    char h[kBlock];
    std::optional<std::string> longName;
    // Counts the header just read, while the data is added further down, so offset is the position
    // of the current header for the error texts.
    for (uint64_t offset = 0;; offset += kBlock) {
      _in.read(h, kBlock);
      const auto got = static_cast<size_t>(_in.gcount());
      if (got == 0) return true;  // an archive without its end blocks still reads
      if (got != kBlock) return fail("the tar archive ends inside a header");
      // One zero block is enough to stop. It must be tested before the checksum, which would fail:
      // the field reads as 0, but its eight blanks sum to 256.
      if (std::all_of(h, h + kBlock, [](char c) { return c == '\0'; })) return true;
      if (!checksumMatches(h))
        return fail(tq::stringWithFormat("damaged tar header at byte %llu", static_cast<unsigned long long>(offset)));
      // Name and pax headers count as entries too, so a long run of them also meets the limit.
      if (++_entries > _limits.maximumEntries)
        return fail(tq::stringWithFormat("the tar archive holds more than %llu entries",
                                         static_cast<unsigned long long>(_limits.maximumEntries)));
      const auto size = parseNumber(h + 124, 12);
      if (!size)
        return fail(tq::stringWithFormat("damaged size in the tar header at byte %llu",
                                         static_cast<unsigned long long>(offset)));
      const char type = h[156];
      std::string name = fieldString(h, kNameField);
      // The NUL is part of the comparison. GNU's own magic has a blank there and uses the bytes at
      // 345 for other things, so no prefix is taken from it.
      if (std::memcmp(h + 257, "ustar\0", 6) == 0) {
        std::string prefix = fieldString(h + 345, kPrefixField);
        if (!prefix.empty()) name = prefix + "/" + name;
      }
      // A name from an 'L' or 'x' entry replaces the one in the header after it, and the exchange
      // empties it so that it is used once.
      if (longName) name = *std::exchange(longName, std::nullopt);

      if (type == 'L' || type == 'x' || type == 'g') {
        const uint64_t cap = type == 'L' ? _limits.maximumNameLength : kPaxHeaderLimit;
        if (*size > cap) return fail("over-long name in the tar archive");
        std::string data;
        if (!readData(*size, &data)) return false;
        offset += (*size + kBlock - 1) / kBlock * kBlock;
        if (type == 'L') {
          longName = fieldString(data.data(), data.size());
        } else if (type == 'g') {
          // Global pax records (times, character sets): nothing we keep.
        } else if (auto path = paxPath(data)) {
          longName = *path;
        }
        continue;
      }
      // Old archives mark a file with NUL, and '7' is a contiguous file; both are read like '0'.
      const bool regular = type == '0' || type == '\0' || type == '7';
      const bool directory = type == '5';
      if (regular && *size > _limits.maximumFileSize)
        return fail(tq::stringWithFormat("\"%s\" in the tar archive is larger than %llu bytes", name.c_str(),
                                         static_cast<unsigned long long>(_limits.maximumFileSize)));
      if (!regular && *size > _limits.maximumFileSize)
        return fail(tq::stringWithFormat("damaged size in the tar header at byte %llu",
                                         static_cast<unsigned long long>(offset)));
      if (regular) {
        // Added and checked before the data is read, so the limit holds before memory is taken for
        // this file.
        _total += *size;
        if (_total > _limits.maximumTotalSize)
          return fail(tq::stringWithFormat("the files of the tar archive are larger than %llu bytes",
                                           static_cast<unsigned long long>(_limits.maximumTotalSize)));
      }
      std::string contents;
      // The data is consumed even for an entry that is refused below; otherwise the next read
      // would start inside it and not at a header.
      if (!readData(*size, regular ? &contents : nullptr)) return false;
      offset += (*size + kBlock - 1) / kBlock * kBlock;
      if (name.size() > _limits.maximumNameLength) {
        refuse(name.substr(0, 80) + "...", "the name is too long");
        continue;
      }
      if (!regular && !directory) {
        refuse(name, type == '1'                  ? "a hard link"
                     : type == '2'                ? "a symbolic link"
                     : type == '3' || type == '4' ? "a device"
                     : type == '6'                ? "a FIFO"
                                                  : "not a file or folder");
        continue;
      }
      place(name, directory, std::move(contents));
    }
  }

  // Puts the entry into the tree, or names it in `refused`.
  void place(const std::string& name, bool directory, std::string contents) {
    if (name.empty()) return refuse(name, "no name");
    if (name[0] == '/') return refuse(name, "an absolute name");
    std::vector<std::string> parts;
    // Empty parts and "." vanish, so "a//b/./c" gives a, b, c, and the closing "/" of a folder
    // adds nothing.
    for (size_t start = 0; start <= name.size();) {
      size_t slash = name.find('/', start);
      if (slash == std::string::npos) slash = name.size();
      std::string part = name.substr(start, slash - start);
      start = slash + 1;
      if (part.empty() || part == ".") continue;
      // Tested before SafeName sees the part, which would replace ".." by its fallback and so
      // rename the entry where it should be refused.
      if (part == "..") return refuse(name, "a name that leads out of its folder");
      parts.push_back(SafeName::fileName(part));
    }
    if (parts.empty()) return;  // the archive's own top folder ("./")
    // The entry's own name counts as a level.
    if (parts.size() > _limits.maximumDepth) return refuse(name, "folders nested too deeply");
    Node* node = &_root;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      auto& slot = node->children[parts[i]];
      // Missing parents are made here, so a file may come without, or before, the entry of its
      // folder.
      if (!slot) slot = std::make_unique<Node>();
      if (!slot->directory) return refuse(name, "its folder is a file in the archive");
      node = slot.get();
    }
    // The lookup may add an empty pointer. Every path below fills it or returns with it already
    // set, which wrapperForNode() relies on when it dereferences each child.
    auto& slot = node->children[parts.back()];
    if (directory) {
      if (!slot) slot = std::make_unique<Node>();
      if (!slot->directory) return refuse(name, "a file of that name comes first in the archive");
      return;
    }
    if (slot && slot->directory) {
      // A folder with children is kept, as turning it into a file would lose them.
      if (slot->children.empty()) {
        slot->directory = false;  // a later file replaces an empty folder, as tar does
      } else {
        return refuse(name, "a folder of that name comes first in the archive");
      }
    }
    if (!slot) slot = std::make_unique<Node>();
    slot->directory = false;
    // A second file of the same name replaces the first, so the last one in the archive wins.
    slot->contents = std::move(contents);
  }

  std::istream& _in;
  // A reference to the caller's limits, not a copy.
  const TarLimits& _limits;
  std::vector<std::string>* _refused;
  std::string _error;
  Node _root;
  uint64_t _entries = 0;
  uint64_t _total = 0;
};

}  // namespace

bool TarArchive::archiveWithFileWrapper(const FileWrapper& directory, std::string& archive, std::string* error) {
  if (!directory.isDirectory()) {
    if (error) *error = "only a folder can be archived";
    return false;
  }
  // Built apart from the result, so the caller's archive is untouched when an entry fails.
  std::string out;
  if (!appendEntries(out, directory, "", 0, error)) return false;
  // Two zero blocks mark the end of a tar archive; the padding then fills the last record.
  out.append(2 * kBlock, '\0');
  pad(out, kRecordSize);
  archive = std::move(out);
  return true;
}

std::shared_ptr<FileWrapper> TarArchive::fileWrapperWithArchive(std::istream& in, const TarLimits& limits,
                                                                std::vector<std::string>* refused, std::string* error) {
  // A new reader for each call, so tree, counts and error text start empty.
  Reader reader(in, limits, refused);
  return reader.read(error);
}

std::shared_ptr<FileWrapper> TarArchive::fileWrapperWithArchiveData(std::string_view data, const TarLimits& limits,
                                                                    std::vector<std::string>* refused,
                                                                    std::string* error) {
  // The stream reads through this view of data without copying it, so data must stay valid until
  // the call returns.
  ViewBuffer buffer(data);
  std::istream in(&buffer);
  return fileWrapperWithArchive(in, limits, refused, error);
}

}  // namespace mirabox
