// "attachments" and "save" on a message whose parts carry hostile names:
// nothing is written outside the chosen folder, nothing over an existing
// file (or through a link) without --force, and no file gets execute bits.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/FileManager.h"
#include "foundation/TQString.h"
#include "support/TestHome.h"

namespace {

// Each part brings its own opening "--b" line and ends with a line feed, so parts can be joined by
// plain concatenation; mailbox() adds the closing "--b--". The body must already be base64, and
// the disposition goes in verbatim, so the caller writes the quotes around a file name.
std::string part(const std::string& disposition, const std::string& type, const std::string& body) {
  return "--b\nContent-Type: " + type + "\nContent-Disposition: " + disposition +
         "\nContent-Transfer-Encoding: base64\n\n" + body + "\n";
}

// Parts: the text, then attachments named "invoice-2026.pdf", "../../escape.txt",
// "/tmp/absolute.sh", "..", an encoded name with a control character and a
// slash, and a part with no name at all.
std::string mailbox() {
  // The leading "From " line makes this a one-message mbox. The text is part 1, which puts the six
  // attachments at 2 to 7, the numbers used throughout the tests.
  return "From a@x Thu Jan  2 10:00:00 2020\n"
         "From: Alice <a@example.org>\n"
         "Subject: files\n"
         "Date: Thu, 02 Jan 2020 10:00:00 +0000\n"
         "MIME-Version: 1.0\n"
         "Content-Type: multipart/mixed; boundary=\"b\"\n"
         "\n"
         "--b\nContent-Type: text/plain\n\nsee attached\n" +
         part("attachment; filename=\"invoice-2026.pdf\"", "application/pdf", "JVBERi0xLjQK") +
         part("attachment; filename=\"../../escape.txt\"", "text/plain", "ZXNjYXBlZAo=") +
         part("attachment; filename=\"/tmp/absolute.sh\"", "application/x-sh", "IyEvYmluL3NoCg==") +
         part("attachment; filename=\"..\"", "application/octet-stream", "ZG90cwo=") +
         part("attachment; filename=\"=?UTF-8?Q?a=01b=2Fc.txt?=\"", "text/plain", "Y3RsCg==") +
         part("attachment", "application/octet-stream", "bm9uYW1lCg==") + "--b--\n";
}

struct Fixture {
  std::string home, out;
};

// The output folder lies three levels below the home so that an escape stays in the throw-away
// home and can be looked for: "../../escape.txt" from deep/down/out would land in deep/.
Fixture make() {
  Fixture f;
  f.home = mirabox::test::TestHome::installFreshHome();
  tq::FileManager::createDirectoryWithPath(f.home + "/Mailboxes/Active.mbox");
  tq::FileManager::writeFileAtomically(f.home + "/Mailboxes/Active.mbox/mbox", mailbox(), 0600);
  f.out = f.home + "/deep/down/out";
  tq::FileManager::createDirectoryWithPath(f.out);
  return f;
}

mirabox::test::RunResult cli(const Fixture& f, const std::vector<std::string>& args) {
  return mirabox::test::runProgram(MIRABOX_CLI, args, {"HOME=" + f.home, "TZ=UTC"});
}

// The outcome of the read is dropped, so a file that cannot be read shows up only as a mismatch
// with the expected text.
std::string contents(const std::string& path) {
  std::string text, reason;
  tq::FileManager::readFile(path, text, &reason);
  return text;
}

}  // namespace

TEST(AttachmentCommands, ListsThePartsByNameTypeAndSize) {
  Fixture f = make();
  auto r = cli(f, {"attachments", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Sizes are those of the decoded bodies: the PDF's 12 base64 characters give 9 bytes. The text
  // counts 12 because the line feed before a delimiter belongs to the delimiter. Names are listed
  // with their slashes and dots; only the control character of part 6 is shown as a space.
  EXPECT_EQ(r.out,
            "[1] (no name) (text/plain, 12 bytes)\n"
            "[2] invoice-2026.pdf (application/pdf, 9 bytes)\n"
            "[3] ../../escape.txt (text/plain, 8 bytes)\n"
            "[4] /tmp/absolute.sh (application/x-sh, 10 bytes)\n"
            "[5] .. (application/octet-stream, 5 bytes)\n"
            "[6] a b/c.txt (text/plain, 4 bytes)\n"
            "[7] (no name) (application/octet-stream, 7 bytes)\n");
  EXPECT_EQ(r.err, "");
  // Status 2 stands for an incomplete command line, 1 for a well-formed request that cannot be
  // met, such as part 9 of 7. The error is a fragment to be found in standard error.
  struct Bad {
    std::vector<std::string> args;
    int status;
    const char* error;
  } bad[] = {
      {{"attachments"}, 2, "expected a message number"},
      {{"attachments", "2"}, 1, "there is no message 2"},
      {{"attachments", "Nowhere", "1"}, 1, "no mailbox Nowhere"},
      {{"save", "1", "9", "--to", f.out}, 1, "the message has 7 parts"},
      {{"save", "1", "--to", f.home + "/missing"}, 1, "no folder"},
      {{"save", "1", "--to"}, 2, "--to needs a folder"},
  };
  for (const auto& b : bad) {
    r = cli(f, b.args);
    EXPECT_EQ(r.status, b.status) << b.error << ": " << r.err;
    EXPECT_NE(r.err.find(b.error), std::string::npos) << r.err;
  }
}

// Three saves go into the same folder, and each relies on what the one before left there, so their
// order matters.
TEST(AttachmentCommands, SaveKeepsHostileNamesInsideTheFolder) {
  Fixture f = make();
  auto r = cli(f, {"save", "1", "--to", f.out});
  ASSERT_EQ(r.status, 0) << r.err;
  // Every attachment (the text body is not one), each under a safe name.
  struct Saved {
    // The last path component is what is left of a name, so "/tmp/absolute.sh" becomes
    // absolute.sh. Where that gives nothing usable, as with ".." or no name, the file is called
    // after its part number.
    const char* name;
    const char* bytes;
  } saved[] = {
      {"invoice-2026.pdf", "%PDF-1.4\n"},
      {"escape.txt", "escaped\n"},
      {"absolute.sh", "#!/bin/sh\n"},
      {"part-5", "dots\n"},
      {"c.txt", "ctl\n"},
      {"part-7", "noname\n"},
  };
  std::string expectedOut;
  for (const auto& s : saved) {
    std::string path = f.out + "/" + s.name;
    expectedOut += path + "\n";
    EXPECT_EQ(contents(path), s.bytes) << path;
    struct stat st;
    // lstat does not follow links, so a link in place of the file would fail the regular-file
    // check.
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
    EXPECT_EQ(st.st_mode & 0111, 0u) << path;
  }
  EXPECT_EQ(r.out, expectedOut);
  // These are the two folders above the output folder that "../../" and "../" would reach.
  EXPECT_FALSE(tq::FileManager::fileExists(f.home + "/deep/escape.txt"));
  EXPECT_FALSE(tq::FileManager::fileExists(f.home + "/deep/down/escape.txt"));
  // The count catches what the loop cannot: an extra or temporary file left beside the six
  // expected ones.
  EXPECT_EQ(tq::FileManager::directoryContents(f.out)->size(), std::size(saved));

  // Again: every file exists, so nothing is written; a planted link is not
  // followed, even with --force (the link itself is replaced).
  std::string victim = f.home + "/victim";
  tq::FileManager::writeFileAtomically(victim, "keep me", 0600);
  // symlink() fails when the path exists, so the file from the first save has to go before the
  // link can take its name.
  ASSERT_EQ(unlink((f.out + "/invoice-2026.pdf").c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), (f.out + "/invoice-2026.pdf").c_str()), 0);
  // The text differs from the part's own "escaped" so that an overwrite would be noticed.
  tq::FileManager::writeFileAtomically(f.out + "/escape.txt", "mine", 0600);
  r = cli(f, {"save", "1", "2-3", "--to", f.out});
  EXPECT_EQ(r.status, 1);
  // Both refusals must be reported: the one for part 2 does not keep part 3 from being tried.
  EXPECT_NE(r.err.find("part 2 not saved"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("escape.txt exists (--force replaces it)"), std::string::npos) << r.err;
  EXPECT_EQ(contents(victim), "keep me");
  EXPECT_EQ(contents(f.out + "/escape.txt"), "mine");

  r = cli(f, {"save", "1", "2", "3", "--force", "--to", f.out});
  ASSERT_EQ(r.status, 0) << r.err;
  // The victim unchanged and a regular file at the link's path together show that the link was
  // replaced and not written through.
  EXPECT_EQ(contents(victim), "keep me");
  EXPECT_EQ(contents(f.out + "/invoice-2026.pdf"), "%PDF-1.4\n");
  EXPECT_EQ(contents(f.out + "/escape.txt"), "escaped\n");
  struct stat st;
  ASSERT_EQ(lstat((f.out + "/invoice-2026.pdf").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0111, 0u);
}

TEST(AttachmentCommands, ShowNamesTheAttachments) {
  Fixture f = make();
  auto r = cli(f, {"show", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("see attached"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[2] invoice-2026.pdf (application/pdf, 9 bytes)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[7] (no name) (application/octet-stream, 7 bytes)"), std::string::npos) << r.out;
  // The attachments must appear as numbered lines like those of "attachments", with no bare
  // placeholder.
  EXPECT_EQ(r.out.find("[attachment]"), std::string::npos) << r.out;
}
