// Helpers for checking the codecs and the date parser against outside
// programs: temporary files in the private temporary directory, running a
// program through /bin/sh with redirections, and seeded random data.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <random>
#include <vector>
#include <string>

#include "foundation/FileManager.h"
#include "foundation/ProcessInfo.h"
#include "foundation/TQString.h"
#include "support/TestHome.h"

namespace mirabox::test {

inline std::string temporaryPath(const std::string& name) {
  static int counter = 0;
  return tq::appendPathComponent(tq::ProcessInfo::temporaryDirectory(),
                                 tq::stringWithFormat("oracle-%d-%d-%s", getpid(), ++counter, name.c_str()));
}

inline std::string writeTemporary(const std::string& name, const std::string& contents) {
  std::string path = temporaryPath(name);
  tq::FileManager::writeFileAtomically(path, contents, 0600);
  return path;
}

inline std::string readFileOrEmpty(const std::string& path) {
  std::string contents;
  tq::FileManager::readFile(path, contents);
  return contents;
}

// Runs a shell command line (fixed text from the test, paths quoted by the
// caller) and answers its standard output.
inline RunResult shell(const std::string& command) { return runProgram("/bin/sh", {"-c", command}); }

inline std::string randomBytes(std::mt19937_64& rng, size_t n) {
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

// Text-like data: words, blanks, line ends, some 8-bit bytes and controls.
inline std::string randomText(std::mt19937_64& rng, size_t n) {
  static const char kPieces[] = "abcdefghijklmnopqrstuvwxyzABCDEF0123456789 .,-=>_\t\n";
  std::string s;
  s.reserve(n);
  while (s.size() < n) {
    uint64_t r = rng();
    if (r % 53 == 0)
      s += static_cast<char>(128 + r % 128);
    else if (r % 97 == 0)
      s += "From ";
    else if (r % 89 == 0)
      s += '\r';
    else if (r % 7 == 0)
      s += ' ';
    else
      s += kPieces[(r >> 8) % (sizeof kPieces - 1)];
  }
  s.resize(n);
  return s;
}

}  // namespace mirabox::test
