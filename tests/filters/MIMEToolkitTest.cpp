// The MIME toolkit on its own: types, parameters (RFC 2045 and 2231),
// charsets by exact name through iconv, the streaming transfer decoder and
// the multipart splitter.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "filters/MIME.h"
#include "filters/MIMECharset.h"
#include "filters/MIMEParameters.h"
#include "filters/MIMEParser.h"
#include "filters/MIMETransferDecoder.h"
#include "message/Base64.h"
#include "message/Charset.h"
#include "message/QuotedPrintable.h"

namespace mirabox {
namespace {

TEST(MIMEToolkit, TypesAndSubtypes) {
  struct Case {
    const char* value;
    const char* both;
    const char* type;
    const char* subtype;  // nullptr: none
  } cases[] = {
      {"Text/Plain; charset=us-ascii", "text/plain", "text", "plain"},
      {"  multipart/mixed;boundary=x", "multipart/mixed", "multipart", "mixed"},
      {"text/html (comment)", "text/html", "text", "html"},
      {"text", "text", "text", nullptr},
      {"application/octet-stream\n", "application/octet-stream", "application", "octet-stream"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MIME::contentTypeAndSubtypeWithString(c.value), c.both) << c.value;
    EXPECT_EQ(MIME::contentTypeWithString(c.value), c.type) << c.value;
    auto sub = MIME::subtypeWithString(c.value);
    EXPECT_EQ(sub.has_value(), c.subtype != nullptr) << c.value;
    if (sub && c.subtype) {
      EXPECT_EQ(*sub, c.subtype);
    }
  }
  // The effective type of a part follows RFC 2045: malformed means text/plain.
  EXPECT_EQ(MIMEParser::mediaType(std::nullopt, false), "text/plain");
  EXPECT_EQ(MIMEParser::mediaType(std::nullopt, true), "message/rfc822");
  EXPECT_EQ(MIMEParser::mediaType("", false), "text/plain");
  EXPECT_EQ(MIMEParser::mediaType("image", false), "text/plain");
  EXPECT_EQ(MIMEParser::mediaType("a/b/c", false), "text/plain");
  EXPECT_EQ(MIMEParser::mediaType("IMAGE/GIF;\n name=x", false), "image/gif");
}

TEST(MIMEToolkit, Parameters) {
  struct Case {
    const char* value;
    std::vector<std::pair<std::string, std::string>> expected;
  } cases[] = {
      // A quoted value keeps its blanks; an unquoted one stops at the first.
      {"text/plain; name=\"a b.txt\"; x=c d", {{"name", "a b.txt"}, {"x", "c"}}},
      // Quoted pairs, a ";" inside quotes, names in lower case, case of values kept.
      {"a/b; FileName=\"semi;colon \\\"q\\\".txt\"; Charset=UTF-8",
       {{"filename", "semi;colon \"q\".txt"}, {"charset", "UTF-8"}}},
      // Folding, comments and empty or value-less parameters.
      {"multipart/mixed;\r\n\tboundary=\"----=_Part_1\" (the boundary);; lonely; x=1",
       {{"boundary", "----=_Part_1"}, {"x", "1"}}},
      // RFC 2231: an extended value, continuations mixing plain and extended
      // sections, and an extended value winning over a plain one.
      {"a/b; title*=iso-8859-1'en'%A3%20rates", {{"title", "\xC2\xA3 rates"}}},
      {"a/b; filename*1=\"part two\"; filename*0*=UTF-8''na%C3%AFve%20", {{"filename", "na\xC3\xAFve part two"}}},
      {"a/b; filename=plain.txt; filename*=utf-8''%E2%82%AC.txt", {{"filename", "\xE2\x82\xAC.txt"}}},
      // A name given twice keeps its first value.
      {"a/b; charset=utf-8; charset=latin1", {{"charset", "utf-8"}}},
      // An extended value without the charset quotes is all text.
      {"a/b; n*=abc%41", {{"n", "abcA"}}},
  };
  for (const auto& c : cases) {
    auto p = MIME::parametersWithString(c.value);
    ASSERT_TRUE(p) << c.value;
    EXPECT_EQ(p->entries(), c.expected) << c.value;
  }
  EXPECT_FALSE(MIME::parametersWithString("text/plain"));
  EXPECT_TRUE(MIME::parametersWithString("text/plain;")->empty());
  EXPECT_EQ(*MIMEParser::boundary("multipart/mixed; boundary=\"b  \""), "b");
  EXPECT_FALSE(MIMEParser::boundary("multipart/mixed; boundary=\"\""));
}

TEST(MIMEToolkit, CharsetsAreMatchedByExactName) {
  struct Case {
    const char* charset;
    std::string bytes;
    const char* utf8;
  } cases[] = {
      {"ISO-8859-1", "caf\xE9 \xA4", "caf\xC3\xA9 \xC2\xA4"},
      {"iso-8859-15", "caf\xE9 \xA4", "caf\xC3\xA9 \xE2\x82\xAC"},  // not caught by iso-8859-1
      {"windows-1252", "\x93q\x94 \x80", "\xE2\x80\x9Cq\xE2\x80\x9D \xE2\x82\xAC"},
      {"koi8-r", "\xF0\xD2\xC9\xD7\xC5\xD4", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"ISO-2022-JP", "\x1B$B$3$s\x1B(B", "\xE3\x81\x93\xE3\x82\x93"},
      {"GB18030", "\xC4\xE3\xBA\xC3", "\xE4\xBD\xA0\xE5\xA5\xBD"},
      {"utf-8", "ok \xC3\xA9 bad \xFF!", "ok \xC3\xA9 bad \xEF\xBF\xBD!"},
      {"unicode-1-1", std::string("\x00h\x00i", 4), "hi"},
      {"utf-16", std::string("\xFF\xFEh\x00i\x00", 6), "hi"},
      // Unknown, missing or not a plain name: unlabeled text, UTF-8 else windows-1252.
      {"x-no-such-charset", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"", "caf\xE9", "caf\xC3\xA9"},
      {"utf-8//IGNORE", "\x93q\x94", "\xE2\x80\x9Cq\xE2\x80\x9D"},
      // us-ascii with 8-bit bytes is read as unlabeled text.
      {"us-ascii", "\xE9t\xE9", "\xC3\xA9t\xC3\xA9"},
      // Bytes invalid in the charset become U+FFFD, the rest is kept.
      {"shift_jis", "a\x81\x20z", "a\xEF\xBF\xBD z"},
  };
  for (const auto& c : cases) EXPECT_EQ(Charset::displayString(c.bytes, c.charset), c.utf8) << c.charset;

  EXPECT_EQ(MIMECharset::stringEncodingForCharset("ISO-8859-1"), StringEncoding::ISOLatin1);
  EXPECT_EQ(MIMECharset::stringEncodingForCharset("latin1"), StringEncoding::ISOLatin1);
  EXPECT_EQ(MIMECharset::stringEncodingForCharset("iso-8859-15"), StringEncoding::None);
  EXPECT_EQ(MIMECharset::stringEncodingForCharset("UTF8"), StringEncoding::UTF8);
  EXPECT_STREQ(MIMECharset::charsetForString("plain"), "us-ascii");
  EXPECT_STREQ(MIMECharset::charsetForString("caf\xC3\xA9"), "iso-8859-1");
  EXPECT_STREQ(MIMECharset::charsetForString("\xC5\x82\xC3\xB3"
                                             "d\xC5\xBA"),
               "iso-8859-2");
  EXPECT_STREQ(MIMECharset::charsetForString("\xE2\x82\xAC"), "utf-8");
}

std::string decodeInPieces(MIMETransferDecoder::Encoding e, std::string_view text, bool lineEnds, size_t* pieces) {
  std::string out;
  *pieces = 0;
  MIMETransferDecoder::decode(e, text, lineEnds, [&](std::string_view b) {
    out.append(b);
    ++*pieces;
    return true;
  });
  return out;
}

TEST(MIMEToolkit, TransferDecodingStreamsInPieces) {
  std::mt19937_64 rng(8);
  std::string bytes(300000, '\0');
  for (auto& c : bytes) c = static_cast<char>(rng());
  size_t pieces = 0;
  // Line ends of odd lengths and stray characters put groups across the
  // piece boundaries.
  std::string b64 = encodedBase64Value(bytes), messy;
  for (size_t i = 0; i < b64.size(); ++i) {
    if (b64[i] == '\n') continue;
    messy += b64[i];
    if (i % 61 == 0) messy += "\r\n";
    if (i % 997 == 0) messy += '*';
  }
  EXPECT_EQ(decodeInPieces(MIMETransferDecoder::Encoding::Base64, messy, false, &pieces), bytes);
  EXPECT_GT(pieces, 4u);

  std::string qp = quotedPrintableStringWithData(bytes);
  EXPECT_EQ(decodeInPieces(MIMETransferDecoder::Encoding::QuotedPrintable, qp, false, &pieces), bytes);

  // CR LF becomes LF for text, also when the pair is split between pieces;
  // a lone CR stays.
  std::string text, expected;
  while (text.size() < 300000) {
    text += "line\r\nlone\rcr\r\n";
    expected += "line\nlone\rcr\n";
  }
  for (size_t cut : {65535u, 65536u, 65537u}) {
    std::string shifted = std::string(cut % 7, 'x') + text;
    EXPECT_EQ(decodeInPieces(MIMETransferDecoder::Encoding::Identity, shifted, true, &pieces),
              std::string(cut % 7, 'x') + expected);
  }
  EXPECT_EQ(MIMETransferDecoder::decodedString(MIMETransferDecoder::Encoding::Identity, "a\r\nb\r", true), "a\nb\r");

  // uuencode: the data after the begin line, without the sender's mode or name.
  EXPECT_EQ(MIMETransferDecoder::decodedString(MIMETransferDecoder::Encoding::UUEncode,
                                               "junk\nbegin 755 ../x\n%:&5L;&\\`\n`\nend\n", false),
            "hello");
  EXPECT_EQ(MIMETransferDecoder::decodedString(MIMETransferDecoder::Encoding::UUEncode, "no begin line", false),
            "no begin line");

  struct Case {
    const char* value;
    MIMETransferDecoder::Encoding encoding;
  } encodings[] = {
      {" BASE64 ", MIMETransferDecoder::Encoding::Base64},
      {"Quoted-Printable", MIMETransferDecoder::Encoding::QuotedPrintable},
      {"x-uuencode", MIMETransferDecoder::Encoding::UUEncode},
      {"8bit", MIMETransferDecoder::Encoding::Identity},
      {"", MIMETransferDecoder::Encoding::Identity},
  };
  for (const auto& c : encodings) EXPECT_EQ(MIMETransferDecoder::encodingWithString(c.value), c.encoding) << c.value;
}

// The block decoder takes 32 characters at a time; every line length and
// starting offset must give the bytes the plain loop gives.
TEST(MIMEToolkit, Base64AtEveryAlignment) {
  std::mt19937_64 rng(64);
  std::string bytes(3000, '\0');
  for (auto& c : bytes) c = static_cast<char>(rng());
  std::string flat = encodedBase64Value(bytes);
  flat.erase(std::remove(flat.begin(), flat.end(), '\n'), flat.end());
  for (size_t line : {4u, 31u, 32u, 60u, 64u, 76u, 100u, 4000u}) {
    for (size_t offset = 0; offset < 36; offset += 5) {
      std::string text(offset, ' ');
      for (size_t i = 0; i < flat.size(); i += line) text += flat.substr(i, line) + (line % 3 ? "\r\n" : "\n");
      EXPECT_EQ(decodedBase64Value(text), bytes) << line << " " << offset;
    }
  }
  // Characters outside the alphabet anywhere in a block are skipped.
  std::string junk = flat;
  for (size_t i = 7; i < junk.size(); i += 41) junk.insert(i, 1, static_cast<char>(i % 2 ? 0x80 : '-'));
  EXPECT_EQ(decodedBase64Value(junk), bytes);
}

TEST(MIMEToolkit, MultipartSplitting) {
  struct Case {
    const char* body;
    bool found;
    std::vector<std::string> parts;
    const char* leaf;  // the leaf content when not found
  } cases[] = {
      {"preamble\n--b\nA\n--b\r\nB\r\n--b--\nepilogue", true, {"A", "B"}, ""},
      // A longer boundary that starts with this one is not a delimiter; blanks after one are allowed.
      {"--b\nA\n--bc\nstill A\n--b \t\nB\n--b--", true, {"A\n--bc\nstill A", "B"}, ""},
      // Consecutive delimiters make no empty part; an empty line does.
      {"--b\n--b\nA\n--b\n\n--b--", true, {"A", ""}, ""},
      // No closing delimiter: the last part runs to the end.
      {"--b\nA\n--b\nB\nmore\n", true, {"A", "B\nmore\n"}, ""},
      // Boundaries compare exactly.
      {"--B\nA\n--B--", false, {}, "--B\nA\n--B--"},
      // A closing delimiter before any part: the leaf is what came before.
      {"text\n--b--\nafter", false, {}, "text\n"},
  };
  for (const auto& c : cases) {
    MIMEParser::Split split;
    MIMEParser::splitMultipart(c.body, "b", split);
    EXPECT_EQ(split.found, c.found) << c.body;
    std::vector<std::string> parts(split.parts.begin(), split.parts.end());
    EXPECT_EQ(parts, c.parts) << c.body;
    if (!c.found) {
      EXPECT_EQ(split.leafContent, c.leaf) << c.body;
    }
  }
}

TEST(MIMEToolkit, AMultipartWithNoPartsStillHasOneLeaf) {
  struct Case {
    const char* message;
    const char* leafType;
  } cases[] = {
      {"Content-Type: multipart/mixed; boundary=b\n\n--b\n--b--\n", "text/plain"},
      {"Content-Type: multipart/digest; boundary=d\n\npreamble\n--d\n--d--\n", "text/plain"},
  };
  for (const auto& c : cases) {
    MIMEParser parser;
    parser.parse(c.message);
    ASSERT_EQ(parser.leaves().size(), 1u) << c.message;
    const auto& leaf = parser.node(parser.leaves()[0]);
    EXPECT_EQ(leaf.type, c.leafType) << c.message;
    EXPECT_TRUE(leaf.body.empty()) << c.message;
  }
}

TEST(MIMEToolkit, HeadersEndWhereFieldsEnd) {
  struct Case {
    const char* text;
    const char* header;
    const char* body;
  } cases[] = {
      {"A: 1\nB: 2\n\nbody", "A: 1\nB: 2\n", "body"},
      {"A: 1\r\n  more\r\n\r\nbody", "A: 1\r\n  more\r\n", "body"},
      {"\nbody", "", "body"},
      // A line that is no field starts the body.
      {"A: 1\nnot a field\nB: 2\n", "A: 1\n", "not a field\nB: 2\n"},
      {"From someone\nA: 1\n\nx", "From someone\nA: 1\n", "x"},
      {"Bad key: x\n", "", "Bad key: x\n"},
  };
  for (const auto& c : cases) {
    std::string_view header, body;
    MIMEParser::splitHeaderBody(c.text, &header, &body);
    EXPECT_EQ(header, c.header) << c.text;
    EXPECT_EQ(body, c.body) << c.text;
  }
  auto v = MIMEParser::fieldValue("Subject: x\ncontent-type: text/plain;\n\tcharset=x\nContent-Type: other\n",
                                  "Content-Type");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, "text/plain;\n\tcharset=x");
  EXPECT_EQ(*MIMEParser::fieldValue("X-Empty:\n", "X-Empty"), "");
  EXPECT_FALSE(MIMEParser::fieldValue("Content-Type : x\n", "Content-Type"));
}

TEST(MIMEToolkit, NestingStopsAtTheDepthLimit) {
  std::string message;
  for (int i = 0; i < 200; ++i)
    message += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\n\n--b" + std::to_string(i) + "\n";
  message += "Content-Type: text/plain\n\ndeep\n";
  MIMEParser parser;
  parser.parse(message);
  ASSERT_EQ(parser.leaves().size(), 1u);
  const auto& leaf = parser.node(parser.leaves()[0]);
  EXPECT_EQ(leaf.depth, MIMEParser::kMaximumDepth);
  EXPECT_EQ(leaf.type, "multipart/mixed");
}

}  // namespace
}  // namespace mirabox
