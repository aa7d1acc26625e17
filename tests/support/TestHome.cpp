/*
 * Points the process at a new, empty home directory and runs helper programs from tests. The
 * environment variables are set before the shared defaults, the handler and the resource directory
 * are reset, so that none of them can be filled again from the old home in between. The path is
 * also kept in one function-local string for later callers.
 */
#include "support/TestHome.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <vector>

#include "foundation/FileManager.h"
#include "foundation/TQDefaultsHandler.h"
#include "foundation/TQUserDefaults.h"

namespace mirabox::test {

namespace {
std::string& currentHome() {
  static std::string home;
  return home;
}
}  // namespace

std::string TestHome::installFreshHome() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/mirabox-test-home-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  // mkdtemp replaces the trailing X characters in place, so it needs a writable buffer ending in a
  // null.
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) abort();
  std::string home = buf.data();
  setenv("HOME", home.c_str(), 1);
  std::string runtime = home + "/run";
  mkdir(runtime.c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  currentHome() = home;
  tq::FileManager::resetResourceDirectory();
  tq::TQUserDefaults::resetStandardUserDefaults();
  tq::TQDefaultsHandler::mainHandler().reset();
  return home;
}

std::string TestHome::current() { return currentHome(); }

RunResult runProgram(const std::string& path, const std::vector<std::string>& args,
                     const std::vector<std::string>& extraEnv) {
  return ChildProcess(path, args).environment(extraEnv).run();
}

}  // namespace mirabox::test
