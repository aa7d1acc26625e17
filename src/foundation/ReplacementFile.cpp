// ReplacementFile: the temporary file's name, its creation and the steps
// that put it in place of its target.
#include "foundation/ReplacementFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "foundation/TQString.h"

namespace tq {

// The header spells the flag as a number and does without fcntl.h; this ties the number to the
// platform's own O_RDWR.
static_assert(ReplacementFile::kDefaultAccess == O_RDWR);

ReplacementFile::ReplacementFile(std::string target, int access) : _target(std::move(target)) {
  _directory = deletingLastPathComponent(_target);
  if (_directory.empty()) _directory = ".";
  for (int attempt = 0; attempt < 100 && !_fd.valid(); ++attempt) {
    _path = temporaryPathBeside(_target);
    _fd.reset(::open(_path.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // Only a name already taken is worth another draw; any other error would meet the next name
    // too, so it ends the loop with errno set.
    if (!_fd.valid() && errno != EEXIST) break;
  }
  // With no file of our own the path must be empty, or abandon() would unlink a file that belongs
  // to someone else.
  if (!_fd.valid()) _path.clear();
}

std::string ReplacementFile::temporaryPathBeside(const std::string& target) {
  std::random_device rd;
  std::string directory = deletingLastPathComponent(target);
  // Within the longest name a directory takes, however long the target's.
  std::string name = lastPathComponent(target).substr(0, 200);
  // Process 42 replacing /a/b.txt gets a name like /a/.b.txt.42.0000beef.tmp. creatorOfName parses
  // this form, so the two must change together.
  return appendPathComponent(
      directory.empty() ? "." : directory,
      stringWithFormat(".%s.%d.%08x.tmp", name.c_str(), static_cast<int>(getpid()), static_cast<unsigned>(rd())));
}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : _target(std::move(other._target)),
      _directory(std::move(other._directory)),
      _path(std::move(other._path)),
      _fd(std::move(other._fd)),
      _installed(other._installed) {
  // The moved-from object's destructor still calls abandon(); an empty path keeps it from removing
  // the file that now belongs to the new object.
  other._path.clear();
}

bool ReplacementFile::commit(mode_t mode) { return finish(mode) && install(); }

bool ReplacementFile::finish(mode_t mode) {
  if (!_fd.valid()) {
    errno = EBADF;
    return false;
  }
  // The contents reach the disk before install() renames, so a system crash cannot leave the
  // target's name on unwritten data.
  if (::fchmod(_fd.get(), mode & 07777) == 0 && ::fsync(_fd.get()) == 0) return true;
  int saved = errno;
  abandon();
  errno = saved;
  return false;
}

bool ReplacementFile::install() {
  if (!_fd.valid() || _installed) {
    errno = EBADF;
    return false;
  }
  // Closing can report a late write error, so it comes before the rename, while the old target is
  // still in place.
  if (!_fd.close() || ::rename(_path.c_str(), _target.c_str()) != 0) {
    int saved = errno;
    abandon();
    errno = saved;
    return false;
  }
  _installed = true;
  FileDescriptor directory(::open(_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.valid()) ::fsync(directory.get());
  return true;
}

void ReplacementFile::abandon() {
  // The destructor ends here too, so errno is kept for a caller that returns a failure while this
  // object goes out of scope.
  int saved = errno;
  _fd.reset();
  if (!_installed && !_path.empty()) ::unlink(_path.c_str());
  _path.clear();
  errno = saved;
}

std::optional<pid_t> ReplacementFile::creatorOfName(std::string_view name) {
  // ".NAME.PID.XXXXXXXX.tmp"
  if (name.size() < 16 || name[0] != '.' || !hasSuffix(name, ".tmp")) return std::nullopt;
  // Fields are taken from the right because NAME may hold dots itself. For ".a.7.0000beef.tmp"
  // core is "a.7.0000beef", hexDot is 3, pidDot is 1 and pid is "7".
  std::string_view core = name.substr(1, name.size() - 5);
  size_t hexDot = core.rfind('.');
  if (hexDot == std::string_view::npos || core.size() - hexDot - 1 != 8) return std::nullopt;
  size_t pidDot = core.rfind('.', hexDot - 1);
  if (pidDot == std::string_view::npos || pidDot == 0) return std::nullopt;
  std::string_view pid = core.substr(pidDot + 1, hexDot - pidDot - 1);
  // Nine digits at most keep the value within a 32-bit pid_t.
  if (pid.empty() || pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  return static_cast<pid_t>(std::stol(std::string(pid)));
}

}  // namespace tq
