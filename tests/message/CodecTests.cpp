// The transfer codings and the digest: the documented edge cases, and
// random data checked against coreutils base64 and md5sum, sharutils
// uuencode/uudecode and Python's quopri.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "foundation/TQException.h"
#include "message/Base64.h"
#include "message/MD5.h"
#include "message/Oracle.h"
#include "message/QuotedPrintable.h"
#include "message/Quoting.h"
#include "message/TQUUCoder.h"

namespace mirabox {
namespace {

using test::shell;

// Keeps the shell from splitting or expanding the path. The path itself must hold no single quote,
// since that would end the quoting.
std::string shellQuoted(const std::string& path) { return "'" + path + "'"; }

// 0 to 3 cover the remainders of three-byte groups. A base64 line of 76 characters holds 57 bytes,
// so 56 to 58 and 113 and 114 lie around the ends of the first and second line.
const size_t kSizes[] = {0, 1, 2, 3, 56, 57, 58, 113, 114, 1000, 4096, 65537};

// A line feed follows a full line and a padded last group, but not a short last line without
// padding, as "abc" shows. 57 bytes make 19 groups, or 76 characters, plus the line feed: 77. The
// 58th byte starts a second line, "eA==".
TEST(Base64Test, EncodingEdgeCases) {
  EXPECT_EQ(encodedBase64Value("abc"), "YWJj");
  EXPECT_EQ(encodedBase64Value("ab"), "YWI=\n");
  EXPECT_EQ(encodedBase64Value("a"), "YQ==\n");
  EXPECT_EQ(encodedBase64Value(""), "");
  std::string e57 = encodedBase64Value(std::string(57, 'x'));
  EXPECT_EQ(e57.size(), 77u);
  EXPECT_EQ(e57.back(), '\n');
  std::string e58 = encodedBase64Value(std::string(58, 'x'));
  EXPECT_EQ(e58.substr(0, 77), e57);
  EXPECT_EQ(e58.substr(77), "eA==\n");
}

// Characters outside the alphabet are passed over, while the first "=" ends the data: "YWI=YWJj"
// gives "ab". An incomplete last group yields the whole bytes it holds: one character has 6 bits
// and gives nothing, two have 12 and give one byte, three have 18 and give two. Bytes above 0x7F
// are negative as a signed char, so a table lookup must not use them as they are.
TEST(Base64Test, DecodingSkipsWhatIsNotInTheAlphabet) {
  struct Case {
    const char* text;
    const char* bytes;
  } cases[] = {
      {"YWJj", "abc"},          {"YW\nJj", "abc"},        {"Y W\tJ j\r\n", "abc"},
      {"YW*J.j!", "abc"},       {"YWI=", "ab"},           {"YQ==", "a"},
      {"YWI=YWJj", "ab"},       {"=YWJj", ""},            {"YWJjY", "abc"},
      {"YWJjYW", "abca"},       {"YWJjYWI", "abcab"},     {"", ""},
      {"\xff\xfeYWJj\x80", "abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(decodedBase64Value(c.text), c.bytes) << c.text;
}

// The seed is fixed, so a failing size fails again with the same data. Both directions are checked
// against the external program, which must be installed.
TEST(Base64Test, AgreesWithCoreutils) {
  std::mt19937_64 rng(20260428);
  for (size_t n : kSizes) {
    std::string data = test::randomBytes(rng, n);
    // Of these sizes only 3 gives a text with no line feed at its end: it is a whole group, so it
    // has no padding, and it does not fill a line.
    std::string ours = encodedBase64Value(data);
    std::string in = test::writeTemporary("b64in", data), enc = test::writeTemporary("b64ours", ours);
    auto theirs = shell("base64 -w 76 " + shellQuoted(in));
    ASSERT_EQ(theirs.status, 0) << theirs.err;
    // coreutils always ends with a line feed; otherwise the texts agree.
    EXPECT_EQ(n == 0 || ours.back() == '\n' ? ours : ours + "\n", theirs.out) << n;
    EXPECT_EQ(decodedBase64Value(theirs.out), data) << n;
    auto back = shell("base64 -d " + shellQuoted(enc));
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.out, data) << n;
  }
}

TEST(MD5Test, AgreesWithKnownDigestsAndMd5sum) {
  EXPECT_EQ(stringWithMD5Encoding(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(stringWithMD5Encoding("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(stringWithMD5Encoding("<1896.697170952@dbc.mtview.ca.us>tanstaaf"), "c4c9334bac560ecc979e58001b3e22fb");
  std::mt19937_64 rng(1321);
  // MD5 pads with one byte and an 8-byte length up to a multiple of 64. 55 bytes just fit, as 55 +
  // 1 + 8 = 64, while 56 need a second block; 63 to 65 lie around the block size itself.
  for (size_t n : {size_t{55}, size_t{56}, size_t{63}, size_t{64}, size_t{65}, size_t{1000}, size_t{100000}}) {
    std::string data = test::randomBytes(rng, n);
    auto theirs = shell("md5sum " + shellQuoted(test::writeTemporary("md5", data)));
    ASSERT_EQ(theirs.status, 0);
    // md5sum prints the file name after the digest, so only the 32 hex digits are compared.
    EXPECT_EQ(stringWithMD5Encoding(data), theirs.out.substr(0, 32)) << n;
    MD5 pieces;  // the same digest fed in uneven pieces
    // The pieces begin with 7, 14, 28 and 56 bytes, so block borders fall at changing places
    // inside them. The step is computed from the same i as the length, which leaves no gap or
    // overlap, and substr() cuts the last piece to what is left.
    for (size_t i = 0; i < n; i += 7 + i % 61) pieces.update(std::string_view(data).substr(i, 7 + i % 61));
    EXPECT_EQ(pieces.hexDigest(), theirs.out.substr(0, 32)) << n;
  }
}

// Returns the lines without their line feeds. A final line feed adds no empty line at the end, but
// empty lines in between are kept: "a\n\nb" gives "a", "" and "b".
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    // An unterminated last line runs to the end of the text; start then becomes size() + 1, which
    // ends the loop.
    if (lf == std::string::npos) lf = text.size();
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  return lines;
}

// Every line at most 76 characters; none starts with "From "; no blank
// ends a line; every escape whole.
void expectWellFormedQP(const std::string& qp) {
  for (const auto& line : linesOf(qp)) {
    // The "=" of a soft break counts towards the 76.
    EXPECT_LE(line.size(), 76u) << line;
    EXPECT_FALSE(tq::hasPrefix(line, "From ")) << line;
    if (!line.empty()) {
      EXPECT_TRUE(line.back() != ' ' && line.back() != '\t') << line;
    }
    // A "=" that is the last character of the line is a soft break and is skipped; any other must
    // begin an escape.
    for (size_t i = 0; i < line.size(); ++i)
      if (line[i] == '=' && i + 1 < line.size()) {
        // Guards the read of line[i + 2] below: for a line "=4" this is 3 <= 2 and fails. Being
        // fatal, it returns from this helper, while the calling test goes on.
        ASSERT_LE(i + 3, line.size()) << line;
        EXPECT_TRUE(isxdigit(static_cast<unsigned char>(line[i + 1])) && isxdigit(static_cast<unsigned char>(line[i + 2])))
            << line;
      }
  }
}

// "From " at the start of a line has its F written as =46. Tabs and carriage returns are escaped,
// line feeds stay as they are, and of several blanks before a line end only the last is escaped,
// which is enough to keep the others from being stripped.
TEST(QuotedPrintableTest, EncodingEdgeCases) {
  struct Case {
    std::string data, encoded;
  } cases[] = {
      {"", ""},
      {"plain text\n", "plain text\n"},
      {"From here\nFrom there", "=46rom here\n=46rom there"},
      {"a=b\tc\r\n", "a=3Db=09c=0D\n"},
      {"trailing  \nend ", "trailing =20\nend=20"},
      {"caf\xe9", "caf=E9"},
  };
  for (const auto& c : cases) EXPECT_EQ(quotedPrintableStringWithData(c.data), c.encoded) << c.data;

  std::string letters(200, 'x');
  std::string qp = quotedPrintableStringWithData(letters);
  auto lines = linesOf(qp);
  // 200 letters split as 75 + 75 + 50, because the soft break takes the 76th column of the first
  // two lines.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], std::string(75, 'x') + "=");
  EXPECT_EQ(lines[1], std::string(75, 'x') + "=");
  EXPECT_EQ(lines[2], std::string(50, 'x'));
  // A line of exactly 76 characters needs no soft break.
  EXPECT_EQ(quotedPrintableStringWithData(std::string(76, 'y') + "\n"), std::string(76, 'y') + "\n");
  // Breaks go after blanks; escapes are never split.
  std::string words;
  // Each word encodes to "word=E9 ", 8 characters, so the text runs to 320 and has to be broken
  // several times near blanks and escapes.
  for (int i = 0; i < 40; ++i) words += "word\xe9 ";
  expectWellFormedQP(quotedPrintableStringWithData(words));
  // "From " after a soft break is protected too, and counted.
  std::string fromAfterBreak = std::string(74, 'a') + " From me";
  std::string encoded = quotedPrintableStringWithData(fromAfterBreak);
  expectWellFormedQP(encoded);
  EXPECT_EQ(decodeQuotedPrintableWithString(encoded), fromAfterBreak);
}

// Damaged input is decoded as far as possible, never refused. Blanks between "=" and the line end
// belong to the soft break. In "bad=G1" the "=G" is dropped and the 1 kept, while "x=A\ny" loses
// "=A" and the line feed. Line ends outside a soft break keep their carriage return.
TEST(QuotedPrintableTest, DecodingEdgeCases) {
  struct Case {
    const char* text;
    const char* data;
  } cases[] = {
      {"a=3Db", "a=b"},           {"a=3db", "a=b"},        {"soft=\nbreak", "softbreak"},
      {"soft=\r\nbreak", "softbreak"}, {"blanks=  \t\nafter", "blanksafter"}, {"blanks= \r\nafter", "blanksafter"},
      {"x=A\ny", "xy"},           {"bad=G1", "bad1"},      {"open=", "open"},
      {"open=4", "open"},         {"=46rom x", "From x"},  {"keep\r\nlines\n", "keep\r\nlines\n"},
      {"a= b", "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeQuotedPrintableWithString(c.text), c.data) << c.text;
}

// Python decodes our text and we decode Python's, for random text as well as random bytes, after
// our own round trip.
TEST(QuotedPrintableTest, AgreesWithPythonQuopri) {
  std::mt19937_64 rng(2045);
  for (size_t n : kSizes) {
    for (bool binary : {false, true}) {
      std::string data = binary ? test::randomBytes(rng, n) : test::randomText(rng, n);
      std::string ours = quotedPrintableStringWithData(data);
      expectWellFormedQP(ours);
      EXPECT_EQ(decodeQuotedPrintableWithString(ours), data) << n;
      std::string enc = test::writeTemporary("qpours", ours);
      // With -c, Python hands the argument after the program text over as sys.argv[1].
      auto decoded = test::runProgram(
          "/usr/bin/python3",
          {"-c", "import quopri, sys\nsys.stdout.buffer.write(quopri.decodestring(open(sys.argv[1], 'rb').read()))",
           enc});
      ASSERT_EQ(decoded.status, 0) << decoded.err;
      EXPECT_EQ(decoded.out, data) << n << (binary ? " binary" : " text");
      // quopri's encoder rewrites carriage returns next to line ends, so
      // the data it encodes has none.
      std::string noCR = data;
      tq::replaceAll(noCR, "\r", "");
      auto theirs = test::runProgram(
          "/usr/bin/python3",
          {"-c", "import quopri, sys\nsys.stdout.buffer.write(quopri.encodestring(open(sys.argv[1], 'rb').read()))",
           test::writeTemporary("qpnocr", noCR)});
      ASSERT_EQ(theirs.status, 0) << theirs.err;
      EXPECT_EQ(decodeQuotedPrintableWithString(theirs.out), noCR) << n << (binary ? " binary" : " text");
    }
  }
}

// Gives each test a directory of its own to decode into. A fatal failure in SetUp() keeps the test
// body from running without it.
class UUCoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _dir = test::temporaryPath("uudir");
    ASSERT_TRUE(tq::FileManager::createDirectoryWithPath(_dir));
  }
  std::string _dir;
};

// Our text is compared with uuencode's and decoded by uudecode, and uuencode's text is decoded by
// us.
TEST_F(UUCoderTest, AgreesWithSharutils) {
  std::mt19937_64 rng(1980);
  for (size_t n : kSizes) {
    std::string data = test::randomBytes(rng, n);
    std::string in = test::writeTemporary("uuin", data);
    std::string ours = TQUUCoder::encodedText(data, 0644, "data.bin");
    auto theirs = shell("uuencode " + shellQuoted(in) + " data.bin");
    ASSERT_EQ(theirs.status, 0) << theirs.err;
    // Short last groups are padded with zeros, as uuencode pads them.
    std::string theirsText = theirs.out;
    size_t begin = theirsText.find('\n');
    // Compared from the first line feed on, which leaves out the begin line: uuencode writes the
    // input file's own mode there, and that need not be 644.
    EXPECT_EQ(ours.substr(ours.find('\n')), theirsText.substr(begin)) << n;
    auto back = shell("uudecode -o /dev/stdout " + shellQuoted(test::writeTemporary("uuours", ours)));
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.out, data) << n;
    std::string decoded;
    bool sawEnd = false;
    auto lines = TQUUCoder::linesOfText(theirsText);
    std::string_view line;
    // Taking the first line moves the reader past "begin", so decodeLines() starts at the first
    // data line.
    ASSERT_TRUE(lines(line) && TQUUCoder::parseBeginLine(line));
    ASSERT_TRUE(TQUUCoder::decodeLines(lines, decoded, &sawEnd));
    EXPECT_TRUE(sawEnd);
    EXPECT_EQ(decoded, data) << n;
  }
}

// Follows a file through encoding, a changed begin line and decoding, then the cases that must
// fail without leaving a file behind.
TEST_F(UUCoderTest, FilesInAndOut) {
  std::string source = test::writeTemporary("attachment.dat", std::string("\x01\x02\x03hello", 8));
  // A mode unlike the usual 644, so that the "begin 640" below must come from the file itself.
  chmod(source.c_str(), 0640);
  std::string encodedPath = test::temporaryPath("encoded.uu");
  TQUUCoder::defaultCoder().uuencodeWithPathFilenameDestinationPath(source, "", encodedPath);
  std::string encoded = test::readFileOrEmpty(encodedPath);
  EXPECT_TRUE(tq::hasPrefix(encoded, "begin 640 " + tq::lastPathComponent(source) + "\n"));
  // The backquote line announces zero bytes and closes the data.
  EXPECT_TRUE(tq::hasSuffix(encoded, "`\nend\n"));

  // The new begin line comes after two lines to be passed over, one of which starts with the
  // letters "begin". Of the path a/b/c.txt only the last part is used, so the file lands directly
  // in _dir.
  std::string renamed = "junk\nbeginning of nothing\nbegin 600 a/b/c.txt\n" + encoded.substr(encoded.find('\n') + 1);
  EXPECT_EQ(uudecodeStringWithDestinationPath(renamed, _dir), "c.txt");
  EXPECT_EQ(test::readFileOrEmpty(_dir + "/c.txt"), std::string("\x01\x02\x03hello", 8));
  struct stat st;
  ASSERT_EQ(stat((_dir + "/c.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The name exists now: never overwritten.
  EXPECT_THROW(uudecodeStringWithDestinationPath(renamed, _dir), tq::TQException);

  EXPECT_THROW(TQUUCoder::defaultCoder().uuencodeWithPathFilenameDestinationPath(_dir, "x", encodedPath),
               tq::TQException);
  EXPECT_THROW(uudecodeStringWithDestinationPath("no begin here\n", _dir), tq::TQException);
  EXPECT_THROW(uudecodeStringWithDestinationPath("beginning 644 x\n", _dir), tq::TQException);
  // The data stops before the zero-length line, so it counts as cut off and is refused.
  // "noend.txt" below has that line and lacks only "end", which is accepted.
  EXPECT_THROW(uudecodeStringWithDestinationPath("begin 644 cut.txt\n#:&D*\n", _dir), tq::TQException);
  EXPECT_FALSE(tq::FileManager::fileExists(_dir + "/cut.txt"));
  EXPECT_THROW(uudecodeStringWithDestinationPath("begin 644 x\n`\nend\n", _dir + "/missing"), tq::TQException);
  // Without "end" the data is still decoded.
  EXPECT_EQ(uudecodeStringWithDestinationPath("begin 644 noend.txt\n#:&D*\n`\n", _dir), "noend.txt");
  // "#" is 35 - 32 = 3 bytes. ":&D*" stands for 26, 6, 36 and 10, whose 24 bits are 0x68 0x69
  // 0x0A, or "hi" and a line feed.
  EXPECT_EQ(test::readFileOrEmpty(_dir + "/noend.txt"), "hi\n");
}

TEST_F(UUCoderTest, ShortLinesReadAsZeros) {
  // "   " (three zero bytes) with its trailing blanks stripped by a transport.
  std::string decoded;
  bool sawEnd = false;
  auto lines = TQUUCoder::linesOfText("#\n`\nend\n");
  ASSERT_TRUE(TQUUCoder::decodeLines(lines, decoded, &sawEnd));
  EXPECT_EQ(decoded, std::string(3, '\0'));
  decoded.clear();
  // The same data with carriage returns, which must count neither as data nor as part of "end".
  auto crlf = TQUUCoder::linesOfText("#:&D*\r\n`\r\nend\r\n");
  ASSERT_TRUE(TQUUCoder::decodeLines(crlf, decoded, &sawEnd));
  EXPECT_EQ(decoded, "hi\n");
  EXPECT_TRUE(sawEnd);
  // Only a whole "begin MODE NAME" line starts a part.
  EXPECT_FALSE(TQUUCoder::parseBeginLine("begin"));
  EXPECT_FALSE(TQUUCoder::parseBeginLine("begin 644"));
  EXPECT_FALSE(TQUUCoder::parseBeginLine("begin-base64 644 x"));
  // The mode is octal, so 9 is not a digit of it.
  EXPECT_FALSE(TQUUCoder::parseBeginLine("begin 9 x"));
  // The name is the rest of the line, blanks included.
  EXPECT_EQ(TQUUCoder::parseBeginLine("begin 755 run me")->name, "run me");
}

// There is one prefix more than there are line feeds: "one\ntwo\n" has two and gets three, the
// last before the empty rest.
TEST(QuotingTest, EveryLineOfTheRangeIsPrefixed) {
  struct Case {
    std::string text, quoted;
  } cases[] = {
      {"", "> "},
      {"one", "> one"},
      {"one\ntwo\n", "> one\n> two\n> "},
      {"\n\n", "> \n> \n> "},
  };
  for (const auto& c : cases) EXPECT_EQ(quotedString(c.text), c.quoted) << c.text;
  EXPECT_EQ(quotedStringWithQuotePrefix("a\nb", "| "), "| a\n| b");
  std::string text = "keep\nquote\nthis\nkeep";
  // Offset 5 and length 11 cover "quote\nthis\n". The line feed that ends the range is inside it,
  // so the line it opens, the last "keep", gets the prefix too.
  quoteRangeWithQuotePrefix(text, 5, 11, ">");
  EXPECT_EQ(text, "keep\n>quote\n>this\n>keep");
}

}  // namespace
}  // namespace mirabox
