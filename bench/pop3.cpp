// The POP3 and IMAP4 retrieval benchmark driver, for bench/run to time
// Mirabox's retrieval beside fetchmail's, mpop's and mbsync's from the same
// private Dovecot:
//   bench_pop3 serve COUNT SEED PORTFILE   starts a Dovecot on loopback whose
//       user alice (password wonderland) has COUNT messages made from SEED
//       in INBOX and one message of about 1 MB in the folder "Big", writes
//       "POP3PORT POP3SPORT CERTFILE IMAPPORT IMAPSPORT CONFIG" to PORTFILE
//       (CONFIG: the server's configuration, for doveadm -c) and serves
//       until it gets SIGTERM or SIGINT
//   bench_pop3 fetch HOST PORT DEST [tls|plain] [POP3|IMAP4]  retrieves
//       every message (keeping them on the server) from HOST:PORT into the
//       new mbox DEST, in plain text or by implicit TLS (the CA file named
//       by $MIRABOX_CA), by POP3 unless IMAP4 is named; prints the number of
//       messages
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/ErrorHandler.h"
#include "foundation/ProcessInfo.h"
#include "foundation/TQString.h"
#include "net/NetBuiltins.h"
#include "peers/DovecotPeer.h"
#include "retrieval/HostObject.h"
#include "retrieval/ProtocolTranslator.h"
#include "retrieval/RetrievalBuiltins.h"
#include "store/StoreBuiltins.h"

namespace {

[[noreturn]] void die(const std::string& what) {
  fprintf(stderr, "bench_pop3: %s\n", what.c_str());
  exit(1);
}

const char* const kWords[] = {"mail",  "server", "message", "the",   "of",     "and",   "retrieval", "line",
                              "quick", "brown",  "fox",     "jumps", "over",   "lazy",  "dog",       "spool",
                              "box",   "header", "body",    "From",  "dot",    "kilo",  "byte",      "test",
                              "to",    "a",      "in",      "is",    "client", "reply", "thread",    "window"};

// One message of a few kilobytes, with the lines that need care on the
// way: dot lines, lines that begin with "From ", long and empty lines.
std::string makeMessage(std::mt19937_64& rng, int number) {
  std::string m = tq::stringWithFormat(
      "Return-Path: <sender%d@example.org>\nFrom: Sender %d <sender%d@example.org>\nTo: alice@localhost\n"
      "Subject: Benchmark message %d\nDate: Tue, %d Jan 2024 %02d:%02d:00 +0000\nMessage-ID: <%d.bench@example.org>\n"
      "MIME-Version: 1.0\nContent-Type: text/plain; charset=us-ascii\n\n",
      number % 97, number % 97, number % 97, number, 1 + number % 28, number % 24, number % 60, number);
  int lines = 20 + static_cast<int>(rng() % 180);  // about 1.5 to 14 KB
  for (int i = 0; i < lines; ++i) {
    unsigned kind = rng() % 40;
    if (kind == 0) {
      m += "From the desk of the sender\n";
      continue;
    }
    if (kind == 1) {
      m += ".\n";
      continue;
    }
    if (kind == 2) {
      m += "\n";
      continue;
    }
    std::string line = kind == 3 ? "." : "";
    size_t width = kind == 4 ? 300 : 72;
    while (line.size() < width) {
      line += kWords[rng() % (sizeof kWords / sizeof kWords[0])];
      line += ' ';
    }
    line.back() = '\n';
    m += line;
  }
  return m;
}

bool writeFile(const std::string& path, const std::string& text, uid_t uid, gid_t gid) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (fchown(fd, uid, gid) != 0 && geteuid() == 0) ok = false;
  return close(fd) == 0 && ok;
}

// One message of about a megabyte: a text body of 72-column lines.
std::string makeBigMessage(std::mt19937_64& rng) {
  std::string m =
      "From: Sender <sender@example.org>\nTo: alice@localhost\nSubject: A big message\n"
      "Date: Wed, 3 Jan 2024 10:00:00 +0000\nMessage-ID: <big.bench@example.org>\nMIME-Version: 1.0\n"
      "Content-Type: text/plain; charset=us-ascii\n\n";
  while (m.size() < 1000000) {
    std::string line;
    while (line.size() < 72) {
      line += kWords[rng() % (sizeof kWords / sizeof kWords[0])];
      line += ' ';
    }
    line.back() = '\n';
    m += line;
  }
  return m;
}

// The name Dovecot's own delivery gives a message in a Maildir: unique
// part, then its size (S=) and its size with CR LF line ends (W=), which
// the server reads instead of opening the file.
std::string maildirName(int unique, const std::string& text) {
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  return tq::stringWithFormat("%d.M%dP1.bench,S=%zu,W=%zu", 1700000000 + unique, unique, text.size(),
                              text.size() + lines);
}

volatile sig_atomic_t s_stop = 0;
void stopServing(int) { s_stop = 1; }

int serve(int count, unsigned seed, const std::string& portFile) {
  std::string whyNot;
  auto peer = mirabox::test::DovecotPeer::start({}, &whyNot);
  if (!peer) die("Dovecot cannot run here: " + whyNot);
  // Straight into the Maildir, as a delivery agent would put it there.
  std::string home = peer->directory() + "/home/alice";
  struct stat st {};
  if (stat(home.c_str(), &st) != 0) die("no home for alice");
  std::string maildir = home + "/Maildir";
  for (const std::string& folder : {maildir, maildir + "/.Big"})
    for (const char* sub : {"", "/new", "/cur", "/tmp"}) {
      std::string dir = folder + sub;
      if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) die("cannot make " + dir);
      if (chown(dir.c_str(), st.st_uid, st.st_gid) != 0 && geteuid() == 0) die("cannot hand over " + dir);
    }
  std::mt19937_64 rng(seed);
  for (int i = 1; i <= count; ++i) {
    std::string text = makeMessage(rng, i);
    std::string name = maildir + "/new/" + maildirName(i, text);
    if (!writeFile(name, text, st.st_uid, st.st_gid)) die("cannot write " + name);
  }
  std::string big = makeBigMessage(rng);
  if (!writeFile(maildir + "/.Big/new/" + maildirName(count + 1, big), big, st.st_uid, st.st_gid))
    die("cannot write the big message");
  std::string ports =
      tq::stringWithFormat("%d %d %s %d %d %s\n", peer->pop3Port(), peer->pop3sPort(), peer->certificateFile().c_str(),
                           peer->imapPort(), peer->imapsPort(), peer->configFile().c_str());
  std::string temp = portFile + ".part";
  FILE* f = fopen(temp.c_str(), "w");
  if (!f || fputs(ports.c_str(), f) < 0 || fclose(f) != 0 || rename(temp.c_str(), portFile.c_str()) != 0)
    die("cannot write " + portFile);
  while (!s_stop) pause();
  return 0;  // the peer stops Dovecot as it goes
}

int fetch(const std::string& name, int port, const std::string& destination, bool tls, const std::string& protocol) {
  unlink(destination.c_str());
  auto host = std::make_shared<mirabox::HostObject>();
  host->setHost(name);
  host->setUsername("alice");
  host->setPassword("wonderland");
  host->setProtocol(protocol);
  host->setSecurity(tls ? mirabox::HostObject::Security::TLS : mirabox::HostObject::Security::None);
  if (tls && getenv("MIRABOX_CA")) host->setCAFile(getenv("MIRABOX_CA"));
  host->setConfiguredPort(port);
  host->setRetrieveAll(true);
  auto translator = mirabox::ProtocolTranslator::translatorForHost(host);
  translator->setSpoolFile(destination);
  int count = translator->retrieveMailFrom(host);
  printf("%d\n", count);
  return count > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  tq::ProcessInfo::setProcessName("Mirabox");
  tq::NetBuiltins::registerBuiltins();
  mirabox::StoreBuiltins::registerBuiltins();
  mirabox::RetrievalBuiltins::registerBuiltins();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "serve") {
    signal(SIGTERM, stopServing);
    signal(SIGINT, stopServing);
    return serve(atoi(args[1].c_str()), static_cast<unsigned>(strtoul(args[2].c_str(), nullptr, 10)), args[3]);
  }
  if (args.size() >= 4 && args.size() <= 6 && args[0] == "fetch") {
    bool tls = args.size() >= 5 && args[4] == "tls";
    std::string protocol = args.size() == 6 ? args[5] : "POP3";
    if ((args.size() < 5 || args[4] == "tls" || args[4] == "plain") && (protocol == "POP3" || protocol == "IMAP4"))
      return fetch(args[1], atoi(args[2].c_str()), args[3], tls, protocol);
  }
  fprintf(stderr, "usage: bench_pop3 serve COUNT SEED PORTFILE | fetch HOST PORT DEST [tls|plain] [POP3|IMAP4]\n");
  return 2;
}
