/*
 * Runs a Python SMTP sink as a child process for tests and reads back the messages it stored.
 * start() checks that the needed programs are there, makes a temporary directory with a fresh
 * certificate, spawns the script and waits until it prints its ports. That directory ties the
 * parts together: the sink is told to write its mail below it, received() reads numbered files
 * from there, and the destructor removes it once the child has ended. When start() gives up it
 * returns null, and the destructor of the half-built object clears away what was made so far.
 */
#include "peers/SmtpPeer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "foundation/FileManager.h"
#include "foundation/PlistSerialization.h"
#include "foundation/TQString.h"
#include "peers/DovecotPeer.h"

extern char** environ;

namespace mirabox::test {

namespace {
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The sink writes its envelope as one line of JSON with strings, a list of
// strings, null and booleans: small enough to read by hand.
std::string jsonString(const std::string& json, const std::string& key) {
  // The key is matched with its quotes and colon, so it cannot match the tail of a longer name.
  // The 3 below counts those characters: for helo found at 0 the value is looked for from 7.
  size_t k = json.find("\"" + key + "\":");
  if (k == std::string::npos) return "";
  size_t q = json.find_first_not_of(' ', k + key.size() + 3);
  // A null or boolean value gives the same empty string as a missing key, so a null login reads as
  // no login.
  if (q == std::string::npos || json[q] != '"') return "";
  std::string out;
  for (size_t i = q + 1; i < json.size() && json[i] != '"'; ++i) {
    if (json[i] == '\\' && i + 1 < json.size()) ++i;
    out += json[i];
  }
  return out;
}

// Takes the text between the brackets, splits it at commas and strips one quote from each end:
// ["a@x", "b@y"] gives a@x and b@y. It relies on values without commas, closing brackets or
// escapes.
std::vector<std::string> jsonStrings(const std::string& json, const std::string& key) {
  std::vector<std::string> out;
  size_t k = json.find("\"" + key + "\":");
  if (k == std::string::npos) return out;
  size_t open = json.find('[', k), close = json.find(']', k);
  if (open == std::string::npos || close == std::string::npos) return out;
  std::string inside = json.substr(open + 1, close - open - 1);
  for (auto& piece : tq::split(inside, ',')) {
    std::string t(tq::trimmed(piece));
    // An empty list leaves at most an empty piece, which the size test drops; it also keeps size()
    // - 2 from wrapping round.
    if (t.size() >= 2) out.push_back(t.substr(1, t.size() - 2));
  }
  return out;
}
}  // namespace

std::unique_ptr<SmtpPeer> SmtpPeer::start(const Options& options, std::string* whyNot) {
  std::string script = std::string(MIRABOX_SOURCE_DIR) + "/tests/peers/smtp_sink.py";
  if (access("/usr/bin/python3", X_OK) != 0) {
    *whyNot = "/usr/bin/python3 is not installed";
    return nullptr;
  }
  // A trial import finds the missing package here, where the reason can be named.
  if (runPeerProgram({"/usr/bin/python3", "-c", "import aiosmtpd"}, "", "/dev/null", 30) != 0) {
    *whyNot = "the Python package aiosmtpd (python3-aiosmtpd) is not installed";
    return nullptr;
  }
  std::unique_ptr<SmtpPeer> peer(new SmtpPeer());
  // mkdtemp writes the chosen name into this buffer, so it must be a writable array.
  char pattern[] = "/tmp/mirabox-smtp-XXXXXX";
  if (!mkdtemp(pattern)) {
    *whyNot = "no temporary directory";
    return nullptr;
  }
  peer->_directory = pattern;
  peer->_certificate = peer->_directory + "/cert.pem";
  std::string key = peer->_directory + "/key.pem";
  if (runPeerProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                      "-nodes", "-keyout", key, "-out", peer->_certificate, "-days", "2", "-subj", "/CN=localhost",
                      "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"},
                     "", peer->_directory + "/openssl.log") != 0) {
    *whyNot = "openssl could not make a certificate";
    return nullptr;
  }
  std::vector<std::string> args = {"/usr/bin/python3", script, "--out", peer->_directory + "/mail", "--cert",
                                    peer->_certificate, "--key", key};
  if (!options.user.empty()) args.insert(args.end(), {"--user", options.user, "--password", options.password});
  for (const auto& r : options.refuseRecipients) args.insert(args.end(), {"--refuse-rcpt", r});
  if (!options.refuseData.empty()) args.insert(args.end(), {"--refuse-data", options.refuseData});
  if (options.stallData > 0) args.insert(args.end(), {"--stall-data", tq::stringWithFormat("%g", options.stallData)});
  if (options.refuseEhlo) args.push_back("--refuse-ehlo");

  int out[2];
  if (pipe(out) != 0) return nullptr;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string errLog = peer->_directory + "/sink.log";
  posix_spawn_file_actions_addopen(&actions, 2, errLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  // argv points into the strings of args, so args must stay unchanged until posix_spawn has
  // returned.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = posix_spawn(&peer->_pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its write end; otherwise read() would never see end of file when the
  // child dies, and the loop below would wait out its 30 seconds.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    *whyNot = "python3 could not be started";
    return nullptr;
  }
  // The sink prints its ports as one JSON line once it listens.
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    struct pollfd p = {out[0], POLLIN, 0};
    // The wait is cut into steps of 200 ms so that the deadline is looked at again even if the
    // sink stays silent.
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[256];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  size_t plain = line.find("\"plain\": "), implicit = line.find("\"implicit\": ");
  if (plain == std::string::npos) {
    *whyNot = "the sink did not start: " + readText(errLog);
    return nullptr;
  }
  // The 9 is the length of "plain": with its quotes, colon and space, and the 12 below is that of
  // "implicit": so atoi starts at the first digit.
  peer->_plain = std::atoi(line.c_str() + plain + 9);
  if (implicit != std::string::npos) peer->_implicit = std::atoi(line.c_str() + implicit + 12);
  return peer;
}

SmtpPeer::~SmtpPeer() {
  if (_pid > 0) {
    kill(_pid, SIGTERM);
    int status;
    // Waiting reaps the child and makes sure it has ended before its directory is removed.
    waitpid(_pid, &status, 0);
  }
  if (!_directory.empty()) tq::FileManager::removeFile(_directory);
}

std::vector<SmtpReceived> SmtpPeer::received() const {
  std::vector<SmtpReceived> all;
  // Messages are numbered from 1, and the first number without a .json file ends the list.
  for (int n = 1;; ++n) {
    std::string base = _directory + "/mail/" + std::to_string(n);
    if (!tq::FileManager::fileExists(base + ".json")) break;
    std::string json = readText(base + ".json");
    SmtpReceived r;
    r.message = readText(base + ".eml");
    r.mailFrom = jsonString(json, "mail_from");
    r.rcptTos = jsonStrings(json, "rcpt_tos");
    r.helo = jsonString(json, "helo");
    r.login = jsonString(json, "login");
    r.tls = json.find("\"tls\": true") != std::string::npos;
    all.push_back(std::move(r));
  }
  return all;
}

}  // namespace mirabox::test
