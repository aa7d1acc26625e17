/*
 * Builds a throw-away mail server in a fresh directory under /tmp and drives it through child
 * processes. start() calls launch(), which makes the certificate, the user file, the ports and the
 * configuration in that order, spawns dovecot and waits for its greetings; stop() undoes whatever
 * launch() got done. The mailbox methods mostly run doveadm against the same configuration file,
 * while deliverToMaildir() writes into the user's Maildir directly. All child programs go through
 * spawn(), with their output sent to files in the directory, from which the failure reasons are
 * taken.
 */
#include "peers/DovecotPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "foundation/FileManager.h"
#include "foundation/TQString.h"

extern char** environ;

namespace mirabox::test {

namespace {

using Clock = std::chrono::steady_clock;

const char* const kDovecotPaths[] = {"/usr/sbin/dovecot", "/usr/local/sbin/dovecot"};
const char* const kDoveadmPaths[] = {"/usr/bin/doveadm", "/usr/local/bin/doveadm"};

// Gives an empty string when no path is executable; launch() tests for that before it goes on.
std::string firstExisting(const char* const* paths, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (access(paths[i], X_OK) == 0) return paths[i];
  return {};
}

// Four free loopback ports (the kernel's choice; released right before use).
bool choosePorts(int ports[4]) {
  // The four sockets stay bound until every port is known; closing each one at once would let the
  // kernel hand out the same port twice.
  int fds[4];
  for (int i = 0; i < 4; ++i) {
    fds[i] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (fds[i] < 0 || bind(fds[i], reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fds[i], reinterpret_cast<sockaddr*>(&a), &length) != 0) {
      // Index i is included, because its socket may have been opened before bind or getsockname
      // failed.
      for (int j = 0; j <= i; ++j)
        if (fds[j] >= 0) close(fds[j]);
      return false;
    }
    ports[i] = ntohs(a.sin_port);
  }
  for (int fd : fds) close(fd);
  return true;
}

// Connects to the port and reads the first line, within the deadline.
std::string readGreeting(int port, Clock::time_point deadline) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  // Stays empty when the connection is refused and may hold part of a line after a time-out, so
  // launch() tests the prefix of the result and not just whether something came.
  std::string line;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    while (line.find('\n') == std::string::npos) {
      // The time left is worked out anew on each round, so a server that sends its line in small
      // pieces cannot stretch the deadline.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      struct pollfd p = {fd, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
      char buf[512];
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  return line;
}

// Shows just that something accepts on the port. This is enough for the implicit-TLS listeners,
// which send no plain greeting because the client has to open the handshake.
bool canConnect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

bool writeFile(const std::string& path, const std::string& text, mode_t mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // The umask cuts down the mode given to open, and an existing file keeps its old one; this sets
  // the exact mode in both cases.
  fchmod(fd, mode);
  close(fd);
  return done == text.size();
}

std::string readText(const std::string& path) {
  std::string text;
  tq::FileManager::readFile(path, text);
  return text;
}

// The last count lines of text (all of it when it has fewer); an empty
// text is named as such, so that a reason built from logs never ends blank.
std::string lastLines(const std::string& text, size_t count) {
  if (text.empty()) return "(nothing written)";
  size_t pos = text.size();
  // One search more than count, since the first one finds the line feed that ends the text. With
  // "a\nb\nc\n" and count 2 the searches stop at 5, 3 and 1, and the text from 2 on is "b\nc\n".
  // The test for pos > 0 keeps pos - 1 from wrapping round.
  for (size_t i = 0; i <= count && pos != std::string::npos && pos > 0; ++i) pos = text.rfind('\n', pos - 1);
  return pos == std::string::npos ? text : text.substr(pos + 1);
}

// How a child ended, as a reason reads it.
std::string endingOf(int status) {
  if (WIFEXITED(status)) return tq::stringWithFormat("exit status %d", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return tq::stringWithFormat("signal %d", WTERMSIG(status));
  return "an unknown ending";
}

// Starts argv with stdin/stdout/stderr redirected; with dieWithParent the
// child gets SIGTERM when this process ends (so a crashed test leaves no
// server behind).
pid_t spawn(const std::vector<std::string>& argv, const std::string& inputFile, const std::string& outputFile,
            bool dieWithParent) {
  // The pointer array is built before the fork because the child may not allocate memory. The
  // pointers lead into argv, which must stay unchanged until execve has run.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::string input = inputFile.empty() ? "/dev/null" : inputFile;
  // Taken before the fork, so the child can tell whether its parent is still the same process.
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid != 0) return pid;
  // Child: only async-signal-safe calls from here on.
  if (dieWithParent) {
    // On Linux the signal is tied to the thread that forked: when that thread ends, the child gets
    // SIGTERM even if the process lives on.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent ended before prctl took effect, the signal would never come. A changed parent
    // pid shows this, and the child gives up.
    if (getppid() != parent) _exit(127);
  }
  int in = open(input.c_str(), O_RDONLY);
  // Opened for appending, so several programs can share one log and later runs keep what earlier
  // ones wrote.
  int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (in < 0 || out < 0) _exit(127);
  dup2(in, 0);
  dup2(out, 1);
  dup2(out, 2);
  // The child leads a process group of its own, which lets stop() signal its descendants through
  // the negative pid.
  setpgid(0, 0);
  // No search through PATH takes place, so the first argument has to be a full path.
  execve(args[0], args.data(), environ);
  // Reached only when execve failed. _exit skips the exit handlers and stdio buffers that the
  // child copied from the test program.
  _exit(127);
}

// Polls every 5 milliseconds and gives the exit status, or -1 for an end by signal, a waitpid
// error or a time-out. The child has been reaped in every case but the waitpid error, so the pid
// must not be used as a live process afterwards.
int waitWithLimit(pid_t pid, int limitSeconds) {
  auto deadline = Clock::now() + std::chrono::seconds(limitSeconds);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0 && errno != EINTR) return -1;
    if (Clock::now() >= deadline) {
      kill(pid, SIGKILL);
      // SIGKILL cannot be caught, so this wait may block; it collects the child and leaves no
      // zombie.
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

int runPeerProgram(const std::vector<std::string>& argv, const std::string& inputFile, const std::string& outputFile,
                   int limitSeconds) {
  // Checked before the fork, so a missing program gives -1 here instead of the child's 127. An
  // empty path from firstExisting() ends here too.
  if (argv.empty() || access(argv[0].c_str(), X_OK) != 0) return -1;
  pid_t pid = spawn(argv, inputFile, outputFile, true);
  if (pid < 0) return -1;
  return waitWithLimit(pid, limitSeconds);
}

std::unique_ptr<DovecotPeer> DovecotPeer::start(const Options& options, std::string* whyNot) {
  std::unique_ptr<DovecotPeer> peer(new DovecotPeer());
  peer->_options = options;
  // A free port may be taken by someone else between choosing and binding it: try again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (peer->launch(whyNot)) return peer;
    // Ends a half-started server and removes its directory, so the next attempt begins with new
    // files and new ports. The reason left in *whyNot is that of the last attempt.
    peer->stop();
  }
  return nullptr;
}

DovecotPeer* DovecotPeer::shared(std::string* whyNot) {
  // Kept beside the peer because start() runs once per program: after a failure, later callers get
  // the same stored reason without another try.
  static std::string why;
  static std::unique_ptr<DovecotPeer> peer = [] { return start(Options(), &why); }();
  if (!peer) *whyNot = why;
  return peer.get();
}

DovecotPeer::~DovecotPeer() { stop(); }

// May return false at any step and leave a directory or a process behind; the caller has to call
// stop() then, as start() does.
bool DovecotPeer::launch(std::string* whyNot) {
  std::string dovecot = firstExisting(kDovecotPaths, std::size(kDovecotPaths));
  std::string doveadm = firstExisting(kDoveadmPaths, std::size(kDoveadmPaths));
  if (dovecot.empty() || doveadm.empty()) {
    *whyNot = "dovecot is not installed (packages dovecot-imapd, dovecot-pop3d)";
    return false;
  }
  if (access("/usr/bin/openssl", X_OK) != 0) {
    *whyNot = "openssl is not installed";
    return false;
  }
  // Short, so that the unix sockets under base_dir stay within their length limit.
  char pattern[] = "/tmp/mbdv-XXXXXX";
  // mkdtemp fills in the X characters in place and creates the directory with mode 0700, hence the
  // chmod further down.
  if (!mkdtemp(pattern)) {
    *whyNot = std::string("cannot make a directory: ") + strerror(errno);
    return false;
  }
  // Stored before anything else can fail, since stop() removes just the directory named here.
  _directory = pattern;
  // Dovecot's unprivileged processes must reach the files below.
  chmod(_directory.c_str(), 0755);

  // Root runs the mail processes as nobody (uid 65534); anyone else as themselves.
  bool root = geteuid() == 0;
  uid_t mailUid = root ? 65534 : getuid();
  gid_t mailGid = root ? 65534 : getgid();
  // Used further down for Dovecot's internal users; it stays empty for root, where Dovecot's own
  // defaults apply.
  std::string selfName;
  if (!root) {
    struct passwd* pw = getpwuid(getuid());
    selfName = pw ? pw->pw_name : "";
  }
  std::string out = _directory + "/programs.log";
  _certificate = _directory + "/cert.pem";
  std::string key = _directory + "/key.pem";
  // The option -nodes leaves the key without a passphrase, so Dovecot can load it unattended. The
  // names come from the options, so a test can ask for a certificate that does not match its host.
  int rc = runPeerProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                           "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", _certificate, "-days", "2",
                           "-subj", "/CN=Mirabox test server", "-addext", "subjectAltName=" + _options.subjectAltName},
                          "", out);
  if (rc != 0) {
    *whyNot = "openssl could not make the certificate: " + lastLines(readText(out), 5);
    return false;
  }
  chmod(key.c_str(), 0644);  // a throw-away key; Dovecot's config reader reads it as root anyway
  std::string fingerprintFile = _directory + "/fingerprint.txt";
  runPeerProgram({"/usr/bin/openssl", "x509", "-in", _certificate, "-noout", "-fingerprint", "-sha256"}, "",
                 fingerprintFile);
  std::string fp = readText(fingerprintFile);
  // openssl prints a label, an equals sign and the value, as in "sha256 Fingerprint=AB:CD:...".
  // What follows the sign is kept without its line end; without a sign the fingerprint is empty.
  size_t eq = fp.find('=');
  _fingerprint = eq == std::string::npos ? "" : std::string(tq::trimmed(fp.substr(eq + 1)));

  std::string passwd;
  mkdir((_directory + "/home").c_str(), 0755);
  for (const auto& u : _options.users) {
    std::string home = _directory + "/home/" + u.name;
    mkdir(home.c_str(), 0700);
    // Only root has to succeed here: the home has mode 0700 and would shut out uid 65534 if it
    // stayed with root. For anyone else the directory already has the right owner.
    if (chown(home.c_str(), mailUid, mailGid) != 0 && root) {
      *whyNot = "cannot hand the mail directory to uid 65534";
      return false;
    }
    // The fields are name, password, uid, gid, an unused one, home, another unused one and extras.
    // Run as root, alice gets "alice:{PLAIN}wonderland:65534:65534::" followed by her home and
    // "::nodelay=yes". A colon or line feed in a name or password would shift the fields.
    passwd += tq::stringWithFormat("%s:{PLAIN}%s:%u:%u::%s::nodelay=yes\n", u.name.c_str(), u.password.c_str(),
                                   static_cast<unsigned>(mailUid), static_cast<unsigned>(mailGid), home.c_str());
  }
  writeFile(_directory + "/passwd", passwd, 0644);
  mkdir((_directory + "/run").c_str(), 0755);
  mkdir((_directory + "/state").c_str(), 0755);

  // Chosen as late as possible, because the ports are free for anyone from here until Dovecot
  // binds them. The order is POP3, POP3S, IMAP, IMAPS, as the port accessors in the header expect.
  if (!choosePorts(_ports)) {
    *whyNot = "no free loopback ports";
    return false;
  }
  // Together with the pid this gives each launch its own instance_name, also across retries and
  // test programs that run side by side.
  static std::atomic<int> counter{0};
  std::string d = _directory;
  // The arguments must follow the order of the placeholders. A doubled percent sign reaches
  // Dovecot as a single one, so "%%u" becomes its own variable "%u", and "<" before a path makes
  // it read the value from that file. Mode 0 on anvil-auth-penalty turns off the growing delay
  // after failed logins.
  std::string config = tq::stringWithFormat(
      "base_dir = %s/run\n"
      "state_dir = %s/state\n"
      "instance_name = mirabox-test-%d-%d\n"
      "log_path = %s/dovecot.log\n"
      "protocols = pop3 imap\n"
      "listen = 127.0.0.1\n"
      "ssl = yes\n"
      "ssl_cert = <%s\n"
      "ssl_key = <%s\n"
      "ssl_min_protocol = TLSv1.2\n"
      "disable_plaintext_auth = no\n"
      "auth_mechanisms = plain login apop\n"
      "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%%u %s/passwd\n}\n"
      "userdb {\n  driver = passwd-file\n  args = username_format=%%u %s/passwd\n}\n"
      "mail_location = maildir:~/Maildir\n"
      "first_valid_uid = 1\n"
      "pop3_uidl_format = %%08Xu%%08Xv\n"
      "service pop3-login {\n  inet_listener pop3 {\n    port = %d\n  }\n"
      "  inet_listener pop3s {\n    port = %d\n    ssl = yes\n  }\n}\n"
      "service imap-login {\n  inet_listener imap {\n    port = %d\n  }\n"
      "  inet_listener imaps {\n    port = %d\n    ssl = yes\n  }\n}\n"
      "service anvil {\n  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n}\n",
      d.c_str(), d.c_str(), static_cast<int>(getpid()), counter++, d.c_str(), _certificate.c_str(), key.c_str(),
      d.c_str(), d.c_str(), _ports[0], _ports[1], _ports[2], _ports[3]);
  // Without root, Dovecot cannot switch to its usual internal accounts, so both are set to the
  // user who runs the tests.
  if (!root)
    config += tq::stringWithFormat("default_internal_user = %s\ndefault_login_user = %s\n", selfName.c_str(),
                                   selfName.c_str());
  _config = _directory + "/dovecot.conf";
  writeFile(_config, config, 0644);

  // The option -F keeps Dovecot in the foreground. If it went into the background, the spawned
  // process would exit at once and _pid would no longer name the server.
  _pid = spawn({dovecot, "-F", "-c", _config}, "", _directory + "/dovecot.out", true);
  if (_pid < 0) {
    *whyNot = std::string("cannot start dovecot: ") + strerror(errno);
    return false;
  }
  auto deadline = Clock::now() + std::chrono::seconds(20);
  bool pop3 = false, imap = false;
  while (Clock::now() < deadline && !(pop3 && imap)) {
    int status = 0;
    if (waitpid(_pid, &status, WNOHANG) == _pid) {
      // waitpid has just reaped the process, so stop() must not signal this pid, which the system
      // may give to another process.
      _pid = -1;
      *whyNot = "dovecot exited at start (" + endingOf(status) +
                "); its output: " + lastLines(readText(_directory + "/dovecot.out"), 5) +
                "; its log: " + lastLines(readText(_directory + "/dovecot.log"), 5);
      return false;
    }
    // A port that has greeted is not asked again. A refused connection comes back at once with
    // empty text, which is why the loop sleeps before the next round.
    if (!pop3) pop3 = tq::hasPrefix(readGreeting(_ports[0], Clock::now() + std::chrono::seconds(2)), "+OK");
    if (!imap) imap = tq::hasPrefix(readGreeting(_ports[2], Clock::now() + std::chrono::seconds(2)), "* OK");
    if (!(pop3 && imap)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The TLS ports are tried after both plain greetings have come, and for a connection only.
  if (!(pop3 && imap) || !canConnect(_ports[1]) || !canConnect(_ports[3])) {
    *whyNot =
        tq::stringWithFormat("dovecot did not greet on its ports (POP3 %s, IMAP %s, POP3S %s, IMAPS %s); its log: ",
                             pop3 ? "greeted" : "silent", imap ? "greeted" : "silent",
                             canConnect(_ports[1]) ? "open" : "closed", canConnect(_ports[3]) ? "open" : "closed") +
        lastLines(readText(_directory + "/dovecot.log"), 5) +
        "; its output: " + lastLines(readText(_directory + "/dovecot.out"), 5);
    return false;
  }
  return true;
}

// May be called repeatedly: the pid and the directory are reset once dealt with. The server is
// ended before its directory goes, so it does not write into a tree that is being removed.
void DovecotPeer::stop() {
  if (_pid > 0) {
    kill(_pid, SIGTERM);
    // By this point waitWithLimit() has killed the main process if it was too slow; the negative
    // pid then reaches what is left of its process group.
    if (waitWithLimit(_pid, 10) == -1) kill(-_pid, SIGKILL);
    _pid = -1;
  }
  if (!_directory.empty()) {
    tq::FileManager::removeFile(_directory);
    _directory.clear();
  }
}

// Hands the message to doveadm save as its standard input, through a file whose counter keeps
// simultaneous calls apart. The file is deleted whether or not the save worked.
bool DovecotPeer::deliver(const std::string& user, const std::string& message, std::string* error) {
  static std::atomic<int> counter{0};
  std::string file = tq::stringWithFormat("%s/message-%d.eml", _directory.c_str(), counter++);
  std::string out = _directory + "/doveadm.log";
  if (!writeFile(file, message, 0644)) {
    *error = "cannot write " + file;
    return false;
  }
  std::string doveadm = firstExisting(kDoveadmPaths, std::size(kDoveadmPaths));
  int rc = runPeerProgram({doveadm, "-c", _config, "save", "-u", user, "-m", "INBOX"}, file, out);
  unlink(file.c_str());
  if (rc != 0) {
    *error = "doveadm save failed: " + lastLines(readText(out), 3);
    return false;
  }
  return true;
}

bool DovecotPeer::emptyEveryMailbox(std::string* error) {
  std::string out = _directory + "/doveadm.log";
  std::string doveadm = firstExisting(kDoveadmPaths, std::size(kDoveadmPaths));
  // No shell is involved, so the asterisk reaches doveadm as it stands and matches every mailbox;
  // -A goes through all users of the userdb.
  int rc = runPeerProgram({doveadm, "-c", _config, "expunge", "-A", "mailbox", "*", "all"}, "", out);
  if (rc != 0) {
    *error = "doveadm expunge -A failed: " + lastLines(readText(out), 3);
    return false;
  }
  return true;
}

bool DovecotPeer::expunge(const std::string& user, std::string* error) {
  std::string out = _directory + "/doveadm.log";
  std::string doveadm = firstExisting(kDoveadmPaths, std::size(kDoveadmPaths));
  int rc = runPeerProgram({doveadm, "-c", _config, "expunge", "-u", user, "mailbox", "INBOX", "all"}, "", out);
  if (rc != 0) {
    *error = "doveadm expunge failed: " + lastLines(readText(out), 3);
    return false;
  }
  return true;
}

bool DovecotPeer::deliverToMaildir(const std::string& user, const std::vector<std::string>& messages,
                                   std::string* error) {
  static std::atomic<int> counter{0};
  std::string maildir = _directory + "/home/" + user + "/Maildir";
  // The owner of the home is read back here, so the new files get the same uid and gid that
  // launch() chose.
  struct stat home {};
  if (stat((_directory + "/home/" + user).c_str(), &home) != 0) {
    *error = "no home for " + user;
    return false;
  }
  // The empty entry comes first, because the Maildir itself must exist before its subdirectories.
  // Directories that already exist are accepted, so later calls can add more mail.
  for (const char* sub : {"", "/new", "/cur", "/tmp"}) {
    std::string dir = maildir + sub;
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = "cannot make " + dir;
      return false;
    }
    if (chown(dir.c_str(), home.st_uid, home.st_gid) != 0 && geteuid() == 0) {
      *error = "cannot hand over " + dir;
      return false;
    }
  }
  for (const auto& message : messages) {
    // The counter is shared by all users and instances, so names do not repeat within one program.
    // With n = 2 and pid 4321 the name is "1700000002.M2P4321.peer".
    int n = counter++;
    // Made in tmp/ and moved into new/, so Dovecot never sees half a file.
    std::string name = tq::stringWithFormat("%d.M%dP%d.peer", 1700000000 + n, n, static_cast<int>(getpid()));
    std::string temp = maildir + "/tmp/" + name;
    // The owner is changed before the rename: with mode 0600, a file still owned by root could not
    // be read by the mail process once it appears in new/. After a failure the messages already
    // moved stay delivered.
    if (!writeFile(temp, message, 0600) || (chown(temp.c_str(), home.st_uid, home.st_gid) != 0 && geteuid() == 0) ||
        rename(temp.c_str(), (maildir + "/new/" + name).c_str()) != 0) {
      *error = "cannot deliver " + name;
      return false;
    }
  }
  return true;
}

bool DovecotPeer::changeUidValidity(const std::string& user, uint32_t validity, std::string* error) {
  std::string out = _directory + "/doveadm.log";
  std::string doveadm = firstExisting(kDoveadmPaths, std::size(kDoveadmPaths));
  int rc = runPeerProgram(
      {doveadm, "-c", _config, "mailbox", "update", "-u", user, "--uid-validity", std::to_string(validity), "INBOX"},
      "", out);
  if (rc != 0) {
    *error = "doveadm mailbox update failed: " + lastLines(readText(out), 3);
    return false;
  }
  return true;
}

bool DovecotPeer::doveadm(const std::vector<std::string>& args, std::string* output) {
  static std::atomic<int> counter{0};
  // Each call has its own file, since spawn() appends and a shared one would mix in the output of
  // other calls. It takes both standard output and standard error.
  std::string out = _directory + "/doveadm-" + std::to_string(counter++) + ".out";
  std::vector<std::string> argv{firstExisting(kDoveadmPaths, std::size(kDoveadmPaths)), "-c", _config};
  // The caller's arguments follow -c and the configuration path, so the first of them is the
  // doveadm command.
  argv.insert(argv.end(), args.begin(), args.end());
  int rc = runPeerProgram(argv, "", out);
  if (output) *output = readText(out);
  unlink(out.c_str());
  return rc == 0;
}

std::string DovecotPeer::log() const { return readText(_directory + "/dovecot.log"); }

}  // namespace mirabox::test
