// The "inspect" commands of mirabox-cli: exact output for dates, addresses,
// headers and digests, and byte-exact filtering through the codings.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "foundation/FileManager.h"
#include "foundation/ProcessInfo.h"
#include "foundation/TQString.h"
#include "support/TestHome.h"

namespace mirabox {
namespace {

using test::runProgram;

// The fixed time zone keeps output that could depend on local time the same on every machine.
test::RunResult cli(const std::vector<std::string>& args) { return runProgram(MIRABOX_CLI, args, {"TZ=UTC"}); }

// The name is fixed, so a later run writes over the file of an earlier one. Tests need different
// names to keep their files apart.
std::string temporaryFile(const std::string& name, const std::string& contents) {
  std::string path = tq::appendPathComponent(tq::ProcessInfo::temporaryDirectory(), name);
  tq::FileManager::writeFileAtomically(path, contents, 0600);
  return path;
}

TEST(InspectCommandsTest, Date) {
  // The output is in seconds since 1970, UTC. 23:11:01 at -0500 is 04:11:01 UTC on 29 April 1998,
  // which gives 893823061; the year 98 is read as 1998.
  struct Case {
    const char* text;
    const char* out;
  } cases[] = {
      {"Tue, 28 Apr 98 23:11:01 -0500", "893823061\n"},
      {"Thu, 31 Dec 2026 04:24:21 +0000 (UTC)", "1798691061\n"},
      {"no date at all", "-1\n"},
  };
  // Text that holds no date still exits 0 and prints -1, so a script has to look at the output and
  // not at the status.
  for (const auto& c : cases) {
    auto r = cli({"inspect", "date", c.text});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.text;
  }
  EXPECT_EQ(cli({"inspect", "date"}).status, 2);
}

TEST(InspectCommandsTest, Address) {
  // The comma inside the quotes must not split Jane's address, and the comment (Bob) is dropped
  // from all three tab-separated columns.
  auto r = cli({"inspect", "address", "\"Doe, Jane\" <jane@x.org>, bob@y.org (Bob)"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "\"Doe, Jane\" <jane@x.org>\tjane@x.org\t\"Doe, Jane\" <jane@x.org>\n"
            "bob@y.org\tbob@y.org\tbob@y.org\n");
  auto bad = cli({"inspect", "address", "a@x.org> tail"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("on or near address > tail"), std::string::npos) << bad.err;
}

TEST(InspectCommandsTest, Header) {
  // The folded subject is two encoded words. The white space between them is dropped, so the space
  // in "Grüße aus" comes from the leading underscore of the second. LF and CR LF endings are
  // mixed, and the blank line must end the headers before the Subject in the body.
  std::string path = temporaryFile("inspect-header.eml",
                                   "From someone Tue Apr 28 23:11:01 1998\n"
                                   "Subject: =?UTF-8?B?R3LDvMOfZQ==?=\n"
                                   "  =?UTF-8?Q?_aus_K=C3=B6ln?=\n"
                                   "From: =?iso-8859-1?q?Andr=E9?= <andre@x.org>\r\n"
                                   "X-Empty:\n"
                                   "\r\n"
                                   "Subject: in the body\n");
  auto r = cli({"inspect", "header", path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "From someone Tue Apr 28 23:11:01 1998\n"
            "Subject: Grüße aus Köln\n"
            "From: André <andre@x.org>\n"
            "X-Empty:\n");
  EXPECT_EQ(cli({"inspect", "header", path + ".missing"}).status, 1);
}

TEST(InspectCommandsTest, Digest) {
  // The digest is taken of the argument itself, not of a file with that name.
  auto r = cli({"inspect", "md5", "abc"});
  EXPECT_EQ(r.out, "900150983cd24fb0d6963f7d28e17f72\n");
}

TEST(InspectCommandsTest, CodingsFilterBytesExactly) {
  // A fixed seed gives the same 5000 bytes on each run, so a failure can be repeated. They range
  // over all byte values, not just printable text.
  std::mt19937_64 rng(76);
  std::string data(5000, '\0');
  for (auto& c : data) c = static_cast<char>(rng() & 0xFF);
  std::string in = temporaryFile("inspect-coding.bin", data);
  for (const char* coding : {"base64", "qp", "uu"}) {
    std::string encoded = in + "." + coding;
    std::string decoded = encoded + ".back";
    // The shell connects files to the CLI's standard streams, so raw bytes never pass through an
    // argument. With && a failed encode skips the decode and its status reaches the check below.
    std::string cmd = tq::stringWithFormat("'%s' inspect encode %s < '%s' > '%s' && '%s' inspect decode %s < '%s' > '%s'",
                                           MIRABOX_CLI, coding, in.c_str(), encoded.c_str(), MIRABOX_CLI, coding,
                                           encoded.c_str(), decoded.c_str());
    auto r = runProgram("/bin/sh", {"-c", cmd});
    EXPECT_EQ(r.status, 0) << coding << ": " << r.err;
    std::string back;
    ASSERT_TRUE(tq::FileManager::readFile(decoded, back));
    EXPECT_EQ(back, data) << coding;
  }
  // An unknown coding is a usage error, exit 2. Input without a uuencode "begin" line is bad data,
  // exit 1.
  EXPECT_EQ(cli({"inspect", "encode", "rot13"}).status, 2);
  auto noBegin = runProgram("/bin/sh", {"-c", std::string("echo nothing | '") + MIRABOX_CLI + "' inspect decode uu"});
  EXPECT_EQ(noBegin.status, 1);
}

}  // namespace
}  // namespace mirabox
