// Facts about this process and its user: process name, login and full name,
// home directory, host name, the private temporary directory and the
// command-line arguments. All results are values.
#pragma once

#include <string>
#include <vector>

namespace tq {

class ProcessInfo {
 public:
  // "Mirabox" for every program of the system, so that the desktop program
  // and the command-line driver share one user's settings and accounts.
  static const std::string& processName();
  static void setProcessName(std::string name);

  static void setArguments(std::vector<std::string> args);
  static const std::vector<std::string>& arguments();

  static std::string loginName();
  // The passwd entry's text before its first comma; the login name when empty.
  static std::string fullUserName();
  // $HOME, else the passwd entry's directory.
  static std::string homeDirectory();
  static std::string hostName();
  static int processIdentifier();

  // The private temporary directory: $XDG_RUNTIME_DIR/Mirabox, else
  // /tmp/Mirabox-<uid>; created 0700 and checked (owned by us, mode 0700, not
  // a symbolic link). Raises NSInternalInconsistencyException when it cannot
  // be made safe.
  static std::string temporaryDirectory();
  // The lasting private cache: $XDG_CACHE_HOME/Mirabox (when that is an
  // absolute path), else ~/.cache/Mirabox; created 0700 and checked like the
  // temporary directory. Raises NSInternalInconsistencyException when it
  // cannot be made safe.
  static std::string cacheDirectory();

  // Operating-system facts: "Linux", the kernel release, the machine.
  static std::string operatingSystemName();
  static std::string operatingSystemVersion();
  static std::string architecture();
};

}  // namespace tq
