// A file wrapper: a regular file (its contents and POSIX permissions) or a
// directory of named file wrappers, with the name it has (`filename`) and the
// name it would like (`preferredFilename`). Wrappers are shared through
// std::shared_ptr; a copy made with copy() shares file contents but not the
// directory structure.
//
// A wrapper read from disk does not load a regular file until its contents
// are asked for (so attachments stay on disk until someone needs their
// bytes), and then refuses a file that was swapped for another since.
// Reading never follows a symbolic link inside a directory: such entries,
// and every other kind of special file, are left out and logged.
//
// Writing is confined: every entry name passes SafeName, every file is made
// with openat(dir, name, O_CREAT|O_EXCL|O_NOFOLLOW, 0600) under the
// descriptor of its directory, no execute, set-id or sticky bit is ever
// given to a file, and writeToPath() builds the whole tree under a temporary
// name beside the target and renames it into place, so a reader never sees
// half a document.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace mirabox {

class FileWrapper {
 public:
  enum class Kind { RegularFile, Directory };
  // Entries of a directory by name, in the order of a sorted listing.
  using Children = std::map<std::string, std::shared_ptr<FileWrapper>>;

  static constexpr int kMaximumDepth = 64;

  static std::shared_ptr<FileWrapper> regularFileWithContents(std::string contents,
                                                              std::optional<mode_t> permissions = std::nullopt);
  static std::shared_ptr<FileWrapper> directoryWithFileWrappers(Children children = {},
                                                                std::optional<mode_t> permissions = std::nullopt);
  // What is at path now (a symbolic link given as the path itself is
  // followed: the caller chose it). Null plus an error text on failure.
  static std::shared_ptr<FileWrapper> fileWrapperWithPath(const std::string& path, std::string* error = nullptr);

  Kind kind() const { return _kind; }
  bool isRegularFile() const { return _kind == Kind::RegularFile; }
  bool isDirectory() const { return _kind == Kind::Directory; }

  const std::string& filename() const { return _filename; }
  void setFilename(std::string name) { _filename = std::move(name); }
  const std::string& preferredFilename() const { return _preferredFilename; }
  void setPreferredFilename(std::string name) { _preferredFilename = std::move(name); }
  // The permission bits (0777 and the set-id and sticky bits) when known.
  std::optional<mode_t> permissions() const { return _permissions; }
  void setPermissions(std::optional<mode_t> p) { _permissions = p ? std::optional<mode_t>(*p & 07777) : std::nullopt; }
  // The file or directory this wrapper was read from; empty for one made in
  // memory.
  const std::string& path() const { return _path; }

  // Regular files.
  uint64_t fileSize() const;
  bool readContents(std::string& contents, std::string* error = nullptr) const;
  // The contents; raises TQFileException when they cannot be read.
  std::string regularFileContents() const;
  void setRegularFileContents(std::string contents);

  // Directories.
  const Children& fileWrappers() const { return _children; }
  // Adds under the child's preferred name (else its name, else "Untitled"),
  // made safe and unique ignoring case; sets and answers the child's name.
  std::string addFileWrapper(std::shared_ptr<FileWrapper> child);
  std::string addRegularFileWithContents(std::string contents, const std::string& preferredFilename);
  bool removeFileWrapper(const std::shared_ptr<FileWrapper>& child);
  // The entry of that exact name, else the one equal ignoring case.
  std::shared_ptr<FileWrapper> fileWrapperNamed(std::string_view name) const;
  // The key a child is stored under, or "" when it is not a child.
  std::string keyForFileWrapper(const std::shared_ptr<FileWrapper>& child) const;

  // Writes this wrapper as the file or directory `path`. Without
  // replaceExisting it fails when something is there already; with it an
  // existing entry is replaced in one rename.
  bool writeToPath(const std::string& path, bool replaceExisting, std::string* error = nullptr) const;
  // Writes this wrapper as a new entry `name` (made safe) inside an open
  // directory; fails when the entry exists.
  bool writeToDirectory(int directoryDescriptor, const std::string& name, std::string* error = nullptr) const;

  std::shared_ptr<FileWrapper> copy() const;

  // A self-contained byte form of the wrapper and everything under it (the
  // "RTFD data" of a text), and its reader; null plus an error for data that
  // is not such a form.
  bool serializedRepresentation(std::string& data, std::string* error = nullptr) const;
  static std::shared_ptr<FileWrapper> fileWrapperWithSerializedRepresentation(std::string_view data,
                                                                              std::string* error = nullptr);

 private:
  explicit FileWrapper(Kind kind) : _kind(kind) {}
  static std::shared_ptr<FileWrapper> readEntry(int dirfd, const std::string& name, const std::string& path, int depth,
                                                std::string* error);
  bool writeEntry(int dirfd, const std::string& name, int depth, std::string* error) const;
  bool copyContentsTo(int fd, std::string* error) const;
  bool serializeInto(std::string& data, int depth, std::string* error) const;

  Kind _kind;
  std::string _filename;
  std::string _preferredFilename;
  std::optional<mode_t> _permissions;
  // Regular file: contents in memory, or the backing file's identity.
  std::shared_ptr<const std::string> _contents;
  std::string _path;
  dev_t _device = 0;
  ino_t _inode = 0;
  uint64_t _size = 0;
  Children _children;
};

}  // namespace mirabox
