// What "send" puts on the wire, read back with Python's email package from
// what the SMTP sink received: the envelope sender, folded subjects, the
// transfer encoding of UTF-8 text, and the recipients and senders it refuses.
#include <gtest/gtest.h>

#include "foundation/FileManager.h"
#include "foundation/TQString.h"
#include "peers/SmtpPeer.h"
#include "support/ChildProcess.h"
#include "support/TestHome.h"

using mirabox::test::SmtpPeer;

namespace {

// Python's reading of one received message: the subject, the envelope
// sender, the Content-Transfer-Encoding of the text and the decoded text,
// one per line (the text last, as JSON so that it stays one line).
const char* kReader = R"(
import email, email.policy, json, sys
raw = open(sys.argv[1], 'rb').read()
m = email.message_from_bytes(raw, policy=email.policy.default)
part = next(p for p in m.walk() if p.get_content_maintype() == 'text')
print(json.dumps(str(m['subject'])))
print(part.get('content-transfer-encoding', '7bit').lower())
print(json.dumps(part.get_content().replace('\r\n', '\n')))
longest = max(len(l) for l in raw.split(b'\r\n'))
print(longest)
print(json.dumps(str(m['from'])))
)";

// One message as Python parsed it, filled in by readWithPython. The default values stand for
// output that could not be read; the empty strings then fail the comparisons in the test.
struct Read {
  std::string subject, encoding, text, from;
  size_t longestLine = 0;
};

// Undoes the JSON that keeps a text with newlines on one output line. The string travels as an
// argument and not inside the Python code, so quotes and backslashes in it need no escaping.
// sys.stdout.write adds no newline of its own, which would break an exact comparison.
std::string unjson(const std::string& s) {
  auto r = mirabox::test::runProgram("/usr/bin/python3",
                                     {"-c", "import json,sys; sys.stdout.write(json.loads(sys.argv[1]))", s});
  return r.out;
}

// Runs kReader on the file and takes its output by line position, so the order of the print calls
// there and the indexes here must change together: subject, encoding, text, longest line, sender.
Read readWithPython(const std::string& file) {
  auto r = mirabox::test::runProgram("/usr/bin/python3", {"-c", kReader, file});
  EXPECT_EQ(r.status, 0) << r.err;
  auto lines = tq::split(r.out, '\n');
  Read read;
  // When the script fails, the status check above has already recorded it. Returning here avoids
  // indexes past the end and a std::stoul on something that is not a number. The test is "fewer
  // than 5" because splitting may leave an empty piece after the last newline.
  if (lines.size() < 5) return read;
  read.subject = unjson(lines[0]);
  read.encoding = lines[1];
  read.text = unjson(lines[2]);
  read.longestLine = std::stoul(lines[3]);
  read.from = unjson(lines[4]);
  return read;
}

// The settings and the arguments are separate lists because settings go before "send" and the
// arguments after it. Unlike the other settings, MailFrom is left to the caller, so that a case
// can run without a sender.
mirabox::test::ChildProcess::Result send(const std::string& home, const SmtpPeer& peer,
                                         std::vector<std::string> settings, std::vector<std::string> args,
                                         const std::string& typed = "") {
  std::vector<std::string> all = {"-MailHost",       "localhost",
                                  "-SMTPPort",       std::to_string(peer.plainPort()),
                                  "-SMTPCAFile",     peer.certificateFile(),
                                  "-TimeoutRetries", "300"};
  all.insert(all.end(), settings.begin(), settings.end());
  all.push_back("send");
  all.insert(all.end(), args.begin(), args.end());
  std::string input = home + "/typed.txt";
  // Written even when typed is empty: the child then reads an empty file and never the standard
  // input of the test run.
  tq::FileManager::writeFileAtomically(input, typed, 0600);
  return mirabox::test::ChildProcess(MIRABOX_CLI, all)
      .environment({"HOME=" + home, "TZ=UTC"})
      .stdinFrom(input)
      .stdoutTo(home + "/out.txt")
      .run();
}

const std::vector<std::string> kMe = {"-MailFrom", "Me <me@example.org>"};

}  // namespace

TEST(SendDetails, WhatGoesOnTheWireAsPythonReadsIt) {
  SmtpPeer::Options options;
  options.user.clear();
  MIRABOX_SMTP_OR_SKIP(peer, options);
  std::string home = mirabox::test::TestHome::installFreshHome();
  std::string longSubject;
  // The words "minutes0 " to "minutes13 " come to 130 characters, and "end" makes 133. That is too
  // long for one line of 78, while each word is short enough to fold at the blank before it.
  for (int i = 0; i < 14; ++i) longSubject += "minutes" + std::to_string(i) + " ";
  longSubject += "end";
  // 39 characters in 45 bytes, about 1.15 bytes per character. This is below the threshold of
  // 1.30, so quoted-printable is expected.
  const std::string mostlyASCII = "The price is 10 \xe2\x82\xac, see \xe6\x97\xa5\xe6\x9c\xac for details.\n";
  // A third of its characters CJK: more bytes than the base64 threshold's
  // 1.30 per character, but mostly ASCII all the same.
  const std::string thirdCJK = "Agenda \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe6\x97\xa5\xe6\x9c\xac for the day\n";
  std::string mostlyCJK;
  // 40 times three characters of three bytes each: with the newline 121 characters in 361 bytes,
  // about 2.98 per character. Quoted-printable would write each of the 360 non-ASCII bytes as
  // three characters, 1080 in all, where base64 needs 484. It is also one long line, so it must be
  // wrapped to pass the length check.
  for (int i = 0; i < 40; ++i) mostlyCJK += "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e";
  mostlyCJK += "\n";
  // typed is the child's standard input. With --to it is just the body; with "-" it is a whole
  // message including its header, which is how the last case brings its own From. envelope and
  // from are separate fields because that case expects them to differ.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string typed;
    const char* envelope;  // MAIL FROM
    std::string subject, encoding, text, from;
  } cases[] = {
      {"a long subject is folded before its blanks, which stay blanks",
       {"--to", "friend@example.org", "--subject", longSubject},
       "hello\n",
       "me@example.org",
       longSubject,
       "7bit",
       "hello\n",
       "Me <me@example.org>"},
      {"mostly ASCII UTF-8 goes quoted-printable",
       {"--to", "friend@example.org", "--subject", "price"},
       mostlyASCII,
       "me@example.org",
       "price",
       "quoted-printable",
       mostlyASCII,
       "Me <me@example.org>"},
      {"a third non-ASCII still goes quoted-printable",
       {"--to", "friend@example.org", "--subject", "agenda"},
       thirdCJK,
       "me@example.org",
       "agenda",
       "quoted-printable",
       thirdCJK,
       "Me <me@example.org>"},
      {"mostly non-ASCII goes base64",
       {"--to", "friend@example.org", "--subject", "nihongo"},
       mostlyCJK,
       "me@example.org",
       "nihongo",
       "base64",
       mostlyCJK,
       "Me <me@example.org>"},
      {"a file's own From stays, MailFrom is the envelope sender",
       {"-"},
       "From: Desk <desk@example.org>\nTo: friend@example.org\nSubject: from a file\n\nbody\n",
       "me@example.org",
       "from a file",
       "7bit",
       "body\n",
       "Desk <desk@example.org>"},
  };
  // The sink keeps what it has received across the cases, so the count has to grow by exactly one
  // each time. The ASSERT on it also guards the back() calls that follow.
  size_t n = 0;
  for (const auto& c : cases) {
    auto r = send(home, *peer, kMe, c.args, c.typed);
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    auto got = peer->received();
    ASSERT_EQ(got.size(), ++n) << c.name;
    EXPECT_EQ(got.back().mailFrom, c.envelope) << c.name;
    std::string file = home + "/received.eml";
    // The same file is overwritten for each case; a write that failed unnoticed would let Python
    // read the previous message.
    ASSERT_TRUE(tq::FileManager::writeFileAtomically(file, got.back().message, 0600));
    Read read = readWithPython(file);
    EXPECT_EQ(read.subject, c.subject) << c.name;
    EXPECT_EQ(read.encoding, c.encoding) << c.name;
    EXPECT_EQ(read.text, c.text) << c.name;
    EXPECT_EQ(read.from, c.from) << c.name;
    // 78 characters is the line length that RFC 5322 recommends, not counting the CRLF. The script
    // splits at CRLF, so its figure leaves it out as well.
    EXPECT_LE(read.longestLine, 78u) << c.name;
    // Unfolding a header removes the line break but keeps the blank after it. A fold made with a
    // tab would therefore turn a space of the subject into a tab for the reader.
    EXPECT_EQ(got.back().message.find("\n\t"), std::string::npos) << c.name << ":\n" << got.back().message;
  }
}

TEST(SendDetails, NoSenderOrAnUnknownBareRecipientIsRefusedAndKeptInDrafts) {
  SmtpPeer::Options options;
  options.user.clear();
  MIRABOX_SMTP_OR_SKIP(peer, options);
  std::string home = mirabox::test::TestHome::installFreshHome();
  // The last case sends to this alias, so it has to be stored before the loop. One member has a
  // display name, to show that just the address gets into the envelope.
  ASSERT_EQ(mirabox::test::runProgram(
                MIRABOX_CLI, {"aliases", "add", "team", "ann@example.org", "Bob <bob@example.org>"}, {"HOME=" + home})
                .status,
            0);
  // recipients decides which half of the loop checks the row: empty means refused and kept in
  // Drafts, otherwise it is the exact envelope. An empty err is found in any output, so the alias
  // row makes no claim about stderr.
  struct Case {
    const char* name;
    std::vector<std::string> settings, args;
    int status;
    const char* err;
    std::vector<std::string> recipients;  // empty: nothing is sent
  } cases[] = {
      {"no MailFrom",
       {},
       {"--to", "friend@example.org"},
       1,
       "no sender address is set: set yours with \"mirabox-cli defaults write MailFrom 'Your Name <you@example.org>'\"",
       {}},
      {"a bare name",
       kMe,
       {"--to", "friend@example.org", "--cc", "bob"},
       1,
       "not an address and not one of your aliases: bob (give user@domain, or add an alias with",
       {}},
      {"two bare names", kMe, {"--to", "carol", "--bcc", "dave"}, 1, "not addresses and not aliases: carol, dave", {}},
      {"an alias", kMe, {"--to", "team"}, 0, "", {"ann@example.org", "bob@example.org"}},
  };
  // Home and sink are shared by the cases, so each outcome has its own running count. The three
  // refusals become drafts 1, 2 and 3, and the alias case is then the first message to reach the
  // sink.
  size_t drafts = 0, sent = 0;
  for (const auto& c : cases) {
    auto r = send(home, *peer, c.settings, c.args, "the text\n");
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << ": " << r.err;
    auto got = peer->received();
    if (c.recipients.empty()) {
      // A refused message must not reach the server in part either: "friend" is a good address,
      // but the unknown "bob" beside it stops the whole message.
      EXPECT_EQ(got.size(), sent) << c.name;
      EXPECT_NE(r.err.find(tq::stringWithFormat("it is in Drafts as message %zu", ++drafts)), std::string::npos)
          << r.err;
    } else {
      ASSERT_EQ(got.size(), ++sent) << c.name;
      // "team" is replaced by its two members, in the order in which they were added.
      EXPECT_EQ(got.back().rcptTos, c.recipients) << c.name;
    }
  }
}

TEST(SendDetails, AliasesAreListedAddedAndRemoved) {
  std::string home = mirabox::test::TestHome::installFreshHome();
  auto cli = [&](std::vector<std::string> args) {
    return mirabox::test::runProgram(MIRABOX_CLI, args, {"HOME=" + home});
  };
  // The rows run in this order on one home and build on each other. Adding ann again does not
  // double her, while dave is appended. "all" holds the name team and not its members. Refused
  // rows store nothing, so "list" shows just all and team, and removing all leaves team as it was.
  // Status 2 is for a malformed command; status 1 is for a name that cannot be found, such as
  // frank or nobody.
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;
    const char* err;
  } cases[] = {
      {{"aliases"}, 0, "", ""},
      {{"aliases", "add", "team", "ann@example.org", "bob@example.org, carol@example.org"},
       0,
       "team: ann@example.org, bob@example.org, carol@example.org\n",
       ""},
      {{"aliases", "add", "team", "ann@example.org", "dave@example.org"},
       0,
       "team: ann@example.org, bob@example.org, carol@example.org, dave@example.org\n",
       ""},
      {{"aliases", "add", "all", "team", "erin@example.org"}, 0, "all: team, erin@example.org\n", ""},
      {{"aliases", "add", "oops", "frank"}, 1, "", "not an address and not one of your aliases: frank"},
      {{"aliases", "add", "bad:name", "x@example.org"}, 2, "", "an alias NAME is one word"},
      {{"aliases", "add", "self", "self"}, 2, "", "an alias cannot hold itself"},
      {{"aliases", "add", "lonely"}, 2, "", "expected NAME ADDR..."},
      {{"aliases", "list"},
       0,
       "all: team, erin@example.org\nteam: ann@example.org, bob@example.org, carol@example.org, dave@example.org\n",
       ""},
      {{"aliases", "remove", "nobody"}, 1, "", "there is no alias nobody"},
      {{"aliases", "remove", "all"}, 0, "", ""},
      {{"aliases"}, 0, "team: ann@example.org, bob@example.org, carol@example.org, dave@example.org\n", ""},
      {{"aliases", "frobnicate"}, 2, "", "unknown aliases command: frobnicate"},
  };
  for (const auto& c : cases) {
    auto r = cli(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back() << ": " << r.err;
    // stdout is compared whole, while stderr need just contain the text, so the rows with "" for
    // err leave stderr unchecked.
    EXPECT_EQ(r.out, c.out) << c.args.back();
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}
