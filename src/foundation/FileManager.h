// File-manager helpers over POSIX calls: existence and attributes, listing,
// removing, moving and copying, directory chains, atomic whole-file writes and
// the per-user resource directory. Operational failures come back as false
// plus an error text; nothing here follows a symbolic link it removes.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tq {

struct FileAttributes {
  bool isDirectory = false;
  bool isSymbolicLink = false;
  bool isRegular = false;
  uint64_t size = 0;
  mode_t mode = 0;
  uid_t owner = 0;
  int64_t modificationTime = 0;  // seconds since 1970
};

class FileManager {
 public:
  static bool fileExists(const std::string& path, bool* isDirectory = nullptr);
  // traverseLink false describes a symbolic link itself.
  static std::optional<FileAttributes> attributes(const std::string& path, bool traverseLink = true);
  // Entry names of a directory, sorted, without "." and "..".
  static std::optional<std::vector<std::string>> directoryContents(const std::string& path);

  // Removes a file, or a directory and everything under it. Symbolic links
  // are removed themselves, never followed.
  static bool removeFile(const std::string& path, std::string* reason = nullptr);
  static bool movePath(const std::string& from, const std::string& to, std::string* reason = nullptr);
  // Copies a regular file, keeping its mode; refuses to overwrite.
  static bool copyPath(const std::string& from, const std::string& to, std::string* reason = nullptr);

  // Creates every missing directory along the standardised path (mode 0700
  // for the ones it makes); false when one cannot be created, the failure
  // written to the console as "Error creating %@: %s (%d)".
  static bool createDirectoryWithPath(const std::string& path);

  static bool readFile(const std::string& path, std::string& contents, std::string* reason = nullptr);

  // Opens a file that the program owns (a table of contents, the host list,
  // defaults, records, caches, attachment and temporary files) with open(2)
  // flags: never through a symbolic link (O_NOFOLLOW), never waiting on a
  // FIFO or a device (opened with O_NONBLOCK, cleared once open), and only
  // when it is a regular file. -1 otherwise, errno set (ELOOP for a link,
  // EINVAL for something that is not a regular file) and the reason naming
  // the path.
  static int openOwnFile(const std::string& path, int flags, mode_t mode = 0600, std::string* reason = nullptr);
  // The same for a mailbox file, which the user may have made a symbolic
  // link: it is followed only when it names a regular file the user owns.
  // With O_CREAT a missing file is created exclusively at the path itself.
  static int openMailboxFile(const std::string& path, int flags, mode_t mode = 0600, std::string* reason = nullptr);
  // readFile through openOwnFile.
  static bool readOwnFile(const std::string& path, std::string& contents, std::string* reason = nullptr);
  // Writes every byte, going on after short writes and EINTR; false (errno
  // set) on a failure.
  static bool writeAll(int fd, const char* bytes, size_t length);
  static bool writeAll(int fd, std::string_view bytes) { return writeAll(fd, bytes.data(), bytes.size()); }
  // The same with pwrite at offset, leaving the file offset alone; a write
  // that makes no progress fails with EIO.
  static bool writeAllAt(int fd, const char* bytes, size_t length, uint64_t offset);
  // Copies length bytes of in from offset (kToEnd: to the end of in, again
  // if it grew meanwhile) to out at outOffset, or at out's file offset
  // (advancing it) when outOffset is empty; in the kernel where both files
  // allow it (copy_file_range), else through a buffer. in's file offset does
  // not move. False (errno set; ENODATA when in ends before length) on a
  // failure. copied, when given, is the count of bytes written to out.
  static constexpr uint64_t kToEnd = UINT64_MAX;
  static bool copyRange(int in, uint64_t offset, uint64_t length, int out, std::optional<uint64_t> outOffset,
                        uint64_t* copied = nullptr);
  // Writes contents to a temporary file in the same directory (O_EXCL, the
  // existing file's mode or newMode), fsyncs it and renames it over path.
  // A symbolic link at path is replaced by the new file, never written
  // through (and the replacement is logged).
  static bool writeFileAtomically(const std::string& path, const std::string& contents, mode_t newMode,
                                  std::string* reason = nullptr);

  // Creates path (never through a link) holding contents, whole from the
  // moment the name appears: written into a temporary file beside it and
  // hard-linked into place; made at the path directly where the file system
  // has no hard links or no temporary file can be made there. False with
  // errno EEXIST when something is at path already, else with the errno of
  // the step that failed; nothing is left behind then. *made describes the
  // new file.
  static bool createWholeFile(const std::string& path, std::string_view contents, mode_t mode, struct stat* made);

  // The path itself when nothing exists there (not even a dangling symbolic
  // link); otherwise the first "name-N.ext" (N = 1, 2, ...; no dot added
  // for a name without extension) in the same directory that is free.
  static std::string uniquePathWithPath(const std::string& path);

  // The per-user resource directory, "~/.AppInfo/<process name>", created on
  // first use. Raises NSInternalInconsistencyException when it cannot be made.
  static std::string resourceDirectory();
  // Forgets the remembered resource directory (tests change $HOME).
  static void resetResourceDirectory();
};

}  // namespace tq
