// "mirabox-cli fetch" run again and again against the private Dovecot, as a
// user keeping mail on the server (the default) or deleting it after
// receipt: every message lands in Active exactly once, whatever the
// protocol; the account's seen-message record forgets what the server no
// longer has, and an IMAP4 mailbox with a new UIDVALIDITY is fetched anew.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "foundation/FileManager.h"
#include "foundation/TQString.h"
#include "peers/DovecotPeer.h"
#include "support/TestHome.h"

namespace {

mirabox::test::RunResult cli(const std::string& home, std::vector<std::string> args) {
  // The program is given this home whichever one the test made last (the
  // environment's own HOME would come first).
  setenv("HOME", home.c_str(), 1);
  std::vector<std::string> all = {"-TimeoutRetries", "500", "-MailDirectory", home + "/spool"};
  all.insert(all.end(), args.begin(), args.end());
  return mirabox::test::runProgram(MIRABOX_CLI, all, {"HOME=" + home});
}

// How often each "Subject: once ..." line is in Active.
std::map<std::string, int> subjectsInActive(const std::string& home) {
  std::string text;
  std::map<std::string, int> out;
  tq::FileManager::readFile(home + "/Mailboxes/Active.mbox/mbox", text);
  for (const auto& line : tq::split(text, '\n'))
    if (tq::hasPrefix(line, "Subject: once ")) ++out[line.substr(9)];
  return out;
}

void deliver(mirabox::test::DovecotPeer& peer, const std::string& tag, int from, int to) {
  std::string why;
  for (int i = from; i <= to; ++i)
    ASSERT_TRUE(peer.deliver(
        "alice", tq::stringWithFormat("From: s@example.org\nSubject: once %s %d\n\nbody %d\n", tag.c_str(), i, i),
        &why))
        << why;
}

// The one record file of the home, and its "seen" lines.
std::string recordFile(const std::string& home) {
  std::string dir = home + "/.AppInfo/Mirabox/SeenMessages";
  auto names = tq::FileManager::directoryContents(dir);
  if (!names || names->size() != 1) return {};
  return dir + "/" + names->front();
}

size_t seenLines(const std::string& path) {
  std::string text;
  if (!tq::FileManager::readFile(path, text)) return 0;
  size_t n = 0;
  for (const auto& line : tq::split(text, '\n'))
    if (tq::hasPrefix(line, "seen ")) ++n;
  return n;
}

std::string addHost(const std::string& home, const std::string& protocol, int port, bool deleteAfterReceipt,
                    bool retrieveAll) {
  // The password command notes each time it is asked.
  std::string asked = home + "/asked";
  std::vector<std::string> args = {"hosts",
                                   "add",
                                   "localhost",
                                   "alice",
                                   protocol,
                                   "--port",
                                   std::to_string(port),
                                   "--security",
                                   "none",
                                   "--password-command",
                                   "sh -c 'echo asked >> " + asked + "; echo wonderland'"};
  if (deleteAfterReceipt) args.push_back("--delete-after-receipt");
  if (retrieveAll) args.push_back("--retrieve-all");
  auto r = cli(home, args);
  EXPECT_EQ(r.status, 0) << r.err;
  return asked;
}

size_t linesOf(const std::string& path) {
  std::string text;
  tq::FileManager::readFile(path, text);
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

TEST(FetchOnce, EveryMessageIsStoredOnceWhetherKeptOrDeletedOnEveryProtocol) {
  MIRABOX_DOVECOT_OR_SKIP(peer);
  struct Case {
    const char* protocol;
    int port;
    bool deleteAfterReceipt;
    bool retrieveAll;
  } cases[] = {
      {"POP3", peer->pop3Port(), false, false},  {"POP3", peer->pop3Port(), false, true},
      {"POP3", peer->pop3Port(), true, false},   {"IMAP4", peer->imapPort(), false, false},
      {"IMAP4", peer->imapPort(), false, true},  {"IMAP4", peer->imapPort(), true, false},
      {"IMAP2", peer->imapPort(), false, false}, {"IMAP2", peer->imapPort(), true, false},
  };
  for (const auto& c : cases) {
    std::string tag = tq::stringWithFormat("%s-%s%s", c.protocol, c.deleteAfterReceipt ? "delete" : "keep",
                                           c.retrieveAll ? "-all" : "");
    SCOPED_TRACE(tag);
    std::string why;
    ASSERT_TRUE(peer->expunge("alice", &why)) << why;
    deliver(*peer, tag, 1, 3);
    std::string home = mirabox::test::TestHome::installFreshHome();
    std::string asked = addHost(home, c.protocol, c.port, c.deleteAfterReceipt, c.retrieveAll);

    // Fetched three times: the messages once; then two new ones arrive and
    // only they come.
    std::vector<std::string> said;
    for (int run = 0; run < 3; ++run) said.push_back(cli(home, {"fetch"}).out);
    deliver(*peer, tag, 4, 5);
    for (int run = 0; run < 2; ++run) {
      auto r = cli(home, {"fetch"});
      EXPECT_EQ(r.status, 0) << r.err;
      said.push_back(r.out);
    }
    EXPECT_EQ(said, (std::vector<std::string>{"3 new messages\n", "0 new messages\n", "0 new messages\n",
                                              "2 new messages\n", "0 new messages\n"}));
    auto subjects = subjectsInActive(home);
    EXPECT_EQ(subjects.size(), 5u);
    for (const auto& [subject, count] : subjects) EXPECT_EQ(count, 1) << subject;
    // One password per run, also when the deletion follows the retrieval.
    EXPECT_EQ(linesOf(asked), 5u);

    std::string record = recordFile(home);
    ASSERT_FALSE(record.empty());
    auto attributes = tq::FileManager::attributes(record, false);
    ASSERT_TRUE(attributes);
    EXPECT_EQ(attributes->mode & 0777, 0600u);
    auto check = cli(home, {"inspect", "toc", "--check", "Active"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;

    // What a client that never fetched would find on the server.
    std::string other = mirabox::test::TestHome::installFreshHome();
    addHost(other, c.protocol, c.port, false, true);
    EXPECT_EQ(cli(other, {"fetch"}).out, c.deleteAfterReceipt ? "0 new messages\n" : "5 new messages\n");
    if (c.deleteAfterReceipt) {
      // Deleted at the server, so forgotten by the record: a new message
      // that looks the same (IMAP2: the same second and size) is new.
      EXPECT_EQ(seenLines(record), 0u);
      deliver(*peer, tag, 6, 6);
      EXPECT_EQ(cli(home, {"fetch"}).out, "1 new message\n");
      EXPECT_EQ(subjectsInActive(home).size(), 6u);
    } else {
      EXPECT_EQ(seenLines(record), 5u);
    }
  }
}

TEST(FetchOnce, TheRecordForgetsWhatTheServerNoLongerHas) {
  MIRABOX_DOVECOT_OR_SKIP(peer);
  for (const char* protocol : {"POP3", "IMAP4"}) {
    SCOPED_TRACE(protocol);
    std::string why;
    ASSERT_TRUE(peer->expunge("alice", &why)) << why;
    deliver(*peer, std::string("forget-") + protocol, 1, 3);
    std::string home = mirabox::test::TestHome::installFreshHome();
    addHost(home, protocol, std::string(protocol) == "POP3" ? peer->pop3Port() : peer->imapPort(), false, false);
    EXPECT_EQ(cli(home, {"fetch"}).out, "3 new messages\n");
    std::string record = recordFile(home);
    EXPECT_EQ(seenLines(record), 3u);
    // Another client removed them; one new message came.
    ASSERT_TRUE(peer->expunge("alice", &why)) << why;
    deliver(*peer, std::string("forget-") + protocol, 4, 4);
    EXPECT_EQ(cli(home, {"fetch"}).out, "1 new message\n");
    EXPECT_EQ(seenLines(record), 1u);
    EXPECT_EQ(subjectsInActive(home).size(), 4u);
  }
}

TEST(FetchOnce, AnImapMailboxWithANewUidValidityIsFetchedAnew) {
  MIRABOX_DOVECOT_OR_SKIP(peer);
  std::string why;
  ASSERT_TRUE(peer->expunge("alice", &why)) << why;
  deliver(*peer, "validity", 1, 2);
  std::string home = mirabox::test::TestHome::installFreshHome();
  addHost(home, "IMAP4", peer->imapPort(), false, false);
  EXPECT_EQ(cli(home, {"fetch"}).out, "2 new messages\n");
  EXPECT_EQ(cli(home, {"fetch"}).out, "0 new messages\n");
  // The UIDs no longer name the same messages: every one counts as new.
  ASSERT_TRUE(peer->changeUidValidity("alice", 4242, &why)) << why;
  EXPECT_EQ(cli(home, {"fetch"}).out, "2 new messages\n");
  EXPECT_EQ(cli(home, {"fetch"}).out, "0 new messages\n");
  EXPECT_EQ(seenLines(recordFile(home)), 2u);
}

TEST(FetchOnce, ARecordThatIsALinkIsNeitherFollowedNorReplaced) {
  MIRABOX_DOVECOT_OR_SKIP(peer);
  std::string why;
  ASSERT_TRUE(peer->expunge("alice", &why)) << why;
  deliver(*peer, "link", 1, 1);
  std::string home = mirabox::test::TestHome::installFreshHome();
  addHost(home, "POP3", peer->pop3Port(), false, false);
  EXPECT_EQ(cli(home, {"fetch"}).out, "1 new message\n");
  std::string record = recordFile(home);
  ASSERT_FALSE(record.empty());
  // The record replaced by a link to a scratch file of the test's own.
  std::string scratch = home + "/scratch";
  ASSERT_TRUE(tq::FileManager::writeFileAtomically(scratch, "not a record\n", 0600));
  ASSERT_EQ(unlink(record.c_str()), 0);
  ASSERT_EQ(symlink(scratch.c_str(), record.c_str()), 0);
  auto r = cli(home, {"fetch"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("symbolic link"), std::string::npos) << r.err;
  std::string text;
  ASSERT_TRUE(tq::FileManager::readFile(scratch, text));
  EXPECT_EQ(text, "not a record\n");
  EXPECT_TRUE(tq::FileManager::attributes(record, false)->isSymbolicLink);
  EXPECT_EQ(subjectsInActive(home).size(), 1u);  // nothing fetched again
}

TEST(FetchOnce, WhatTheServerMarksReadIsLeftUnlessRetrieveAllAndNeverFetchedTwice) {
  MIRABOX_DOVECOT_OR_SKIP(peer);
  std::string why;
  ASSERT_TRUE(peer->expunge("alice", &why)) << why;
  ASSERT_TRUE(peer->deliver("alice", "From: s@example.org\nSubject: once unread\n\nbody\n", &why)) << why;
  ASSERT_TRUE(peer->deliver("alice", "From: s@example.org\nSubject: once read\nStatus: RO\n\nbody\n", &why)) << why;
  for (bool retrieveAll : {false, true}) {
    SCOPED_TRACE(retrieveAll ? "retrieve all" : "new only");
    std::string home = mirabox::test::TestHome::installFreshHome();
    addHost(home, "POP3", peer->pop3Port(), false, retrieveAll);
    EXPECT_EQ(cli(home, {"fetch"}).out, retrieveAll ? "2 new messages\n" : "1 new message\n");
    EXPECT_EQ(cli(home, {"fetch"}).out, "0 new messages\n");
    auto subjects = subjectsInActive(home);
    EXPECT_EQ(subjects.count("once read"), retrieveAll ? 1u : 0u);
    EXPECT_EQ(subjects.count("once unread"), 1u);
  }
}

TEST(FetchOnce, AtATerminalThePasswordIsAskedOnceOnALineOfItsOwn) {
  MIRABOX_DOVECOT_OR_SKIP(peer);
  std::string why;
  // alice's account takes a while (the progress line is drawn meanwhile);
  // bob's has no password anywhere, so it is asked for at the terminal,
  // and his mail is deleted after receipt (a second session must not ask).
  ASSERT_TRUE(peer->expunge("alice", &why)) << why;
  ASSERT_TRUE(peer->expunge("bob", &why)) << why;
  std::vector<std::string> many;
  for (int i = 0; i < 600; ++i)
    many.push_back(
        tq::stringWithFormat("From: s@example.org\nSubject: once many %d\n\n%s\n", i, std::string(4000, 'x').c_str()));
  ASSERT_TRUE(peer->deliverToMaildir("alice", many, &why)) << why;
  ASSERT_TRUE(peer->deliver("bob", "From: s@example.org\nSubject: once for bob\n\nbody\n", &why)) << why;
  std::string home = mirabox::test::TestHome::installFreshHome();
  addHost(home, "POP3", peer->pop3Port(), false, false);
  auto r = cli(home, {"hosts", "add", "localhost", "bob", "POP3", "--port", std::to_string(peer->pop3Port()),
                      "--security", "none", "--delete-after-receipt"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The program on a terminal of its own; the answer is typed when the
  // prompt shows. What the terminal showed comes back on stdout.
  const char* script = R"(
import os, pty, select, sys, time
cli, home, spool = sys.argv[1:4]
pid, fd = pty.fork()
if pid == 0:
    os.execve(cli, [cli, "-TimeoutRetries", "500", "-MailDirectory", spool, "fetch"], dict(os.environ, HOME=home))
shown, answered, deadline = b"", 0, time.time() + 120
while time.time() < deadline:
    ready, _, _ = select.select([fd], [], [], 0.2)
    if not ready:
        continue
    try:
        data = os.read(fd, 65536)
    except OSError:
        break
    if not data:
        break
    shown += data
    if shown.count(b"Password for") > answered:
        answered += 1
        time.sleep(0.5)
        os.write(fd, b"builder\n")
os.waitpid(pid, 0)
sys.stdout.write(shown.decode("utf-8", "replace"))
)";
  auto shown = mirabox::test::runProgram("/usr/bin/python3", {"-c", script, MIRABOX_CLI, home, home + "/spool"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  const std::string prompt = "Password for bob@localhost: ";
  size_t at = shown.out.find(prompt);
  ASSERT_NE(at, std::string::npos) << shown.out;
  EXPECT_EQ(shown.out.find(prompt, at + 1), std::string::npos) << "asked twice:\n" << shown.out;
  // The prompt starts a line (a progress line before it was taken away)
  // and nothing is drawn over it until it is answered.
  std::string before = shown.out.substr(0, at);
  size_t lineStart = before.find_last_of("\r\n");
  EXPECT_TRUE(lineStart == std::string::npos || lineStart + 1 == before.size()) << shown.out;
  size_t answeredAt = shown.out.find('\n', at);
  ASSERT_NE(answeredAt, std::string::npos);
  EXPECT_EQ(shown.out.substr(at, answeredAt - at).find("fetching"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("601 new messages"), std::string::npos) << shown.out;
  EXPECT_EQ(subjectsInActive(home).count("once for bob"), 1u);
}
