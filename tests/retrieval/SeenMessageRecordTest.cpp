// The seen-message record on its own: identities of any bytes survive a
// save and a load, a damaged or linked file is refused, and a journal left
// by a killed fetch is resolved by what the destination holds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/FileManager.h"
#include "foundation/ProcessInfo.h"
#include "foundation/TQString.h"
#include "retrieval/HostObject.h"
#include "retrieval/SeenMessageRecord.h"
#include "support/TestHome.h"

using mirabox::SeenMessageRecord;
using Resolution = SeenMessageRecord::Resolution;

namespace {
std::string contents(const std::string& path) {
  std::string text;
  tq::FileManager::readFile(path, text);
  return text;
}
}  // namespace

TEST(SeenMessageRecord, KeepsIdentitiesOfAnyBytesAndForgetsWhatIsNotListed) {
  std::string home = mirabox::test::TestHome::installFreshHome();
  std::string path = home + "/records/one";
  // The last identity holds a tab and a newline, which would break a file of one identity per line
  // unless escaped; the third holds a percent sign, which itself starts an escape.
  std::vector<std::string> identities = {"0000000e6b362d94", "31-Dec-2026 10:25:33 +0000/61#1", "100%/\xc3\xa9",
                                         "a\tb\nc"};
  {
    SeenMessageRecord record(path);
    std::string why;
    ASSERT_TRUE(record.load(&why)) << why;  // missing: empty
    EXPECT_EQ(record.count(), 0u);
    // recordIdentities writes the file itself: no save follows, yet the checks below find it, in a
    // directory made with mode 0700.
    ASSERT_TRUE(record.recordIdentities(identities, &why)) << why;
  }
  auto attributes = tq::FileManager::attributes(path, false);
  ASSERT_TRUE(attributes);
  EXPECT_EQ(attributes->mode & 0777, 0600u);
  EXPECT_EQ(tq::FileManager::attributes(home + "/records")->mode & 0777, 0700u);
  SeenMessageRecord again(path);
  std::string why;
  ASSERT_TRUE(again.load(&why)) << why;
  for (const auto& identity : identities) EXPECT_TRUE(again.contains(identity)) << identity;
  EXPECT_FALSE(again.contains("0000000e6b362d95"));
  // The server lists two of them now: the others are gone.
  EXPECT_TRUE(again.forgetAllBut({identities[0], identities[2], "new one"}));
  // True above meant that something was dropped, four identities down to two; now nothing is left
  // to drop. The count shows that "new one" was not added.
  EXPECT_FALSE(again.forgetAllBut({identities[0], identities[2]}));
  EXPECT_EQ(again.count(), 2u);
  // forgetAllBut changes the record in memory, unlike recordIdentities, so a save has to follow or
  // the dropped identities come back with the next load.
  EXPECT_TRUE(again.isDirty());
  ASSERT_TRUE(again.save(&why)) << why;
  SeenMessageRecord third(path);
  ASSERT_TRUE(third.load(&why)) << why;
  EXPECT_EQ(third.count(), 2u);
}

TEST(SeenMessageRecord, ADamagedOrLinkedFileIsRefusedAndLeftAlone) {
  std::string home = mirabox::test::TestHome::installFreshHome();
  // Line numbers count from 1, the format line. "seen b" without its newline is refused though it
  // looks whole, since it could be the start of a longer identity. "a%4" fails because the escape
  // lacks its second digit.
  struct Case {
    const char* name;
    std::string text;  // empty: a link to a scratch file
    const char* said;
  } cases[] = {
      {"another format", "Something else\nseen a\n", "damaged (line 1)"},
      {"a line cut off", "Mirabox seen-message record 1\nseen a\nseen b", "damaged (line 3)"},
      {"an unknown line", "Mirabox seen-message record 1\nsaw a\n", "damaged (line 2)"},
      {"a part without its journal", "Mirabox seen-message record 1\npart a\n", "damaged (line 2)"},
      {"a broken escape", "Mirabox seen-message record 1\nseen a%4\n", "damaged (line 2)"},
      {"a link", "", "symbolic link"},
  };
  for (const auto& c : cases) {
    // c must stay a reference: its address less that of the array gives the index, 0 to 5, and so
    // a path for each case.
    std::string path = home + "/record-" + std::to_string(&c - cases);
    std::string scratch = path + ".scratch";
    if (c.text.empty()) {
      // The target is a well-formed record, so the link is the one reason left to refuse it.
      ASSERT_TRUE(tq::FileManager::writeFileAtomically(scratch, "Mirabox seen-message record 1\nseen a\n", 0600));
      ASSERT_EQ(symlink(scratch.c_str(), path.c_str()), 0);
    } else {
      ASSERT_TRUE(tq::FileManager::writeFileAtomically(path, c.text, 0600));
    }
    SeenMessageRecord record(path);
    std::string why;
    EXPECT_FALSE(record.load(&why)) << c.name;
    EXPECT_NE(why.find(c.said), std::string::npos) << c.name << ": " << why;
    EXPECT_EQ(record.count(), 0u) << c.name;
    if (c.text.empty()) {
      EXPECT_TRUE(tq::FileManager::attributes(path, false)->isSymbolicLink);
      EXPECT_EQ(contents(scratch), "Mirabox seen-message record 1\nseen a\n");
    } else {
      EXPECT_EQ(contents(path), c.text) << c.name;
    }
  }
}

TEST(SeenMessageRecord, AJournalLeftByAKilledFetchIsResolvedByWhatTheDestinationHolds) {
  std::string home = mirabox::test::TestHome::installFreshHome();
  const std::string before = "From a@x Thu Dec 31 04:24:21 2026\nSubject: old\n\nbody\n\n";
  // Two messages of 54 bytes each, 108 together, to follow the 54 bytes of before. A destination
  // with the whole part has at least 162 bytes.
  const std::string part =
      "From b@x Thu Dec 31 04:25:21 2026\nSubject: one\n\nbody\n\nFrom c@x Thu Dec 31 04:26:21 2026\nSubject: "
      "two\n\nbody\n\n";
  const std::string later = "From d@x Thu Dec 31 04:27:21 2026\nSubject: later\n\nbody\n\n";
  // Cutting the part after 70 bytes leaves a file of 124: message one whole and 16 bytes of the
  // second. CutBack returns to 54 and drops message one too, as neither identity is recorded. The
  // replaced mailbox has 202 bytes, more than 162, so size alone would pass it as complete; its
  // content must count as well.
  struct Case {
    const char* name;
    std::string destination;  // what the mailbox holds when the next fetch looks; "-": no file
    Resolution resolution;
    std::string afterwards;
    bool recorded;
  } cases[] = {
      {"killed before the append", before, Resolution::NothingWritten, before, false},
      {"killed in the middle of the append", before + part.substr(0, 70), Resolution::CutBack, before, false},
      {"killed after the append, before the record", before + part, Resolution::Completed, before + part, true},
      {"another message came after the whole part", before + part + later, Resolution::Completed, before + part + later,
       true},
      {"the mailbox was replaced meanwhile", before + std::string(part.size() + 40, 'y'), Resolution::Unclear,
       before + std::string(part.size() + 40, 'y'), false},
      {"the mailbox is gone", "-", Resolution::NothingWritten, "-", false},
  };
  for (const auto& c : cases) {
    std::string mbox = home + "/mbox-" + std::to_string(&c - cases);
    if (c.destination != "-") {
      ASSERT_TRUE(tq::FileManager::writeFileAtomically(mbox, c.destination, 0600));
    }
    std::string path = home + "/record-" + std::to_string(&c - cases);
    std::string why;
    {
      SeenMessageRecord record(path);
      ASSERT_TRUE(record.load(&why)) << why;
      ASSERT_TRUE(record.recordIdentities({"stored earlier"}, &why)) << why;
      // The mailbox already holds what the next fetch will find, so the sizes, 54 and 108, come
      // from the strings. The object then goes away with the part unfinished, as in a killed
      // process, so the journal must already be on disk.
      ASSERT_TRUE(record.beginPart({{"one", "two"}, mbox, before.size(), before.size(), part.size()}, &why)) << why;
    }
    SeenMessageRecord record(path);
    ASSERT_TRUE(record.load(&why)) << why;
    ASSERT_TRUE(record.pending()) << c.name;
    Resolution resolution = Resolution::None;
    // Unclear returns true as well: the journal is settled, with the two identities left
    // unrecorded.
    ASSERT_TRUE(record.resolvePending(&resolution, &why)) << c.name << ": " << why;
    EXPECT_EQ(resolution, c.resolution) << c.name;
    EXPECT_FALSE(record.pending()) << c.name;
    EXPECT_EQ(c.destination == "-" ? "-" : contents(mbox), c.afterwards) << c.name;
    // Reads the file anew with no save before it, so resolvePending must have written the outcome
    // itself.
    SeenMessageRecord reread(path);
    ASSERT_TRUE(reread.load(&why)) << why;
    EXPECT_FALSE(reread.pending()) << c.name;
    EXPECT_TRUE(reread.contains("stored earlier")) << c.name;
    EXPECT_EQ(reread.contains("one") && reread.contains("two"), c.recorded) << c.name;
  }
}

TEST(SeenMessageRecord, EachAccountHasAFileOfItsOwnInsideTheResourceDirectory) {
  mirabox::test::TestHome::installFreshHome();
  auto host = [](const char* protocol, const char* user, const char* name, int port) {
    mirabox::HostObject h;
    h.setProtocol(protocol);
    h.setUsername(user);
    h.setHost(name);
    h.setPort(port);
    return SeenMessageRecord::pathForHost(h);
  };
  std::string directory = tq::FileManager::resourceDirectory() + "/SeenMessages/";
  // With the host in lower case, the second differs from the first in its port alone and the third
  // in its protocol alone, so both must be part of the file name.
  std::vector<std::string> paths = {host("POP3", "alice", "Mail.Example.org", 110),
                                    host("POP3", "alice", "mail.example.org", 995),
                                    host("IMAP4", "alice", "mail.example.org", 110),
                                    host("POP3", "alice_mail.example.org", "x", 110),
                                    host("POP3", "../../etc", "..", 110),
                                    host("POP3", "a/b", "c d", 110)};
  EXPECT_EQ(paths[0], directory + "POP3_alice@mail.example.org_110");
  for (size_t i = 0; i < paths.size(); ++i) {
    // rfind at position 0 is a prefix test. The directory string ends in a slash, so the next
    // search starts at the file name, where a further slash would mean a subdirectory.
    EXPECT_EQ(paths[i].rfind(directory, 0), 0u) << paths[i];
    EXPECT_EQ(paths[i].find('/', directory.size()), std::string::npos) << paths[i];
    for (size_t j = i + 1; j < paths.size(); ++j) EXPECT_NE(paths[i], paths[j]);
  }
}
