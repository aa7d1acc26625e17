// list, show, delete, undelete, compact and mailboxes on a mailbox made here.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "foundation/FileManager.h"
#include "foundation/TQString.h"
#include "support/ChildProcess.h"
#include "support/TestHome.h"

using mirabox::test::ChildProcess;

namespace {
const char* kMailbox =
    "From a@x Thu Dec 31 04:24:21 2026\n"
    "From: Alice <a@example.org>\n"
    "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\n"
    "Date: Thu, 31 Dec 2026 04:24:21 +0000\n"
    "\n"
    "hello\n"
    "\n"
    "From b@x Wed Dec 30 04:24:21 2026\n"
    "From: bob@example.org\n"
    "Subject: earlier\n"
    "Date: Wed, 30 Dec 2026 04:24:21 +0000\n"
    "Status: RO\n"
    "\n"
    "body two\n";

std::string freshHomeWithMailbox() {
  std::string home = mirabox::test::TestHome::installFreshHome();
  tq::FileManager::createDirectoryWithPath(home + "/Mailboxes/Active.mbox");
  tq::FileManager::createDirectoryWithPath(home + "/Mailboxes/Projects/Invoices.mbox");
  tq::FileManager::writeFileAtomically(home + "/Mailboxes/Active.mbox/mbox", kMailbox, 0600);
  return home;
}

mirabox::test::RunResult cli(const std::string& home, const std::vector<std::string>& args) {
  return mirabox::test::runProgram(MIRABOX_CLI, args, {"HOME=" + home, "TZ=UTC"});
}

// The first column of each line of a listing.
std::vector<std::string> numbersOf(const std::string& listing) {
  std::vector<std::string> out;
  for (const auto& line : tq::split(listing, '\n'))
    if (!line.empty()) out.push_back(tq::split(line, '\t')[0]);
  return out;
}
}  // namespace

TEST(MailboxCommands, ListSortsShowsFlagsAndShowMarksRead) {
  std::string home = freshHomeWithMailbox();
  auto r = cli(home, {"list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "1\tN\t" + std::string("2026-12-31 04:24") + "\tAlice\tGr\xc3\xbc\xc3\x9f" "e\t145\n"
            "2\t-\t2026-12-30 04:24\tbob@example.org\tearlier\t132\n");
  EXPECT_EQ(numbersOf(cli(home, {"-MessageSortingMethod", "Date", "list"}).out), (std::vector<std::string>{"2", "1"}));
  EXPECT_EQ(numbersOf(cli(home, {"-MessageSortingMethod", "Subject", "list"}).out), (std::vector<std::string>{"2", "1"}));

  r = cli(home, {"show", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "From: Alice <a@example.org>\nDate: Thu, 31 Dec 2026 04:24:21 +0000\nSubject: Gr\xc3\xbc\xc3\x9f" "e\n\nhello\n");
  EXPECT_EQ(tq::split(cli(home, {"list"}).out, '\t')[1], "-");  // read now
  r = cli(home, {"show", "--raw", "Active", "2"});
  EXPECT_EQ(r.out.rfind("From b@x Wed Dec 30", 0), 0u) << r.out;
}

TEST(MailboxCommands, DeleteUndeleteCompactAndTheTree) {
  std::string home = freshHomeWithMailbox();
  ASSERT_EQ(cli(home, {"delete", "2"}).status, 0);
  EXPECT_EQ(numbersOf(cli(home, {"list"}).out), (std::vector<std::string>{"1"}));
  EXPECT_EQ(numbersOf(cli(home, {"list", "--all"}).out), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(tq::split(tq::split(cli(home, {"list", "--all"}).out, '\n')[1], '\t')[1], "D");
  ASSERT_EQ(cli(home, {"undelete", "Active", "2"}).status, 0);
  EXPECT_EQ(numbersOf(cli(home, {"list"}).out), (std::vector<std::string>{"1", "2"}));
  ASSERT_EQ(cli(home, {"delete", "1"}).status, 0);
  auto r = cli(home, {"compact"});
  EXPECT_EQ(r.out, "1 messages removed, 1 kept\n");
  EXPECT_EQ(cli(home, {"list"}).out.find("earlier") != std::string::npos, true);
  EXPECT_EQ(tq::FileManager::attributes(home + "/Mailboxes/Active.mbox/mbox")->mode, 0600u);

  // Drafts and Outgoing stand beside Active from the first run.
  EXPECT_EQ(cli(home, {"mailboxes"}).out, "Active\nDrafts\nOutgoing\nProjects/\nProjects/Invoices\n");
  struct Bad {
    std::vector<std::string> args;
    int status;
    const char* error;
  } bad[] = {
      {{"show", "9"}, 1, "there is no message 9"},
      {{"list", "../../etc"}, 1, "not a mailbox name"},
      {{"list", "Nowhere"}, 1, "no mailbox Nowhere"},
      {{"delete", "x1"}, 1, "no mailbox x1"},
      {{"delete"}, 2, "expected message numbers"},
  };
  for (const auto& b : bad) {
    r = cli(home, b.args);
    EXPECT_EQ(r.status, b.status) << b.error;
    EXPECT_NE(r.err.find(b.error), std::string::npos) << r.err;
  }
}

namespace {
std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

std::string homeWithMailbox(const std::string& mbox) {
  std::string home = mirabox::test::TestHome::installFreshHome();
  tq::FileManager::createDirectoryWithPath(home + "/Mailboxes/Active.mbox");
  tq::FileManager::writeFileAtomically(home + "/Mailboxes/Active.mbox/mbox", mbox, 0600);
  return home;
}

// The value of the first line of text that starts with prefix.
std::string lineAfter(const std::string& text, const std::string& prefix) {
  for (const auto& line : tq::split(text, '\n'))
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  return "(no " + prefix + ")";
}
}  // namespace

// The table keeps the sender and subject decoded and cut at a character;
// list shows those, show the message's own fields whole.
TEST(MailboxCommands, SendersAndSubjectsAreDecodedBeforeTheyAreCut) {
  const std::string greek =
      "\xce\xa3\xcf\x89\xce\xba\xcf\x81\xce\xac\xcf\x84\xce\xb7\xcf\x82 "
      "\xce\xa0\xce\xb1\xcf\x80\xce\xb1\xce\xb4\xcf\x8c\xcf\x80\xce\xbf\xcf\x85\xce\xbb\xce\xbf"
      "\xcf\x82";  // 41 bytes
  const std::string greekB64 = "zqPPic66z4HOrM+EzrfPgiDOoM6xz4DOsc60z4zPgM6/z4XOu86/z4I=";
  const std::string japanese = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e";  // three characters, nine bytes
  const std::string longName =
      "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe5\x90\x8d\xe5\x89\x8d\xe3\x81\xa7"
      "\xe3\x81\x99\xe3\x80\x81\xe3\x81\xa8\xe3\x81\xa6\xe3\x82\x82\xe9\x95\xb7\xe3\x81\x84"
      "\xe5\x90\x8d\xe5\x89\x8d";  // 16 characters of three bytes
  const std::string greeting =
      "Gr\xc3\xbc\xc3\x9f"
      "e aus K\xc3\xb6ln, ";  // 19 bytes
  struct Case {
    const char* name;
    std::string from, subject;              // as stored
    std::string listedFrom, listedSubject;  // as list shows them
    std::string shownFrom, shownSubject;    // as show prints them
  } cases[] = {
      {"a raw UTF-8 name cut inside the address", "J\xc3\xb6rg M\xc3\xbcller <joerg.mueller@example.org>", "plain",
       "J\xc3\xb6rg M\xc3\xbcller", "plain", "J\xc3\xb6rg M\xc3\xbcller <joerg.mueller@example.org>", "plain"},
      {"an encoded word longer than the record", "=?utf-8?b?" + greekB64 + "?= <s@example.org>",
       "=?utf-8?q?" + repeat("Gr=C3=BC=C3=9Fe_aus_K=C3=B6ln,_", 10) + "?=",
       // 40 bytes end inside the last letter of the name; 128 inside a "ö"
       greek.substr(0, 39),
       repeat(greeting, 6) + "Gr\xc3\xbc\xc3\x9f"
                             "e aus K",
       greek + " <s@example.org>", std::string(tq::trimmed(repeat(greeting, 10)))},
      {"three-byte characters cut at a character", "\"" + longName + "\" <n@example.org>", repeat(japanese, 50),
       longName.substr(0, 39), repeat(japanese, 14), "\"" + longName + "\" <n@example.org>", repeat(japanese, 50)},
      {"folded words in another charset", "=?iso-8859-1?q?J=F6rg?=\n =?iso-8859-1?q?_M=FCller?= <j@example.org>",
       "=?ISO-8859-1?B?R3L832U=?=", "J\xc3\xb6rg M\xc3\xbcller",
       "Gr\xc3\xbc\xc3\x9f"
       "e",
       "J\xc3\xb6rg M\xc3\xbcller <j@example.org>",
       "Gr\xc3\xbc\xc3\x9f"
       "e"},
  };
  std::string mbox;
  for (const auto& c : cases)
    mbox += "From x@example.org Thu Dec 31 04:24:21 2026\nFrom: " + c.from + "\nSubject: " + c.subject +
            "\nDate: Thu, 31 Dec 2026 04:24:21 +0000\n\nbody\n\n";
  std::string home = homeWithMailbox(mbox);
  auto listed = cli(home, {"list"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  auto rows = tq::split(listed.out, '\n');
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    ASSERT_LT(i, rows.size()) << listed.out;
    auto columns = tq::split(rows[i], '\t');
    ASSERT_EQ(columns.size(), 6u) << rows[i];
    EXPECT_EQ(columns[3], c.listedFrom) << c.name;
    EXPECT_EQ(columns[4], c.listedSubject) << c.name;
    auto shown = cli(home, {"show", std::to_string(i + 1)});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(lineAfter(shown.out, "From: "), c.shownFrom) << c.name;
    EXPECT_EQ(lineAfter(shown.out, "Subject: "), c.shownSubject) << c.name;
  }
}

// A table written when records held the stored value cut at 40 bytes: its
// texts are decoded when read, a character the cut split is left out, and a
// rebuild keeps the flags of such records.
TEST(MailboxCommands, ATableWrittenTheOldWayStillReads) {
  std::string home = homeWithMailbox(
      "From x@example.org Thu Dec 31 04:24:21 2026\nFrom: =?utf-8?q?J=C3=B6rg?= M\xc3\xbcller <j@example.org>\n"
      "Subject: =?utf-8?q?Gr=C3=BC=C3=9Fe?=\nDate: Thu, 31 Dec 2026 04:24:21 +0000\n\nbody\n\n");
  ASSERT_EQ(cli(home, {"show", "1"}).status, 0);  // builds the table and marks the message read
  std::string toc = home + "/Mailboxes/Active.mbox/TableOfContents", bytes;
  ASSERT_TRUE(tq::FileManager::readFile(toc, bytes));
  ASSERT_EQ(bytes.size(), 12u + 200u);
  // The old record: the raw values, the sender cut inside the "ü".
  std::string from = "=?utf-8?q?J=C3=B6rg?= M\xc3", subject = "=?utf-8?q?Gr=C3=BC=C3=9Fe?=\n";
  bytes.replace(12 + 28, 41, from + std::string(41 - from.size(), '\0'));
  bytes.replace(12 + 69, 129, subject + std::string(129 - subject.size(), '\0'));
  ASSERT_TRUE(tq::FileManager::writeFileAtomically(toc, bytes, 0600));
  struct stat st;
  ASSERT_EQ(::stat((home + "/Mailboxes/Active.mbox/mbox").c_str(), &st), 0);
  auto r = cli(home, {"list"});
  EXPECT_EQ(r.out,
            "1\t-\t2026-12-31 04:24\tJ\xc3\xb6rg M\tGr\xc3\xbc\xc3\x9f"
            "e\t178\n")
      << r.err;

  // Another program touches the mailbox: the table is rebuilt in the new
  // form, and the message stays read although its texts no longer compare.
  struct timeval times[2] = {{st.st_atime, 0}, {st.st_mtime + 10, 0}};
  ASSERT_EQ(::utimes((home + "/Mailboxes/Active.mbox/mbox").c_str(), times), 0);
  r = cli(home, {"inspect", "toc", "Active"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto record = tq::split(tq::split(r.out, '\n')[1], '\t');
  ASSERT_EQ(record.size(), 8u) << r.out;
  EXPECT_EQ(record[4], "R");
  EXPECT_EQ(record[6], "J\xc3\xb6rg M\xc3\xbcller <j@example.org>");
  EXPECT_EQ(record[7],
            "Gr\xc3\xbc\xc3\x9f"
            "e");
}

// Text is shown whole: a NUL does not end it; a header that never ends is
// read as MIME reads it; --raw prints the stored bytes exactly.
TEST(MailboxCommands, ShowPrintsTextWholeAndRawPrintsTheStoredBytes) {
  const std::string nulMessage =
      "From n@example.org Thu Dec 31 04:24:21 2026\nFrom: n@example.org\nSubject: nul\nMIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain; charset=utf-8\n\n"
      "before" +
      std::string(1, '\0') +
      "after\nthe rest of the part\n--b\nContent-Type: text/plain\n\n"
      "the next part\n--b--\n\n";
  const std::string endless =
      "From e@example.org Thu Dec 31 04:24:21 2026\nFrom: e@example.org\nSubject: endless\n"
      "this line is no field\nand the text goes on\n\n";
  const std::string folded =
      "From f@example.org Thu Dec 31 04:24:21 2026\nFrom: f@example.org\r\nSubject: " + repeat("a long subject ", 30) +
      "\nX-Folded: one\n\t two\n\nbody\r\nend\n\n";
  // Text past the header's display limit that is body text is shown as body.
  const std::string endlessText = "no field here\n" + repeat("text line\n", 5 << 17);
  const std::string longEndless =
      "From g@example.org Thu Dec 31 04:24:21 2026\nFrom: g@example.org\nSubject: long\n" + endlessText + "\n";
  std::string home = homeWithMailbox(nulMessage + endless + folded + longEndless);

  auto r = cli(home, {"show", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("before" + std::string(1, '\0') + "after\nthe rest of the part\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("the next part"), std::string::npos) << r.out;

  r = cli(home, {"show", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "From: e@example.org\nSubject: endless\n\nthis line is no field\nand the text goes on\n");

  r = cli(home, {"show", "4"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == "From: g@example.org\nSubject: long\n\n" + endlessText) << r.out.substr(0, 300);

  r = cli(home, {"show", "--raw", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The stored message without the empty line that parts it from the next.
  EXPECT_EQ(r.out, folded.substr(0, folded.size() - 1));
  EXPECT_EQ(cli(home, {"show", "--raw", "1"}).out, nulMessage.substr(0, nulMessage.size() - 1));

  // On a terminal the NUL shows as U+FFFD.
  auto t = ChildProcess(MIRABOX_CLI, {"show", "1"}).environment({"HOME=" + home, "TZ=UTC"}).stdoutOnTerminal().run();
  if (t.err.rfind(ChildProcess::kNoTerminal, 0) == 0) GTEST_SKIP() << t.err;
  const std::string& screen = t.out;
  ASSERT_EQ(t.status, 0) << t.err;
  EXPECT_NE(screen.find("before\xef\xbf\xbd"
                        "after"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("the next part"), std::string::npos) << screen;
}

// Text from a message never drives the terminal: escape sequences, bells, a
// lone carriage return and C1 controls show as U+FFFD there, in the list and
// in the shown message; piped, the bytes go out as they are.
TEST(MailboxCommands, ControlCharactersFromAMessageNeverReachTheTerminal) {
  const std::string hostile = "\x1b]0;owned\x07\x1b[2Jfake\rover\xc2\x9b" "31m";
  std::string home = homeWithMailbox("From x@example.org Thu Dec 31 04:24:21 2026\nFrom: x@example.org\nSubject: " +
                                     hostile + "\nDate: Thu, 31 Dec 2026 04:24:21 +0000\n\nbody " + hostile +
                                     "\r\nend\n\n");
  auto piped = cli(home, {"show", "1"});
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_NE(piped.out.find("body " + hostile), std::string::npos) << piped.out;
  for (const char* command : {"list", "show"}) {
    std::vector<std::string> args{command};
    if (args[0] == "show") args.push_back("1");
    auto t = ChildProcess(MIRABOX_CLI, args).environment({"HOME=" + home, "TZ=UTC"}).stdoutOnTerminal().run();
    if (t.err.rfind(ChildProcess::kNoTerminal, 0) == 0) GTEST_SKIP() << t.err;
    const std::string& screen = t.out;
    ASSERT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(screen.find('\x1b'), std::string::npos) << command << ": " << screen;
    EXPECT_EQ(screen.find('\x07'), std::string::npos) << command << ": " << screen;
    EXPECT_EQ(screen.find("\xc2\x9b"), std::string::npos) << command << ": " << screen;
    EXPECT_EQ(screen.find("fake\rover"), std::string::npos) << command << ": " << screen;
    if (args[0] == "show") {  // (the table keeps no control characters for list to show)
      EXPECT_NE(screen.find("fake\xef\xbf\xbdover"), std::string::npos) << command << ": " << screen;
    }
  }
}

namespace {
// Compares the bytes of file a with [offset, offset + length) of file b.
bool sameBytes(const std::string& a, const std::string& b, uint64_t offset, uint64_t length) {
  FILE* fa = fopen(a.c_str(), "rb");
  FILE* fb = fopen(b.c_str(), "rb");
  bool same = fa && fb && fseeko(fb, static_cast<off_t>(offset), SEEK_SET) == 0;
  std::vector<char> x(16 << 20), y(16 << 20);
  for (uint64_t done = 0; same && done < length;) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(x.size(), length - done));
    same = fread(x.data(), 1, want, fa) == want && fread(y.data(), 1, want, fb) == want &&
           std::memcmp(x.data(), y.data(), want) == 0;
    done += want;
  }
  if (same) same = fgetc(fa) == EOF;
  if (fa) fclose(fa);
  if (fb) fclose(fb);
  return same;
}
}  // namespace

// A header line of 100 MiB and a body of 300 MiB without a line feed (a
// sparse file): show holds what it displays within bounds, cuts the lines
// with a note saying how much, and --raw streams the stored bytes. The
// limit is a correctness bound, far above what the display needs.
TEST(MailboxCommands, ShowHoldsBoundedMemoryWhateverTheLinesHold) {
  constexpr uint64_t kMiB = 1 << 20, kHeaderLine = 100 * kMiB, kBody = 300 * kMiB;
  constexpr long kPeakLimitKiB = 200 * 1024;
  std::string home = mirabox::test::TestHome::installFreshHome();
  std::string box = home + "/Mailboxes/Active.mbox", mbox = box + "/mbox";
  tq::FileManager::createDirectoryWithPath(box);
  const std::string first = "From a@example.org Thu Dec 31 04:24:21 2026\nFrom: a@example.org\nSubject: ";
  const std::string second =
      "From b@example.org Thu Dec 31 04:24:21 2026\nFrom: b@example.org\nSubject: no line feeds\n\n";
  uint64_t secondStart = 0;
  {
    FILE* f = fopen(mbox.c_str(), "wb");
    ASSERT_TRUE(f);
    fputs(first.c_str(), f);
    std::string piece(kMiB, 'x');
    for (uint64_t i = 0; i < kHeaderLine / kMiB; ++i) fwrite(piece.data(), 1, piece.size(), f);
    fputs("\n\nbody one\n\n", f);
    secondStart = static_cast<uint64_t>(ftello(f));
    fputs(second.c_str(), f);
    off_t holeStart = ftello(f);
    fflush(f);
    ASSERT_EQ(ftruncate(fileno(f), holeStart + static_cast<off_t>(kBody)), 0);  // NUL bytes, no line feed
    fseeko(f, 0, SEEK_END);
    fputs("\n", f);
    fclose(f);
  }
  uint64_t fileSize = static_cast<uint64_t>(tq::FileManager::attributes(mbox)->size);
  std::vector<std::string> env = {"HOME=" + home, "TZ=UTC"};
  ASSERT_EQ(cli(home, {"list"}).status, 0);  // the table is built once, before the measured runs
  const std::string note = "[\"show --raw\" prints the message as stored]\n";
  std::string out = home + "/out";
  struct Case {
    std::vector<std::string> args;
    std::string expected;  // the whole output, or empty to compare with the stored bytes
  } cases[] = {
      {{"show", "1"},
       "From: a@example.org\nSubject: " + std::string(kMiB - 9, 'x') +
           tq::stringWithFormat(
               "\n[1 line of the header is longer than 1 MiB and cut for display: %llu bytes not shown]\n",
               static_cast<unsigned long long>(kHeaderLine + 9 - kMiB)) +
           note + "\nbody one\n"},
      {{"show", "2"},
       "From: b@example.org\nSubject: no line feeds\n\n" + std::string(kMiB, '\0') +
           tq::stringWithFormat(
               "\n[1 line of the body is longer than 1 MiB and cut for display: %llu bytes not shown]\n",
               static_cast<unsigned long long>(kBody - kMiB)) +
           note},
      {{"show", "--raw", "2"}, ""},
  };
  for (const auto& c : cases) {
    std::string name = tq::join(c.args, " ");
    auto r = ChildProcess(MIRABOX_CLI, c.args).environment(env).stdoutTo(out).measurePeakMemory().run();
    ASSERT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_LT(r.peakKiB, kPeakLimitKiB) << name;
    if (c.expected.empty()) {
      EXPECT_TRUE(sameBytes(out, mbox, secondStart, fileSize - secondStart)) << name;
    } else {
      std::string shown;
      ASSERT_TRUE(tq::FileManager::readFile(out, shown));
      EXPECT_TRUE(shown == c.expected) << name << ": " << shown.size() << " bytes, " << shown.substr(0, 200);
    }
  }
  ::unlink(mbox.c_str());
  ::unlink(out.c_str());
}

TEST(MailboxCommands, ShowNamesManyAttachmentsOfOneNameEachInLinearTime) {
  // 12,000 parts all called "same.bin": each is saved under its own number
  // and shown; the bound is generous, far above linear numbering and far
  // below numbering that starts from 0 again for every file.
  constexpr int kParts = 12000;
  std::string home = mirabox::test::TestHome::installFreshHome();
  std::string box =
      "From a@x Thu Dec 31 04:24:21 2026\nFrom: a@example.org\nSubject: many\nMIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=BB\n\n";
  for (int i = 0; i < kParts; ++i)
    box += tq::stringWithFormat(
        "--BB\nContent-Type: application/octet-stream\nContent-Disposition: attachment; filename=\"same.bin\"\n\n"
        "part %d\n",
        i);
  box += "--BB--\n";
  tq::FileManager::createDirectoryWithPath(home + "/Mailboxes/Active.mbox");
  ASSERT_TRUE(tq::FileManager::writeFileAtomically(home + "/Mailboxes/Active.mbox/mbox", box, 0600));
  auto started = std::chrono::steady_clock::now();
  auto r = cli(home, {"show", "1"});
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
  size_t shown = 0;
  const std::string named = "] same.bin (application/octet-stream, ";
  for (size_t at = r.out.find(named); at != std::string::npos; at = r.out.find(named, at + 1)) ++shown;
  EXPECT_NE(r.out.find("[12000] same.bin ("), std::string::npos);
  EXPECT_EQ(shown, static_cast<size_t>(kParts));
  EXPECT_LT(seconds, 90.0);
}
