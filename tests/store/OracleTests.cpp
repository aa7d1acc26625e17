// Outside readers and writers of mbox files: Postfix's local delivery (a
// fixture in its exact format), Python's mailbox module (/usr/bin/python3)
// and mutt (-R, driven through script(1) with a pipe of every message)
// find the same messages as we do, in files they wrote and in files we
// wrote, before and after a compaction.
#include <gtest/gtest.h>

#include "foundation/TQString.h"
#include "message/Message.h"
#include "store/BerkleyMessageRepository.h"
#include "store/CachedBerkleyMessageRepository.h"
#include "store/StoreTestSupport.h"

namespace mirabox {
namespace {

using test::readFile;
using test::runProgram;
using test::writeFile;

struct Seen {
  uint64_t start = 0, stop = 0;
  std::string subject;
  std::string body;
};

// Python's view: start and stop of each message as its mbox class finds
// them, the raw Subject and the bytes after the header.
const char* kPythonReader = R"(
import mailbox, sys
mb = mailbox.mbox(sys.argv[1], create=False)
mb._lookup()
out = sys.stdout.buffer
for key in sorted(mb._toc):
    start, stop = mb._toc[key]
    raw = mb.get_bytes(key)
    head, sep, body = raw.partition(b'\n\n')
    subject = b''
    for line in head.split(b'\n'):
        if line.lower().startswith(b'subject:'):
            subject = line[8:].strip()
            break
    out.write(b'%d %d %d %d\n' % (start, stop, len(subject), len(body)))
    out.write(subject + b'\n' + body + b'\n')
)";

std::vector<Seen> readWithPython(const std::string& path) {
  auto r = runProgram("/usr/bin/python3", {"-c", kPythonReader, path});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<Seen> seen;
  size_t pos = 0;
  while (pos < r.out.size()) {
    size_t nl = r.out.find('\n', pos);
    auto f = tq::split(r.out.substr(pos, nl - pos), ' ');
    if (f.size() != 4) break;
    Seen s;
    s.start = std::stoull(f[0]);
    s.stop = std::stoull(f[1]);
    size_t subjectLength = std::stoull(f[2]), bodyLength = std::stoull(f[3]);
    pos = nl + 1;
    s.subject = r.out.substr(pos, subjectLength);
    pos += subjectLength + 1;
    s.body = r.out.substr(pos, bodyLength);
    pos += bodyLength + 1;
    seen.push_back(std::move(s));
  }
  return seen;
}

bool haveMutt() { return ::access("/usr/bin/mutt", X_OK) == 0 && ::access("/usr/bin/script", X_OK) == 0; }

// mutt -R opens the file and pipes every message, one at a time, to a
// script that keeps each in its own numbered file.
std::vector<std::string> readWithMutt(const std::string& path) {
  std::string work = test::freshDirectory("mutt");
  std::string out = work + "/pipes";
  tq::FileManager::createDirectoryWithPath(out);
  tq::FileManager::createDirectoryWithPath(work + "/Mail");  // else mutt first asks to create it
  writeFile(work + "/keep.sh", "#!/bin/sh\nn=$(ls '" + out + "' | wc -l)\ncat > '" + out + "'/$(printf %05d \"$n\")\n",
            0700);
  std::string command = "mutt -n -F /dev/null -R -f '" + path +
                        "' -e 'set quit=yes wait_key=no sort=mailbox-order pipe_split=yes pipe_decode=no' -e 'push \"<tag-pattern>~A<enter>"
                        "<tag-prefix><pipe-message>" + work + "/keep.sh<enter><quit>\"'";
  auto r = runProgram("/usr/bin/timeout", {"30", "/usr/bin/script", "-qec", command, "/dev/null"},
                      {"TERM=xterm", "HOME=" + work, "MAIL=/dev/null"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> messages;
  for (const auto& name : tq::FileManager::directoryContents(out).value_or(std::vector<std::string>{}))
    messages.push_back(readFile(out + "/" + name));
  return messages;
}

// mutt copies every message of a mailbox into a new one, in its own form.
void copyWithMutt(const std::string& from, const std::string& to) {
  std::string work = test::freshDirectory("mutt-copy");
  tq::FileManager::createDirectoryWithPath(work + "/Mail");
  std::string command = "mutt -n -F /dev/null -f '" + from +
                        "' -e 'set quit=yes wait_key=no sort=mailbox-order confirmcreate=no confirmappend=no mbox_type=mbox move=no' "
                        "-e 'push \"<tag-pattern>~A<enter><tag-prefix><copy-message>" + to + "<enter><quit>\"'";
  auto r = runProgram("/usr/bin/timeout", {"30", "/usr/bin/script", "-qec", command, "/dev/null"},
                      {"TERM=xterm", "HOME=" + work, "MAIL=/dev/null"});
  EXPECT_EQ(r.status, 0) << r.err;
}

// Our messages must be the outside reader's: the same starts, and the
// same bytes up to the next message but for the empty line that both
// outside readers take as the gap between messages.
void expectSameMessages(const std::string& path, const std::string& who) {
  auto repo = BerkleyMessageRepository::repositoryWithPath(path);
  auto offsets = repo->messageOffsets();
  std::string text = readFile(path);
  auto python = readWithPython(path);
  ASSERT_EQ(python.size(), repo->numberOfMessages()) << who;
  for (size_t i = 0; i < python.size(); ++i) {
    EXPECT_EQ(python[i].start, offsets[i]) << who << " message " << i;
    EXPECT_TRUE(python[i].stop == offsets[i + 1] || python[i].stop + 1 == offsets[i + 1]) << who << " message " << i;
    auto subject = repo->headerAtIndex(i)->subject();
    EXPECT_EQ(python[i].subject, std::string(tq::trimmed(subject.value_or("")))) << who << " message " << i;
  }
  if (!haveMutt()) return;
  auto mutt = readWithMutt(path);
  ASSERT_EQ(mutt.size(), repo->numberOfMessages()) << who;
  for (size_t i = 0; i < mutt.size(); ++i) {
    std::string ours = text.substr(offsets[i], offsets[i + 1] - offsets[i]);
    EXPECT_TRUE(ours == mutt[i] || ours == mutt[i] + "\n") << who << " message " << i;
  }
}

TEST(OracleTest, PostfixLocalDeliveryIsReadAsTheOthersReadIt) {
  std::string fixture = std::string(MIRABOX_SOURCE_DIR) + "/tests/fixtures/store/postfix-local.mbox";
  auto repo = BerkleyMessageRepository::repositoryWithPath(fixture);
  ASSERT_EQ(repo->numberOfMessages(), 3u);
  EXPECT_EQ(repo->headerAtIndex(1)->decodedStringForKey("Subject:"), "Rechnung für Dezember");
  EXPECT_EQ(repo->headerAtIndex(2)->from(), "MAILER-DAEMON@mail.example.org (Mail Delivery System)\n");
  expectSameMessages(fixture, "postfix");
}

TEST(OracleTest, MailboxesWrittenByPythonAndByMuttAreReadTheSame) {
  std::string dir = test::freshDirectory("written");
  std::string python = dir + "/python.mbox";
  auto r = runProgram("/usr/bin/python3", {"-c", R"(
import mailbox, sys, email.message
mb = mailbox.mbox(sys.argv[1])
for i in range(5):
    m = email.message.EmailMessage()
    m['From'] = 'sender%d@example.org' % i
    m['Subject'] = 'written by Python %d' % i
    m['Date'] = 'Mon, 01 Jan 2024 10:0%d:00 +0000' % i
    m.set_content('line one\nFrom the middle of a body\n\nlast line\n' * (i + 1))
    if i == 3:
        m.add_attachment(bytes(range(256)) * 20, maintype='application', subtype='octet-stream', filename='x.bin')
    mb.add(m)
mb.flush()
)", python});
  ASSERT_EQ(r.status, 0) << r.err;
  expectSameMessages(python, "python");

  if (!haveMutt()) GTEST_SKIP() << "mutt is not installed";
  std::string mutt = dir + "/mutt.mbox";
  copyWithMutt(std::string(MIRABOX_SOURCE_DIR) + "/tests/fixtures/store/postfix-local.mbox", mutt);
  auto copied = BerkleyMessageRepository::repositoryWithPath(mutt);
  ASSERT_EQ(copied->numberOfMessages(), 3u);
  expectSameMessages(mutt, "mutt");
}

TEST(OracleTest, WhatWeWriteReadsBackTheSameElsewhere) {
  std::string dir = test::freshDirectory("Ours.mbox");
  std::string path = dir + "/mbox";
  struct Sent {
    std::string text;
    std::string body;  // as an outside reader shows it
  } sent[] = {
      {"From me Mon Jan  1 00:00:00 2024\nSubject: plain\nFrom: a@x\n\nhello\n", "hello\n"},
      {"Subject: no separator line\nFrom: b@x\n\nFrom here on\nthe body\n", ">From here on\nthe body\n"},
      {"From me Mon Jan  1 00:00:00 2024\nSubject: no final line feed\n\nlast words", "last words\n"},
      {"From me Mon Jan  1 00:00:00 2024\nSubject: empty body\n\n", ""},
      {"From me Mon Jan  1 00:00:00 2024\nSubject: blank lines at the end\n\ntext\n\n\n", "text\n\n\n"},
      {"From me Mon Jan  1 00:00:00 2024\nSubject: eight bit \xC3\xA9t\xC3\xA9\nContent-Type: text/plain; "
       "charset=utf-8\n\n\xC3\xA9t\xC3\xA9 caf\xC3\xA9\n>From already quoted\n",
       "\xC3\xA9t\xC3\xA9 caf\xC3\xA9\n>From already quoted\n"},
  };
  {
    auto repo = CachedBerkleyMessageRepository::repositoryWithPath(path);
    MessageList messages;
    for (const auto& s : sent) messages.push_back(Message::messageWithString(s.text));
    repo->appendMessages(messages);
  }
  auto python = readWithPython(path);
  ASSERT_EQ(python.size(), std::size(sent));
  for (size_t i = 0; i < python.size(); ++i) EXPECT_EQ(python[i].body, sent[i].body) << i;
  EXPECT_EQ(python[1].subject, "no separator line");
  expectSameMessages(path, "ours");
  if (haveMutt()) {
    auto mutt = readWithMutt(path);
    ASSERT_EQ(mutt.size(), std::size(sent));
    for (size_t i = 0; i < mutt.size(); ++i) {
      std::string body = mutt[i].substr(mutt[i].find("\n\n") + 2);
      EXPECT_TRUE(body == sent[i].body || body == sent[i].body + "\n") << i;
    }
  }

  // After a compaction the others find exactly the survivors.
  auto repo = CachedBerkleyMessageRepository::repositoryWithPath(path);
  ASSERT_TRUE(repo->deleteMessagesAtIndices({0, 3, 5}));
  python = readWithPython(path);
  ASSERT_EQ(python.size(), 3u);
  EXPECT_EQ(python[0].body, sent[1].body);
  EXPECT_EQ(python[1].body, sent[2].body);
  EXPECT_EQ(python[2].body, sent[4].body);
  expectSameMessages(path, "ours compacted");
}

}  // namespace
}  // namespace mirabox
