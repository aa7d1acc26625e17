// ReplacementFile: the new contents of a file, written into a hidden
// temporary file beside it (".NAME.PID.XXXXXXXX.tmp" in the same directory,
// so that the final rename stays on one file system) and put in its place
// only by commit(): mode, fsync, rename over the target, fsync of the
// directory. Until then the target is untouched; a replacement that goes
// away uncommitted removes its temporary file.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "foundation/FileDescriptor.h"

namespace tq {

class ReplacementFile {
 public:
  // Creates the temporary file (mode 0600) beside target. access is O_RDWR
  // or O_WRONLY (and any other flag the caller wants); O_CREAT, O_EXCL,
  // O_NOFOLLOW and O_CLOEXEC are always added, so nothing already there,
  // and no symbolic link, is ever opened. valid() is false when it could
  // not be made, errno set.
  explicit ReplacementFile(std::string target, int access = kDefaultAccess);
  ~ReplacementFile() { abandon(); }

  ReplacementFile(ReplacementFile&& other) noexcept;
  ReplacementFile& operator=(ReplacementFile&&) = delete;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  bool valid() const { return _fd.valid(); }
  int fd() const { return _fd.get(); }
  // The temporary file, and the file it replaces.
  const std::string& path() const { return _path; }
  const std::string& target() const { return _target; }

  // finish(mode) then install(). False (errno set) when a step fails; the
  // temporary file is removed then and the target left as it was.
  bool commit(mode_t mode);
  // The steps of commit, for a caller with work between them: set the mode
  // and fsync the contents ...
  bool finish(mode_t mode);
  // ... then close, rename over the target and fsync the directory (which
  // only makes the rename durable: its failure is not reported).
  bool install();
  // Closes and removes the temporary file now (nothing when committed).
  void abandon();

  // A fresh name of that form beside target (for a caller that puts its
  // file in place in another way, such as a lock file linked into place).
  static std::string temporaryPathBeside(const std::string& target);
  // The process id in a name this class makes (".NAME.PID.XXXXXXXX.tmp"),
  // for recognising the temporaries a crashed process left behind.
  static std::optional<pid_t> creatorOfName(std::string_view name);

  static constexpr int kDefaultAccess = 02;  // O_RDWR

 private:
  std::string _target;
  std::string _directory;
  std::string _path;
  FileDescriptor _fd;
  bool _installed = false;
};

}  // namespace tq
