/*
 * Builds, edits and stores trees of files and folders held in shared nodes. A tree comes from
 * memory, from disk through readEntry, or from bytes through readSerialized, and leaves through
 * writeEntry or serializeInto, which walk it recursively in the same way. A file node holds either
 * its bytes in _contents or a path with device and inode numbers; readContents and copyContentsTo
 * look at the bytes first, so a tree read from disk needs its source files in place until it has
 * been written or serialized. Failed reads and writes return null or false with a text in the
 * optional error string, while regularFileContents raises instead.
 */
#include "filters/FileWrapper.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "filters/SafeName.h"
#include "foundation/FileDescriptor.h"
#include "foundation/FileManager.h"
#include "foundation/TQException.h"
#include "foundation/TQLog.h"
#include "foundation/TQString.h"

namespace mirabox {

namespace {

constexpr const char* kClassName = "FileWrapper";
constexpr mode_t kDefaultFileMode = 0644;
constexpr mode_t kDefaultDirectoryMode = 0755;

void setError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

// Reads errno when called, so it must follow the failing system call directly; any call in between
// could overwrite the reason.
std::string systemError(const std::string& what, const std::string& path) {
  return tq::stringWithFormat("%s %s: %s", what.c_str(), path.c_str(), strerror(errno));
}

bool equalNames(std::string_view a, std::string_view b) { return tq::equalsIgnoringCase(a, b); }

// Six bytes give 12 hex digits. With the name cut to 200 bytes the result is at most 1 + 200 + 1 +
// 12 + 4 = 218 bytes, below the usual 255-byte limit for a file name, so a long target name still
// gets a temporary one.
std::string temporaryName(const std::string& name) {
  unsigned char bytes[6];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // Without random bytes, the process id separates processes and the counter separates calls
    // within this one.
    static unsigned counter = 0;
    uint64_t v = static_cast<uint64_t>(getpid()) * 1000003u + ++counter;
    for (auto& b : bytes) b = static_cast<unsigned char>(v >>= 3);
  }
  std::string suffix;
  for (unsigned char b : bytes) suffix += tq::stringWithFormat("%02x", b);
  std::string stem = name.size() > 200 ? name.substr(0, 200) : name;
  return "." + stem + "." + suffix + ".tmp";
}

// Serialisation helpers: little-endian integers and length-prefixed text.
void putU32(std::string& d, uint32_t v) {
  for (int i = 0; i < 4; ++i) d.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void putU64(std::string& d, uint64_t v) {
  for (int i = 0; i < 8; ++i) d.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// The length counts bytes, not characters, and there is no terminator: "abc" becomes 03 00 00 00
// followed by the three bytes, and an empty string is four zero bytes.
void putText(std::string& d, const std::string& s) {
  putU32(d, static_cast<uint32_t>(s.size()));
  d += s;
}

// Stands at the start of every serialized tree. Changing these 13 bytes makes data already stored
// unreadable, as the reader compares them exactly.
constexpr std::string_view kSerialMagic = "MiraboxRTFD1\n";

// Bounds-checked cursor over borrowed bytes: the data must outlive the reader. _p never passes the
// end, and a number that does not fit leaves both _p and the result untouched.
class Reader {
 public:
  explicit Reader(std::string_view d) : _d(d) {}
  bool u8(unsigned char& v) {
    if (_p + 1 > _d.size()) return false;
    v = static_cast<unsigned char>(_d[_p++]);
    return true;
  }
  bool u32(uint32_t& v) {
    if (_p + 4 > _d.size()) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(_d[_p++])) << (8 * i);
    return true;
  }
  bool u64(uint64_t& v) {
    if (_p + 8 > _d.size()) return false;
    v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(_d[_p++])) << (8 * i);
    return true;
  }
  bool bytes(uint64_t n, std::string& out) {
    // Compares n with what is left instead of testing _p + n, because n comes from the data and a
    // huge value could wrap the sum around. With 20 bytes and _p at 12, n = 8 passes and n = 9
    // fails.
    if (n > _d.size() - _p) return false;
    out.assign(_d.substr(_p, n));
    _p += n;
    return true;
  }
  // When the length is readable but the bytes are not all there, the cursor stays behind the
  // length, so the offset in an error message points just after it.
  bool text(std::string& out) {
    uint32_t n;
    return u32(n) && bytes(n, out);
  }
  size_t remaining() const { return _d.size() - _p; }
  size_t offset() const { return _p; }

 private:
  std::string_view _d;
  size_t _p = 0;
};

std::shared_ptr<FileWrapper> readSerialized(Reader& r, int depth, std::string* error);

}  // namespace

// The size is taken before the move, since a moved-from string no longer has a dependable length.
std::shared_ptr<FileWrapper> FileWrapper::regularFileWithContents(std::string contents,
                                                                  std::optional<mode_t> permissions) {
  auto w = std::shared_ptr<FileWrapper>(new FileWrapper(Kind::RegularFile));
  w->_size = contents.size();
  w->_contents = std::make_shared<const std::string>(std::move(contents));
  w->setPermissions(permissions);
  return w;
}

// Null children are dropped and names are kept as given; writeEntry makes them safe later. The
// child objects are shared, not copied, so setting the filename here is visible to anyone else
// holding the same child.
std::shared_ptr<FileWrapper> FileWrapper::directoryWithFileWrappers(Children children,
                                                                    std::optional<mode_t> permissions) {
  auto w = std::shared_ptr<FileWrapper>(new FileWrapper(Kind::Directory));
  for (auto& [name, child] : children) {
    if (!child) continue;
    child->setFilename(name);
    w->_children.emplace(name, child);
  }
  w->setPermissions(permissions);
  return w;
}

std::shared_ptr<FileWrapper> FileWrapper::fileWrapperWithPath(const std::string& path, std::string* error) {
  // O_NONBLOCK keeps the open from hanging on a named pipe without a writer; the type check below
  // then turns the pipe away. It has no effect on reading regular files.
  tq::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    setError(error, systemError("Unable to open", path));
    return nullptr;
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0) {
    setError(error, systemError("Unable to read attributes of", path));
    return nullptr;
  }
  std::string name = tq::lastPathComponent(path);
  if (S_ISREG(st.st_mode)) {
    auto w = std::shared_ptr<FileWrapper>(new FileWrapper(Kind::RegularFile));
    w->_path = path;
    w->_device = st.st_dev;
    w->_inode = st.st_ino;
    w->_size = static_cast<uint64_t>(st.st_size);
    w->_permissions = st.st_mode & 07777;
    w->_filename = w->_preferredFilename = name;
    return w;
  }
  if (!S_ISDIR(st.st_mode)) {
    setError(error, tq::stringWithFormat("Not a regular file or directory: %s", path.c_str()));
    return nullptr;
  }
  // Read the directory through the descriptor already open.
  auto w = readEntry(fd.get(), ".", path, 0, error);
  // readEntry was given "." as the name, so the real last path component is put in afterwards.
  if (w) w->_filename = w->_preferredFilename = name;
  return w;
}

// Returns null in two cases that the caller tells apart by the error text: an empty text means the
// entry is of a kind to leave out, any other text is a failure that ends the whole read.
std::shared_ptr<FileWrapper> FileWrapper::readEntry(int dirfd, const std::string& name, const std::string& path,
                                                    int depth, std::string* error) {
  // The top folder is depth 0, so 64 levels below it are accepted and the 65th fails. This bounds
  // the recursion and also the open descriptors, as each level keeps one open while its children
  // are read.
  if (depth > kMaximumDepth) {
    setError(error, tq::stringWithFormat("Folders nested too deeply at %s", path.c_str()));
    return nullptr;
  }
  struct stat st;
  if (fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    setError(error, systemError("Unable to read attributes of", path));
    return nullptr;
  }
  if (S_ISREG(st.st_mode)) {
    auto w = std::shared_ptr<FileWrapper>(new FileWrapper(Kind::RegularFile));
    w->_path = path;
    w->_device = st.st_dev;
    w->_inode = st.st_ino;
    w->_size = static_cast<uint64_t>(st.st_size);
    w->_permissions = st.st_mode & 07777;
    w->_filename = w->_preferredFilename = name;
    return w;
  }
  if (!S_ISDIR(st.st_mode)) {
    setError(error, "");  // skipped, not failed
    return nullptr;
  }
  // O_NOFOLLOW and O_DIRECTORY repeat the check made by the stat above: an entry exchanged for a
  // link or a file in the meantime fails to open.
  tq::FileDescriptor sub(::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!sub.valid()) {
    setError(error, systemError("Unable to open", path));
    return nullptr;
  }
  // closedir closes the descriptor it was given, so the listing gets a duplicate and sub stays
  // open for reaching the children. If fdopendir fails it takes no ownership, and listing still
  // closes the duplicate.
  tq::FileDescriptor listing(::dup(sub.get()));
  DIR* dir = listing ? fdopendir(listing.get()) : nullptr;
  if (!dir) {
    setError(error, systemError("Unable to list", path));
    return nullptr;
  }
  listing.release();  // the listing owns it now
  auto w = std::shared_ptr<FileWrapper>(new FileWrapper(Kind::Directory));
  w->_path = path;
  w->_permissions = st.st_mode & 07777;
  w->_filename = w->_preferredFilename = name;
  bool ok = true;
  // Names are gathered first so that the directory stream is closed before the recursion, leaving
  // one descriptor per level instead of two.
  std::vector<std::string> names;
  while (struct dirent* e = readdir(dir)) {
    std::string entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    names.push_back(std::move(entry));
  }
  closedir(dir);
  for (const auto& entry : names) {
    std::string childPath = tq::appendPathComponent(path, entry);
    // A text of its own for each child, so a skipped entry does not clear or replace the caller's
    // error.
    std::string childError;
    auto child = readEntry(sub.get(), entry, childPath, depth + 1, &childError);
    if (child) {
      w->_children.emplace(entry, child);
    } else if (childError.empty()) {
      TQ_LOG_WARNING(kClassName, "Left out %s: not a regular file or folder", childPath.c_str());
    } else {
      setError(error, childError);
      ok = false;
      break;
    }
  }
  return ok ? w : nullptr;
}

// For a file still on disk this is the size seen when the wrapper was made. A file that has grown
// in place keeps its inode, so readContents can return more bytes than this says.
uint64_t FileWrapper::fileSize() const { return _contents ? _contents->size() : _size; }

// On failure the caller's contents are left as they were: the bytes gather in a local string and
// are moved out only after the end of the file is reached.
bool FileWrapper::readContents(std::string& contents, std::string* error) const {
  if (_kind != Kind::RegularFile) {
    setError(error, "Not a regular file");
    return false;
  }
  if (_contents) {
    contents = *_contents;
    return true;
  }
  if (_path.empty()) {
    contents.clear();
    return true;
  }
  tq::FileDescriptor fd(::open(_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    setError(error, systemError("Unable to open file", _path));
    return false;
  }
  struct stat st;
  // Device and inode together identify a file, so another file renamed onto the same path is
  // refused, while one edited in place is accepted with its present contents. The check is made on
  // the open descriptor, so it applies to the very file that is read below.
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != _device || st.st_ino != _inode) {
    setError(error, tq::stringWithFormat("File %s was replaced since it was read", _path.c_str()));
    return false;
  }
  std::string out;
  // The size is only a hint for the allocation; the loop runs until read returns 0.
  out.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      setError(error, systemError("Unable to read file", _path));
      return false;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  contents = std::move(out);
  return true;
}

std::string FileWrapper::regularFileContents() const {
  std::string contents, error;
  if (!readContents(contents, &error)) tq::TQException::raise(tq::kFileException, "%s", error.c_str());
  return contents;
}

// Puts in a new string rather than changing the old one, so copies that share the earlier contents
// keep them. Clearing the path cuts the tie to the file on disk; a directory ignores the call.
void FileWrapper::setRegularFileContents(std::string contents) {
  if (_kind != Kind::RegularFile) return;
  _size = contents.size();
  _contents = std::make_shared<const std::string>(std::move(contents));
  _path.clear();
}

// Returns the key used, or "" when this is not a directory or the child is null. The key can
// differ from the preferred name, which is filled in only when it was empty and otherwise keeps
// the original wish.
std::string FileWrapper::addFileWrapper(std::shared_ptr<FileWrapper> child) {
  if (_kind != Kind::Directory || !child) return "";
  const std::string& wanted = !child->preferredFilename().empty() ? child->preferredFilename() : child->filename();
  std::string base = SafeName::fileName(wanted);
  std::string key = base;
  // Each try numbers the base again, not the previous try, so numbers do not pile up. The lookup
  // ignores case: with "A.txt" present, "a.txt" counts as taken and gets number 2.
  for (unsigned n = 2; fileWrapperNamed(key); ++n) key = SafeName::numberedName(base, n);
  child->setFilename(key);
  if (child->preferredFilename().empty()) child->setPreferredFilename(key);
  _children.emplace(key, std::move(child));
  return key;
}

std::string FileWrapper::addRegularFileWithContents(std::string contents, const std::string& preferredFilename) {
  auto child = regularFileWithContents(std::move(contents));
  child->setPreferredFilename(preferredFilename);
  return addFileWrapper(child);
}

// Matches the object itself, not its name or contents, so a copy() of a child is not found. A
// child stored under two keys loses just the first in sorted order.
bool FileWrapper::removeFileWrapper(const std::shared_ptr<FileWrapper>& child) {
  for (auto it = _children.begin(); it != _children.end(); ++it) {
    if (it->second == child) {
      _children.erase(it);
      return true;
    }
  }
  return false;
}

// The exact lookup comes first because a folder read from disk may hold both "a" and "A". Without
// an exact match, the first key in sorted order that is equal ignoring case wins.
std::shared_ptr<FileWrapper> FileWrapper::fileWrapperNamed(std::string_view name) const {
  auto it = _children.find(std::string(name));
  if (it != _children.end()) return it->second;
  for (const auto& [key, child] : _children) {
    if (equalNames(key, name)) return child;
  }
  return nullptr;
}

std::string FileWrapper::keyForFileWrapper(const std::shared_ptr<FileWrapper>& child) const {
  for (const auto& [key, c] : _children) {
    if (c == child) return key;
  }
  return "";
}

// A copied file node shares the immutable bytes, or keeps path, device and inode so that the same
// identity check applies to it. Child nodes are copied in turn, so adding, removing or renaming in
// one tree does not show in the other.
std::shared_ptr<FileWrapper> FileWrapper::copy() const {
  auto w = std::shared_ptr<FileWrapper>(new FileWrapper(_kind));
  w->_filename = _filename;
  w->_preferredFilename = _preferredFilename;
  w->_permissions = _permissions;
  w->_contents = _contents;
  w->_path = _path;
  w->_device = _device;
  w->_inode = _inode;
  w->_size = _size;
  for (const auto& [key, child] : _children) w->_children.emplace(key, child->copy());
  return w;
}

// Streams a file that is still on disk straight to the output instead of loading it, after the
// same identity check as readContents. A node with neither bytes nor path writes nothing and
// succeeds.
bool FileWrapper::copyContentsTo(int out, std::string* error) const {
  if (_contents || _path.empty()) {
    const std::string empty;
    const std::string& data = _contents ? *_contents : empty;
    if (!tq::FileManager::writeAll(out, data.data(), data.size())) {
      setError(error, tq::stringWithFormat("Unable to write: %s", strerror(errno)));
      return false;
    }
    return true;
  }
  tq::FileDescriptor in(::open(_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat st;
  if (!in.valid()) {
    setError(error, systemError("Unable to open file", _path));
    return false;
  }
  if (fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != _device || st.st_ino != _inode) {
    setError(error, tq::stringWithFormat("File %s was replaced since it was read", _path.c_str()));
    return false;
  }
  if (!tq::FileManager::copyRange(in.get(), 0, tq::FileManager::kToEnd, out, std::nullopt)) {
    setError(error, tq::stringWithFormat("Unable to copy %s: %s", _path.c_str(), strerror(errno)));
    return false;
  }
  return true;
}

bool FileWrapper::writeEntry(int dirfd, const std::string& name, int depth, std::string* error) const {
  if (depth > kMaximumDepth) {
    setError(error, "Folders nested too deeply");
    return false;
  }
  if (_kind == Kind::RegularFile) {
    tq::FileDescriptor fd(::openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
      setError(error, systemError("Unable to create file", name));
      return false;
    }
    if (!copyContentsTo(fd.get(), error)) return false;
    // Drops execute and special bits and keeps the owner able to read and write: 0755 becomes
    // 0644, 0444 becomes 0644 and 04700 becomes 0600. It is set after the contents, so others
    // cannot open the file while it is being filled, and fchmod is not subject to the umask.
    mode_t mode = ((_permissions ? *_permissions : kDefaultFileMode) & 0666) | 0600;
    if (fchmod(fd.get(), mode) != 0 || fsync(fd.get()) != 0) {
      setError(error, systemError("Unable to finish file", name));
      return false;
    }
    return true;
  }
  if (::mkdirat(dirfd, name.c_str(), 0700) != 0) {
    setError(error, systemError("Unable to create folder", name));
    return false;
  }
  tq::FileDescriptor sub(::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!sub.valid()) {
    setError(error, systemError("Unable to open folder", name));
    return false;
  }
  for (const auto& [key, child] : _children) {
    // Keys are made safe here because directories read from disk or built from a map hold them as
    // given. If two keys end up as the same name, the second creation fails and so does the write.
    if (!child->writeEntry(sub.get(), SafeName::fileName(key), depth + 1, error)) return false;
  }
  // Takes write permission from group and others and gives the owner full access: 0777 becomes
  // 0755 and 0500 becomes 0700. The folder stays 0700 until its children are written.
  mode_t mode = ((_permissions ? *_permissions : kDefaultDirectoryMode) & 0755) | 0700;
  if (fchmod(sub.get(), mode) != 0 || fsync(sub.get()) != 0) {
    setError(error, systemError("Unable to finish folder", name));
    return false;
  }
  return true;
}

bool FileWrapper::writeToDirectory(int dirfd, const std::string& name, std::string* error) const {
  return writeEntry(dirfd, SafeName::fileName(name), 0, error);
}

bool FileWrapper::writeToPath(const std::string& path, bool replaceExisting, std::string* error) const {
  std::string standardized = tq::standardizePath(path);
  std::string name = tq::lastPathComponent(standardized);
  std::string parent = tq::deletingLastPathComponent(standardized);
  // An empty parent stands for the root when the path is absolute and for the current directory
  // when it is a bare name.
  if (parent.empty()) parent = tq::hasPrefix(standardized, "/") ? "/" : ".";
  if (name.empty() || name == "." || name == ".." || name == "/") {
    setError(error, tq::stringWithFormat("Not a file name: %s", path.c_str()));
    return false;
  }
  tq::FileDescriptor dirfd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dirfd.valid()) {
    setError(error, systemError("Unable to open folder", parent));
    return false;
  }
  // The temporary entry is made in the target's own folder because a rename works only within one
  // file system.
  std::string temp = temporaryName(name);
  std::string tempPath = tq::appendPathComponent(parent, temp);
  if (!writeEntry(dirfd.get(), temp, 0, error)) {
    tq::FileManager::removeFile(tempPath);
    return false;
  }
  // The message is an argument, so it is built, errno included, before the cleanup here can change
  // errno.
  auto fail = [&](const std::string& text) {
    tq::FileManager::removeFile(tempPath);
    setError(error, text);
    return false;
  };
  // RENAME_NOREPLACE makes the test for an existing entry and the rename a single step, so an
  // entry that appears while the tree is being written is not overwritten unnoticed.
  if (renameat2(dirfd.get(), temp.c_str(), dirfd.get(), name.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) {
      if (!replaceExisting) return fail(tq::stringWithFormat("%s already exists", path.c_str()));
      if (_kind == Kind::RegularFile) {
        if (renameat(dirfd.get(), temp.c_str(), dirfd.get(), name.c_str()) != 0)
          return fail(systemError("Unable to replace", path));
      } else {
        // A plain rename cannot put a folder over a file or over a folder with entries. Exchanging
        // the two names works for both, and the target name exists throughout.
        if (renameat2(dirfd.get(), temp.c_str(), dirfd.get(), name.c_str(), RENAME_EXCHANGE) != 0)
          return fail(systemError("Unable to replace", path));
        tq::FileManager::removeFile(tempPath);  // now holds what was replaced
      }
    } else if (errno == EINVAL || errno == ENOSYS) {
      struct stat st;
      if (fstatat(dirfd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !replaceExisting)
        return fail(tq::stringWithFormat("%s already exists", path.c_str()));
      if (renameat(dirfd.get(), temp.c_str(), dirfd.get(), name.c_str()) != 0)
        return fail(systemError("Unable to write", path));
    } else {
      return fail(systemError("Unable to write", path));
    }
  }
  // The rename is a change to the parent folder, so that folder is flushed too. The result is not
  // checked, as the new entry is already in place.
  fsync(dirfd.get());
  return true;
}

// An entry is a kind byte, four bytes of permissions, the two names, then for a file a 64-bit
// length with its bytes, or for a folder a 32-bit count with a key before each child entry. A
// nameless empty folder takes 1 + 4 + 4 + 4 + 4 = 17 bytes. readSerialized reads the fields in
// this order, so the two must change together.
bool FileWrapper::serializeInto(std::string& d, int depth, std::string* error) const {
  if (depth > kMaximumDepth) {
    setError(error, "Folders nested too deeply");
    return false;
  }
  d.push_back(_kind == Kind::RegularFile ? 'F' : 'D');
  // All ones stands for unknown permissions. It cannot clash with real ones, which are masked to
  // 07777 wherever they are stored.
  putU32(d, _permissions ? static_cast<uint32_t>(*_permissions) : 0xFFFFFFFFu);
  putText(d, _filename);
  putText(d, _preferredFilename);
  if (_kind == Kind::RegularFile) {
    std::string contents;
    if (!readContents(contents, error)) return false;
    putU64(d, contents.size());
    d += contents;
    return true;
  }
  putU32(d, static_cast<uint32_t>(_children.size()));
  for (const auto& [key, child] : _children) {
    putText(d, key);
    if (!child->serializeInto(d, depth + 1, error)) return false;
  }
  return true;
}

bool FileWrapper::serializedRepresentation(std::string& data, std::string* error) const {
  // Built in a local string, so data keeps its old value if a file in the tree cannot be read.
  std::string d(kSerialMagic);
  if (!serializeInto(d, 0, error)) return false;
  data = std::move(d);
  return true;
}

namespace {

std::shared_ptr<FileWrapper> readSerialized(Reader& r, int depth, std::string* error) {
  auto bad = [&](const char* what) -> std::shared_ptr<FileWrapper> {
    // The offset counts from the end of the 13-byte magic, since the reader is given only what
    // follows it.
    setError(error, tq::stringWithFormat("Malformed RTFD data at byte %zu: %s", r.offset(), what));
    return nullptr;
  };
  if (depth > FileWrapper::kMaximumDepth) return bad("folders nested too deeply");
  unsigned char kind;
  uint32_t perms;
  std::string filename, preferred;
  if (!r.u8(kind) || !r.u32(perms) || !r.text(filename) || !r.text(preferred)) return bad("truncated entry");
  std::optional<mode_t> permissions;
  if (perms != 0xFFFFFFFFu) permissions = static_cast<mode_t>(perms & 07777);
  std::shared_ptr<FileWrapper> w;
  if (kind == 'F') {
    uint64_t n;
    std::string contents;
    if (!r.u64(n) || !r.bytes(n, contents)) return bad("truncated contents");
    w = FileWrapper::regularFileWithContents(std::move(contents), permissions);
  } else if (kind == 'D') {
    uint32_t count;
    if (!r.u32(count)) return bad("truncated folder");
    // Each entry needs at least 21 bytes, a 4-byte key length plus a 17-byte entry, so a count
    // above the bytes left cannot be true and is refused before the loop.
    if (count > r.remaining()) return bad("impossible entry count");
    FileWrapper::Children children;
    for (uint32_t i = 0; i < count; ++i) {
      std::string key;
      if (!r.text(key)) return bad("truncated entry name");
      auto child = readSerialized(r, depth + 1, error);
      if (!child) return nullptr;
      std::string safe = SafeName::fileName(key);
      // The comparison is made after SafeName, so two different stored keys that come out as the
      // same name are refused rather than one silently dropping the other.
      if (children.count(safe)) return bad("duplicate entry name");
      children.emplace(safe, child);
    }
    w = FileWrapper::directoryWithFileWrappers(std::move(children), permissions);
  } else {
    return bad("unknown entry kind");
  }
  // For a nested entry this filename is provisional: directoryWithFileWrappers in the enclosing
  // call replaces it with the safe key. The stored filename lasts only for the top entry, while
  // preferred names are kept at every level.
  w->setFilename(filename);
  w->setPreferredFilename(preferred);
  return w;
}

}  // namespace

std::shared_ptr<FileWrapper> FileWrapper::fileWrapperWithSerializedRepresentation(std::string_view data,
                                                                                  std::string* error) {
  if (!tq::hasPrefix(data, kSerialMagic)) {
    setError(error, "Not RTFD data");
    return nullptr;
  }
  Reader r(data.substr(kSerialMagic.size()));
  auto w = readSerialized(r, 0, error);
  if (w && r.remaining() != 0) {
    setError(error, "Malformed RTFD data: bytes after the end");
    return nullptr;
  }
  return w;
}

}  // namespace mirabox
