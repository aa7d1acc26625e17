// "inspect mime": its exact output, and the leaf lists it prints checked
// against Python's email package (policy=default) on Python's own e-mail
// test messages and on a few harder messages of our own.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "foundation/FileManager.h"
#include "foundation/ProcessInfo.h"
#include "foundation/TQString.h"
#include "support/TestHome.h"

namespace mirabox {
namespace {

using test::runProgram;

// Returns the full path. The last part of it is the name that the leaf lists are later matched by.
std::string temporaryFile(const std::string& name, const std::string& contents) {
  std::string path = tq::appendPathComponent(tq::ProcessInfo::temporaryDirectory(), name);
  tq::FileManager::writeFileAtomically(path, contents, 0600);
  return path;
}

TEST(InspectMime, PrintsOneLinePerLeaf) {
  // The message starts with an mbox "From " line, which must not disturb the headers. The
  // message/rfc822 part gets no line of its own; the image inside it does. The empty filename must
  // print as "-", the mark for a missing value.
  std::string path = temporaryFile("inspect-mime.eml",
                                   "From a@b Mon Jan  1 00:00:00 2024\n"
                                   "Content-Type: multipart/mixed; boundary=\"b\"\n\n"
                                   "--b\nContent-Type: text/plain; charset=\"UTF-8\"\n\nline one\r\nline two\r\n"
                                   "--b\nContent-Type: message/rfc822\n\n"
                                   "Subject: inner\nContent-Type: image/gif; name=\"=?utf-8?q?Bild_=C3=BC?=.gif\"\n"
                                   "Content-Transfer-Encoding: base64\n\nR0lGODlh\n"
                                   "--b\nContent-Type: application/octet-stream\n"
                                   "Content-Disposition: attachment; filename=\"\"\n\nx\n"
                                   "--b--\n");
  // The columns are type, charset, file name, size and SHA-256. The first text is "line one", a
  // line feed and "line two", so 8 + 1 + 8 = 17 bytes, and the base64 R0lGODlh decodes to 6.
  auto r = runProgram(MIRABOX_CLI, {"inspect", "mime", path});
  EXPECT_EQ(r.status, 0) << r.err;
  // The CR LF before a delimiter belongs to it; the one inside becomes LF.
  EXPECT_EQ(r.out,
            "text/plain\tutf-8\t-\t17\tb6858b03a6cae635deeaeab09a74e598979b72c917cbfff0bb3fe2cd05111dbc\n"
            "image/gif\t-\tBild \xC3\xBC.gif\t6\t610f5ae4d76e332636a17bd357fd6ce99029316a99d320280d4d77a746bf29e8\n"
            "application/octet-stream\t-\t-\t1\t2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881\n");
  EXPECT_EQ(runProgram(MIRABOX_CLI, {"inspect", "mime", path + ".missing"}).status, 1);
  EXPECT_EQ(runProgram(MIRABOX_CLI, {"inspect", "mime"}).status, 2);
}

// "== NAME" followed by the leaf lines of that file.
std::map<std::string, std::vector<std::vector<std::string>>> leavesByFile(const std::string& output) {
  std::map<std::string, std::vector<std::vector<std::string>>> result;
  std::string current;
  for (const auto& line : tq::split(output, '\n')) {
    // Splitting at line feeds leaves an empty piece after the last one, which would otherwise
    // count as a leaf.
    if (line.empty()) continue;
    if (tq::hasPrefix(line, "== ")) {
      current = line.substr(3);
      // The bare lookup creates the entry, so a file with no leaf lines still counts when
      // compare() checks the number of files.
      result[current];
    } else {
      result[current].push_back(tq::split(line, '\t'));
    }
  }
  return result;
}

// One run of the script handles the whole list. Its output must use the same "== NAME" headings
// and tab-separated columns as mirabox() builds, because leavesByFile() parses both.
std::string pythonLeaves(const std::vector<std::string>& files) {
  std::vector<std::string> args = {std::string(MIRABOX_SOURCE_DIR) + "/tests/cli/python_mime_leaves.py"};
  args.insert(args.end(), files.begin(), files.end());
  auto r = runProgram("/usr/bin/python3", args);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

std::string mirabox(const std::vector<std::string>& files) {
  std::string out;
  // The CLI is run once for each file, and the heading is added here because its output carries
  // none.
  for (const auto& file : files) {
    auto r = runProgram(MIRABOX_CLI, {"inspect", "mime", file});
    EXPECT_EQ(r.status, 0) << file << ": " << r.err;
    // Just the last path component becomes the key. Two files of the same name in different
    // directories would be merged into one entry.
    out += "== " + tq::lastPathComponent(file) + "\n" + r.out;
  }
  return out;
}

// The values are column positions in a leaf line, so their order must follow the output. compare()
// also loops from Type to Digest and relies on them being consecutive.
enum Field { Type = 0, Charset, FileName, Size, Digest };

// Where Mirabox reads a message differently on purpose.
struct Difference {
  const char* file;
  // Counted from 0 in the order the leaves are printed.
  size_t leaf;
  // Field values that are left uncompared for this one leaf. The other columns must still agree.
  std::set<int> fields;
  // Written for the reader; compare() does not use it.
  const char* reason;
};

// A failed ASSERT leaves this function at once, which needs a void return type, while a failed
// EXPECT lets the remaining fields be reported too.
void compare(const std::string& pythonOut, const std::string& ours, const std::vector<Difference>& differences) {
  auto expected = leavesByFile(pythonOut), actual = leavesByFile(ours);
  ASSERT_EQ(expected.size(), actual.size());
  for (const auto& [file, leaves] : expected) {
    // Looking up a name that Mirabox's output lacks gives an empty list, so the count check below
    // reports it when Python found leaves there.
    const auto& mine = actual[file];
    // Leaf i of one list is compared with leaf i of the other, so the counts must match before the
    // loop indexes both.
    ASSERT_EQ(mine.size(), leaves.size()) << file << "\npython:\n" << pythonOut << "\nmirabox:\n" << ours;
    for (size_t i = 0; i < leaves.size(); ++i) {
      // Starts empty for each leaf, so an exception granted to one never carries over to the next.
      std::set<int> skip;
      // Parts Python keeps no bytes of ("?"): type, charset and name only.
      if (leaves[i].size() == 5 && leaves[i][Size] == "?") skip = {Size, Digest};
      for (const auto& d : differences)
        if (file == d.file && i == d.leaf) skip.insert(d.fields.begin(), d.fields.end());
      // A file name with a tab in it would split into extra columns and shift the rest, so the
      // count is checked before the fields are indexed.
      ASSERT_EQ(mine[i].size(), 5u) << file;
      for (int f = Type; f <= Digest; ++f) {
        if (skip.count(f)) continue;
        // The columns are compared as text, so sizes and digests have to be written the same way
        // by both programs.
        EXPECT_EQ(mine[i][f], leaves[i][f]) << file << " leaf " << i << " field " << f;
      }
    }
  }
}

TEST(InspectMime, MatchesPythonOnItsEmailTestMessages) {
  // The package manager's file list tells where the messages are installed, so their directory
  // need not be known here.
  auto listing = runProgram("/usr/bin/dpkg", {"-L", "libpython3.11-testsuite"});
  ASSERT_EQ(listing.status, 0) << "libpython3.11-testsuite is not installed (scripts/packages.d/filters.txt)";
  std::vector<std::string> files;
  for (const auto& line : tq::split(listing.out, '\n'))
    if (line.find("/test_email/data/msg_") != std::string::npos && tq::hasSuffix(line, ".txt")) files.push_back(line);
  // Without a lower bound, a changed path would leave the list empty and the test would pass
  // having compared nothing.
  ASSERT_GE(files.size(), 40u);
  // Type, charset and file name of this leaf are still compared; just the two columns that depend
  // on its bytes are excused.
  std::vector<Difference> differences = {
      {"msg_15.txt",
       0,
       {Size, Digest},
       "a multipart/alternative that reuses its parent's boundary has no parts; the line end before the parent's "
       "delimiter belongs to the delimiter (RFC 2046), where Python keeps it as content"},
  };
  compare(pythonLeaves(files), mirabox(files), differences);
}

TEST(InspectMime, MatchesPythonOnHarderMessages) {
  // The name is both the temporary file's name and the key used in the differences below. The
  // texts aim at places where readers easily part ways: in nested.eml one boundary is the
  // beginning of another, and in noclose.eml "--abcdef" is no delimiter, "--abc" with trailing
  // spaces is one, and the closing line never comes.
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"rfc2231.eml",
       "Content-Type: multipart/mixed; boundary=\"b1\"\n\n--b1\n"
       "Content-Type: application/pdf; name*=UTF-8''r%C3%A9sum%C3%A9.pdf\n"
       "Content-Disposition: attachment; filename*0*=UTF-8''na%C3%AFve%20; filename*1=\"file.txt\"\n"
       "Content-Transfer-Encoding: base64\n\naGVsbG8gd29ybGQ=\n--b1\n"
       "Content-Type: text/plain; charset=\"ISO-8859-15\"\n"
       "Content-Disposition: attachment; filename=\"=?utf-8?q?Gr=C3=BC=C3=9Fe?=.txt\"\n"
       "Content-Transfer-Encoding: quoted-printable\n\nCaf=E9 =A4\nsoft =\nbreak\n--b1\n"
       "Content-Type: text/plain; name=\"semi;colon \\\"quoted\\\".txt\"\n\nx\n--b1--\n"},
      {"crlf.eml",
       "Content-Type: multipart/alternative; boundary=XYZ\r\n\r\npre\r\n--XYZ\r\n"
       "Content-Type: text/plain; charset=utf-8\r\n\r\nline1\r\nline2\r\n--XYZ\r\nContent-Type: text/html\r\n"
       "Content-Transfer-Encoding: base64\r\n\r\nPGI+aGk8L2I+DQo=\r\n--XYZ--\r\nepilogue\r\n"},
      {"nested.eml",
       "Content-Type: multipart/mixed; boundary=\"outer\"\n\n--outer\n"
       "Content-Type: multipart/related; boundary=\"outer-inner\"\n\n--outer-inner\n"
       "Content-Type: text/html; charset=windows-1252\n\n<p>hi \x93there\x94</p>\n--outer-inner\n"
       "Content-Type: image/png\nContent-Transfer-Encoding: base64\n\niVBORw0KGgo=\n--outer-inner--\n--outer\n"
       "Content-Type: message/rfc822\n\nSubject: inner\nContent-Type: text/plain; charset=koi8-r\n\n"
       "\xF0\xD2\xC9\xD7\xC5\xD4\n--outer\nContent-Type: text/x-unknown; charset=us-ascii\n"
       "Content-Transfer-Encoding: x-uuencode\nContent-Disposition: attachment; filename=\"../../etc/passwd\"\n\n"
       "begin 644 x.txt\n%:&5L;&\\`\n`\nend\n--outer--\n"},
      {"digest.eml",
       "Content-Type: multipart/digest; boundary=\"d\"\n\n--d\n\nSubject: one\n\nfirst\n--d\n\nSubject: two\n"
       "Content-Type: text/plain; charset=iso-8859-1\n\nsecond \xE9\n--d--\n"},
      {"noclose.eml",
       "Content-Type: multipart/mixed; boundary=abc\n\n--abc\nContent-Type: text/plain\n\nfirst\n--abcdef\n"
       "not a delimiter\n--abc  \nContent-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\n"
       "AAEC\nAwQF\nBgcI=\n"},
      {"folded.eml",
       "Content-Type: multipart/mixed;\n\tboundary=\"----=_Part_1_2.3\"\n\n------=_Part_1_2.3\n"
       "Content-Type: text/plain;\n charset=UTF-8\nContent-Disposition: attachment;\n filename=\"long\n name.txt\"\n\n"
       "data\n------=_Part_1_2.3--\n"},
      {"badb64.eml",
       "Content-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\nQUJD\nRE*VG\n=\nRk=dH\n"},
      {"qpodd.eml",
       "Content-Type: text/plain\nContent-Transfer-Encoding: quoted-printable\n\na=ZZb =3D=3d= \ntrail  \t\nend=\n"},
      {"dupparam.eml",
       "Content-Type: text/plain; charset=utf-8; charset=iso-8859-1; name=first.txt; name=second.txt\n"
       "Content-Disposition: inline; filename=plain.txt; filename*=utf-8''ext%E2%82%AC.txt\n\nx\n"},
  };
  std::vector<std::string> files;
  // Each text is written under its own name, so the headings in both outputs lead back to the
  // case.
  for (const auto& c : cases) files.push_back(temporaryFile(c.name, c.text));
  // In dupparam.eml Mirabox takes ext€.txt from filename* and Python takes plain.txt, so the name
  // is skipped. The charset, also given twice there, is still compared, so both must pick the same
  // one.
  std::vector<Difference> differences = {
      {"badb64.eml",
       0,
       {Size, Digest},
       "an \"=\" ends base64 data wherever it stands (RFC 2045 6.8); Python skips an early one and reads on"},
      {"qpodd.eml",
       0,
       {Size, Digest},
       "an invalid quoted-printable escape is dropped with a warning (the transfer codings' rule); Python keeps it"},
      {"dupparam.eml",
       0,
       {FileName},
       "an RFC 2231 extended filename* wins over a plain filename (RFC 6266 4.3); Python takes the first"},
  };
  // Both sides read the same files, and any disagreement not listed above fails the test.
  compare(pythonLeaves(files), mirabox(files), differences);
}

}  // namespace
}  // namespace mirabox
