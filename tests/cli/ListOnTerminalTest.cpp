// "list" as a person at a terminal sees it (aligned columns cut to the
// terminal's width) and as scripts read it (tab-separated), --unread, the
// attachment flag, and message numbers given as ranges, lists and "all".
#include <gtest/gtest.h>

#include "foundation/FileManager.h"
#include "foundation/TQString.h"
#include "support/ChildProcess.h"
#include "support/TestHome.h"

using mirabox::test::ChildProcess;

namespace {

// Lists one mailbox of three messages through a terminal and through a pipe, then changes its
// deleted flags by number. The messages are built so that their flags differ (N, A and NA) and
// their texts strain the column layout. The first test measures the screen lines in terminal
// columns at two widths and compares --tsv on a terminal with the piped output. The second runs a
// sequence of commands on one home, reading the flags back after each. This subject is 108 columns
// wide, too long for a line of 80 but not for one of 200.
const std::string kLongSubject =
    "Quarterly figures for the northern region, with the corrections from the audit and the new forecast attached";
// Forty bytes, as many as a table record keeps of a sender, so the wide listing can still show the
// name whole.
const std::string kLongSender = "Bartholomew Maximilian Featherstonehaugh";
// Bytes, characters and columns all differ here: "Ü" is two bytes in one column, and each of the
// eight Japanese characters is three bytes in two columns. The literal is split after \x9c because
// a hex escape would otherwise take in the "b" that follows.
const std::string kWideSubject =
    "\xc3\x9c"
    "berweisung \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x86"
    "\xe3\x82\xad\xe3\x82\xb9\xe3\x83\x88 and more words to make it long enough to cut";

std::string base64(const std::string& in) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    // Three bytes fill 24 bits, read out as four groups of six; absent bytes stay zero and their
    // digits become "=". "hi" gives 0x686900 and so "aGk=". The casts keep UTF-8 bytes above 0x7f
    // from being extended as negative numbers.
    uint32_t n = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) n |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (i + 2 < in.size()) n |= static_cast<unsigned char>(in[i + 2]);
    out += digits[(n >> 18) & 63];
    out += digits[(n >> 12) & 63];
    out += i + 1 < in.size() ? digits[(n >> 6) & 63] : '=';
    out += i + 2 < in.size() ? digits[n & 63] : '=';
  }
  return out;
}

// Message 1 has no Status field and counts as unread; message 2 is read and carries a PDF; message
// 3 is unread and is itself a single binary part. Its 3000 letters bring it to 3149 bytes, which
// the listing shows as 3.1KB.
std::string mailbox() {
  return "From a@x Thu Jan  2 10:00:00 2020\n"
         "From: Alice <a@example.org>\n"
         "Subject: " +
         kLongSubject +
         "\n"
         "Date: Thu, 02 Jan 2020 10:00:00 +0000\n"
         "MIME-Version: 1.0\n"
         "Content-Type: multipart/alternative; boundary=\"b1\"\n"
         "\n"
         "--b1\nContent-Type: text/plain\n\nplain\n--b1\nContent-Type: text/html\n\n<p>html</p>\n--b1--\n"
         "\n"
         "From b@x Fri Jan  3 10:00:00 2020\n"
         "From: " +
         kLongSender +
         " <b@example.org>\n"
         "Subject: =?UTF-8?B?" +
         base64(kWideSubject) +
         "?=\n"
         "Date: Fri, 03 Jan 2020 10:00:00 +0000\n"
         "Status: RO\n"
         "MIME-Version: 1.0\n"
         "Content-Type: multipart/mixed; boundary=\"b2\"\n"
         "\n"
         "--b2\nContent-Type: text/plain\n\nsee attached\n--b2\nContent-Type: application/pdf; name=\"a.pdf\"\n"
         "Content-Transfer-Encoding: base64\n\nJVBERi0xLjQK\n--b2--\n"
         "\n"
         "From c@x Sat Jan  4 10:00:00 2020\n"
         "From: carol@example.org\n"
         "Subject: hi\n"
         "Date: Sat, 04 Jan 2020 10:00:00 +0000\n"
         "Content-Type: application/octet-stream\n"
         "\n" +
         std::string(3000, 'x') + "\n";
}

std::string freshHome() {
  std::string home = mirabox::test::TestHome::installFreshHome();
  tq::FileManager::createDirectoryWithPath(home + "/Mailboxes/Active.mbox");
  tq::FileManager::writeFileAtomically(home + "/Mailboxes/Active.mbox/mbox", mailbox(), 0600);
  return home;
}

mirabox::test::RunResult cli(const std::string& home, const std::vector<std::string>& args) {
  return mirabox::test::runProgram(MIRABOX_CLI, args, {"HOME=" + home, "TZ=UTC"});
}

// Columns on a terminal: CJK two, the rest (ASCII, Latin-1, "…") one.
size_t columns(const std::string& line) {
  size_t width = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    // Continuation bytes add nothing, so each character is counted once, at its lead byte.
    if ((c & 0xc0) == 0x80) continue;
    // These are the lead bytes of the wide characters in kWideSubject. A wide character with
    // another lead byte would count as one column, so a change to that subject may need a change
    // here. "…" begins with 0xe2 and counts one.
    width += (c == 0xe3 || c == 0xe6 || c == 0xe8) ? 2 : 1;
  }
  return width;
}

std::vector<std::string> screenLines(const std::string& screen) {
  std::vector<std::string> lines;
  for (auto& line : tq::split(screen, '\n')) {
    // A terminal normally turns "\n" into "\r\n"; the return is dropped so that it neither counts
    // as a column nor spoils the comparison with piped output.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> numbersOf(const std::string& listing) {
  std::vector<std::string> out;
  for (const auto& line : tq::split(listing, '\n'))
    if (!line.empty()) out.push_back(tq::split(line, '\t')[0]);
  return out;
}

}  // namespace

TEST(ListOnTerminal, ColumnsFitTheWidthAndLineUp) {
  std::string home = freshHome();
  for (size_t width : {80u, 200u}) {
    SCOPED_TRACE(width);
    auto t = ChildProcess(MIRABOX_CLI, {"list"})
                 .environment({"HOME=" + home, "TZ=UTC", "COLUMNS=" + std::to_string(width)})
                 .stdoutOnTerminal()
                 .run();
    // This stands before the status check so that a machine without a terminal skips the test and
    // does not fail it.
    if (t.err.rfind(ChildProcess::kNoTerminal, 0) == 0) GTEST_SKIP() << t.err;
    ASSERT_EQ(t.status, 0) << t.err;
    auto lines = screenLines(t.out);
    ASSERT_EQ(lines.size(), 3u) << t.out;
    for (const auto& line : lines) {
      EXPECT_LE(columns(line), width) << line;
      // The size is the last column, so equal line widths mean that the sizes end at the same
      // column, even in the line with wide characters.
      EXPECT_EQ(columns(line), columns(lines[0])) << "the size column does not line up:\n" << t.out;
      EXPECT_EQ(line.find('\t'), std::string::npos) << line;
      EXPECT_NE(line.find("2020-01-0"), std::string::npos) << line;
    }
    // Flags: the alternative's parts are no attachment; the PDF and the
    // single binary part are.
    EXPECT_EQ(lines[0].rfind("1  N   2020-01-02  Alice", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("2  A   2020-01-03  Bartholomew", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("3  NA  2020-01-04  carol@example.org", 0), 0u) << lines[2];
    // Sizes as the byte formatter writes them.
    EXPECT_EQ(lines[2].substr(lines[2].size() - 5), "3.1KB") << lines[2];
    if (width == 80) {
      EXPECT_EQ(lines[0].find(kLongSubject), std::string::npos);
      EXPECT_NE(lines[0].find("Quarterly figures"), std::string::npos) << lines[0];
      EXPECT_NE(lines[0].find("\xe2\x80\xa6"), std::string::npos) << lines[0];
      EXPECT_NE(lines[1].find("\xe2\x80\xa6"), std::string::npos) << lines[1];
    } else {
      EXPECT_NE(lines[0].find(kLongSubject), std::string::npos) << lines[0];
      EXPECT_NE(lines[1].find(kLongSender), std::string::npos) << lines[1];
      EXPECT_NE(lines[1].find(kWideSubject), std::string::npos) << lines[1];
      EXPECT_EQ(t.out.find("\xe2\x80\xa6"), std::string::npos) << t.out;
    }
  }

  // --tsv on the terminal is the piped form, line for line.
  auto piped = cli(home, {"list"});
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_NE(piped.out.find("\t" + kLongSubject + "\t"), std::string::npos) << piped.out;
  auto tsv = ChildProcess(MIRABOX_CLI, {"list", "--tsv"})
                 .environment({"HOME=" + home, "TZ=UTC", "COLUMNS=80"})
                 .stdoutOnTerminal()
                 .run();
  ASSERT_EQ(tsv.status, 0) << tsv.err;
  // Putting back the bare line feeds makes the text comparable byte for byte with the piped
  // listing; COLUMNS=80 must not have cut anything.
  std::string joined;
  for (const auto& line : screenLines(tsv.out)) joined += line + "\n";
  EXPECT_EQ(joined, piped.out);
}

TEST(ListOnTerminal, UnreadAndNumberRanges) {
  std::string home = freshHome();
  EXPECT_EQ(numbersOf(cli(home, {"list", "--unread"}).out), (std::vector<std::string>{"1", "3"}));

  // Joins the flag columns, each followed by a space, as in "ND DA NA ". It needs --all because a
  // plain list leaves deleted messages out.
  auto flags = [&] {
    std::string f;
    for (const auto& line : tq::split(cli(home, {"list", "--all"}).out, '\n'))
      if (!line.empty()) f += tq::split(line, '\t')[1] + " ";
    return f;
  };
  // The rows run in order on the same mailbox, so each starts from the flags the one before left.
  // A refused command changes nothing: "2-9" names messages 2 and 3, which exist, but fails at 4
  // with neither deleted. A repeated number does no harm. Malformed numbers and ranges give status
  // 2, absent messages 1. In "all 1" the first word is taken as a mailbox name.
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* error;  // on stderr, or "" for none
    const char* flags;  // of the three messages afterwards
  } cases[] = {
      {{"delete", "1-2"}, 0, "", "ND DA NA "},
      {{"undelete", "all"}, 0, "", "N A NA "},
      {{"delete", "3", "1-1", "3"}, 0, "", "ND A NDA "},
      {{"undelete", "Active", "all"}, 0, "", "N A NA "},
      {{"delete", "2-9"}, 1, "there is no message 4 (the mailbox holds 3)", "N A NA "},
      {{"delete", "1", "5"}, 1, "there is no message 5", "N A NA "},
      {{"delete", "3-1"}, 2, "not a message range: 3-1", "N A NA "},
      {{"delete", "1-"}, 2, "not a message range: 1-", "N A NA "},
      {{"delete", "0"}, 2, "not a message number: 0", "N A NA "},
      {{"delete", "all", "1"}, 1, "no mailbox all", "N A NA "},
      {{"delete", "all"}, 0, "", "ND DA NDA "},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    auto r = cli(home, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (*c.error)
      EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    else
      EXPECT_EQ(r.err, "");
    EXPECT_EQ(flags(), c.flags);
  }
}
