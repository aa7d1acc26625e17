// The MIME decoding benchmark driver:
//   bench_mime generate SEED BYTES FILE   an mbox of MIME mail of about BYTES,
//                                         fixed by SEED
//   bench_mime decode FILE [--dump]       parses every message of the mbox and
//                                         undoes the transfer coding of every
//                                         leaf part (enclosed messages
//                                         descended into); prints
//                                         "messages leaves bytes", or with
//                                         --dump writes the decoded bytes
// bench/run times "decode" against a GMime driver (bench/gmime_mime.c) that
// does the same work and must print the same line.
//
// The generated mail is what a mailbox holds today: plain text (8bit and
// quoted-printable), text with HTML alternatives, attachments in base64 of
// 10 KB to 1 MB, forwarded messages with attachments of their own.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "filters/ByteSearch.h"
#include "filters/MIMEParser.h"
#include "filters/MIMETransferDecoder.h"
#include "message/Base64.h"
#include "message/QuotedPrintable.h"

namespace {

using namespace mirabox;

// The message takes its reason from errno, so call this straight after the failing call, before
// anything else can change errno. It does not return, so callers need no error path after it.
[[noreturn]] void die(const char* what) {
  fprintf(stderr, "bench_mime: %s: %s\n", what, strerror(errno));
  exit(1);
}

// One 64-bit word is the whole state. Each call of next() moves it on, so an added, dropped or
// moved draw changes everything generated after it, even with the same seed.
struct Random {
  uint64_t x;
  // The added 1 makes seed 0 start from state 1. A state of 0 would stay 0 through all three
  // shifts and give nothing but zeros.
  explicit Random(uint64_t seed) : x(seed * 0x9E3779B97F4A7C15ULL + 1) {}
  uint64_t next() {  // xorshift64*
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    return x * 0x2545F4914F6CDD1DULL;
  }
  // Gives 0 to n - 1 and uses up one draw; n must not be 0.
  uint64_t below(uint64_t n) { return next() % n; }
};

// Two words hold UTF-8 bytes above 127, so both the 8bit and the quoted-printable parts carry
// non-ASCII text. A \x escape runs on over hexadecimal digits, so a new word with a letter from a
// to f right after an escape needs its literal split there.
const char* const kWords[] = {"the",         "message",      "attached", "report", "please",   "review",  "meeting",
                              "Monday",      "thanks",       "regards",  "budget", "draft",    "project", "update",
                              "caf\xC3\xA9", "na\xC3\xAFve", "schedule", "team",   "question", "answer"};

// Adds whole words until the text has at least the wanted bytes, so it ends a little over. For 0
// bytes the result is a single line feed.
std::string words(Random& r, size_t bytes) {
  std::string s;
  size_t line = 0;
  while (s.size() < bytes) {
    const char* w = kWords[r.below(sizeof kWords / sizeof kWords[0])];
    s += w;
    line += strlen(w) + 1;
    // The limit is drawn anew after each word, from 60 to 74, which makes the line lengths uneven.
    // About one break in eight also ends the sentence and leaves an empty line.
    if (line > 60 + r.below(15)) {
      s += r.below(8) == 0 ? ".\n\n" : "\n";
      line = 0;
    } else {
      s += ' ';
    }
  }
  s += '\n';
  return s;
}

// Fills in steps of eight bytes, and a remainder keeps its zeros: of 10 bytes, the first 8 are
// random and the last 2 are zero.
std::string binary(Random& r, size_t bytes) {
  std::string s(bytes, '\0');
  for (size_t i = 0; i + 8 <= bytes; i += 8) {
    uint64_t v = r.next();
    memcpy(&s[i], &v, 8);
  }
  return s;
}

// Returns the part's own header fields, the blank line and the body. It can therefore follow
// either a boundary line or the result of headers().
std::string textPart(Random& r, const char* subtype, size_t bytes) {
  std::string body = words(r, bytes);
  if (strcmp(subtype, "html") == 0) body = "<html><body><p>" + body + "</p></body></html>\n";
  if (r.below(2) == 0)
    return std::string("Content-Type: text/") + subtype + "; charset=UTF-8\nContent-Transfer-Encoding: 8bit\n\n" + body;
  return std::string("Content-Type: text/") + subtype +
         "; charset=\"utf-8\"\nContent-Transfer-Encoding: quoted-printable\n\n" + quotedPrintableStringWithData(body);
}

// One attachment in four has 100,000 to 999,999 bytes, the others 10,000 to 99,999, counted before
// Base64 makes them about a third larger.
std::string attachment(Random& r) {
  static const char* const kTypes[][2] = {
      {"application/pdf", "pdf"}, {"image/jpeg", "jpg"}, {"image/png", "png"}, {"application/zip", "zip"}};
  // The bound must equal the number of rows in kTypes.
  const auto& t = kTypes[r.below(4)];
  // Mostly tens of kilobytes, some up to a megabyte.
  size_t size = r.below(4) == 0 ? 100000 + r.below(900000) : 10000 + r.below(90000);
  std::string name = "file" + std::to_string(r.below(100000)) + "." + t[1];
  return std::string("Content-Type: ") + t[0] + "; name=\"" + name +
         "\"\nContent-Disposition: attachment; filename=\"" + name + "\"\nContent-Transfer-Encoding: base64\n\n" +
         encodedBase64Value(binary(r, size));
}

// Each entry of parts must begin with its own header fields, or with a blank line if it has none.
std::string multipart(Random& r, const char* subtype, const std::vector<std::string>& parts) {
  std::string boundary = "----=_Part_" + std::to_string(r.next() % 1000000) + "_" + std::to_string(r.next() % 100000);
  std::string s = std::string("Content-Type: multipart/") + subtype + ";\n\tboundary=\"" + boundary + "\"\n\n";
  s += "This is a multi-part message in MIME format.\n";
  // In MIME the line end before a boundary belongs to the boundary. The line feed put before "--"
  // is that one, so a part keeps the line feed it ends with; a part without one gets one here.
  for (const auto& p : parts) s += "\n--" + boundary + "\n" + p + (p.empty() || p.back() != '\n' ? "\n" : "");
  s += "\n--" + boundary + "--\n";
  return s;
}

// Both versions aim at the same size but draw their own words. The braces evaluate from left to
// right, so the plain part takes its draws first.
std::string alternative(Random& r) {
  size_t size = 500 + r.below(8000);
  return multipart(r, "alternative", {textPart(r, "plain", size), textPart(r, "html", size)});
}

// Ends without the blank line, because the part that follows still adds its Content- fields to the
// same header.
std::string headers(Random& r, uint64_t n) {
  return "From: Sender " + std::to_string(r.below(1000)) + " <sender" + std::to_string(r.below(1000)) +
         "@example.org>\nTo: someone@example.net\nSubject: Message " + std::to_string(n) +
         "\nDate: Mon, 1 Jan 2024 10:00:00 +0000\nMessage-ID: <" + std::to_string(n) + "." +
         std::to_string(r.next() % 1000000) + "@example.org>\nMIME-Version: 1.0\n";
}

// Of 20 kinds, 0 to 7 are plain text, 8 to 13 text with an HTML alternative, and 14 to 19
// multipart/mixed with one or two attachments. Kind 19 also encloses a forwarded message.
std::string message(Random& r, uint64_t n) {
  std::string h = headers(r, n);
  uint64_t kind = r.below(20);
  if (kind < 8) return h + textPart(r, "plain", 300 + r.below(15000));
  if (kind < 14) return h + alternative(r);
  std::vector<std::string> parts = {r.below(2) ? alternative(r) : textPart(r, "plain", 200 + r.below(3000))};
  if (kind >= 19) {
    // The large offset keeps the enclosed message's number apart from those of the outer messages,
    // which count up from 0.
    parts.push_back("Content-Type: message/rfc822\n\n" + headers(r, n + 1000000000) +
                    multipart(r, "mixed", {textPart(r, "plain", 500), attachment(r)}));
  }
  for (uint64_t i = 0, count = 1 + r.below(2); i < count; ++i) parts.push_back(attachment(r));
  return h + multipart(r, "mixed", parts);
}

// The size is checked only between messages, so the file passes the wanted bytes by up to one
// message and never ends in the middle of one.
int generate(uint64_t seed, uint64_t bytes, const char* path) {
  FILE* f = fopen(path, "wb");
  if (!f) die(path);
  Random r(seed);
  uint64_t written = 0;
  for (uint64_t n = 0; written < bytes; ++n) {
    std::string body = message(r, n);
    // mbox quoting; no generated line starts with "From ", but keep the format.
    std::string m = "From sender@example.org Mon Jan  1 10:00:00 2024\n";
    size_t pos = 0;
    // Copies up to and including the line feed, then adds the quote mark: "a\nFrom b" becomes
    // "a\n>From b". The search goes on at the "F", so the same line is not found twice.
    for (size_t at; (at = body.find("\nFrom ", pos)) != std::string::npos; pos = at + 1) {
      m.append(body, pos, at + 1 - pos);
      m += '>';
    }
    m.append(body, pos, std::string::npos);
    m += "\n";
    if (fwrite(m.data(), 1, m.size(), f) != m.size()) die(path);
    written += m.size();
  }
  // fclose writes out what is still buffered, so a full disk may show only here.
  return fclose(f) == 0 ? 0 : 1;
}

// A write to a pipe may take only part of the bytes; the loop sends the rest and tries again after
// a signal.
void writeAll(std::string_view b) {
  while (!b.empty()) {
    ssize_t w = ::write(1, b.data(), b.size());
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) die("write");
    b.remove_prefix(static_cast<size_t>(w));
  }
}

// dump: the decoded bytes go to standard output instead of the count line.
int decode(const char* path, bool dump) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) die(path);
  struct stat st;
  if (fstat(fd, &st) != 0) die(path);
  size_t size = static_cast<size_t>(st.st_size);
  // mmap refuses a length of 0, so an empty file gets no mapping and is read as an empty text.
  const char* base =
      size ? static_cast<const char*>(mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0)) : nullptr;
  if (size && base == MAP_FAILED) die("mmap");
  madvise(const_cast<char*>(base), size, MADV_SEQUENTIAL);
  std::string_view text(base, size);

  MIMEParser parser;
  uint64_t messages = 0, leaves = 0, bytes = 0;
  auto sink = [&](std::string_view b) {
    bytes += b.size();
    if (dump) writeAll(b);
    return true;
  };
  // A file that does not begin with "From " has no messages here, and the counts are all 0.
  size_t start = text.compare(0, 5, "From ") == 0 ? 0 : std::string_view::npos;
  while (start != std::string_view::npos) {
    // The match begins at the line feed before the next "From ", so end is one past it. In "From
    // a\n\nb\n\nFrom c" the match is at 10 and end is 11, where the next message starts.
    size_t next = ByteSearch::find(text, "\nFrom ", start + 1);
    size_t end = next != ByteSearch::kNotFound ? next + 1 : size;
    // The blank line that separates messages is no part of either.
    std::string_view m = text.substr(start, end - start);
    // Removes one line feed only, so the last body line keeps its own end.
    if (m.size() >= 2 && m[m.size() - 1] == '\n' && m[m.size() - 2] == '\n') m.remove_suffix(1);
    // One parser serves all messages, so the leaves of this one are dealt with before the next
    // parse.
    parser.parse(m);
    ++messages;
    for (uint32_t index : parser.leaves()) {
      const auto& node = parser.node(index);
      auto cte = MIMEParser::fieldValue(node.header, "content-transfer-encoding");
      // A leaf without the field counts as not encoded, which is MIME's default.
      auto encoding = cte ? MIMETransferDecoder::encodingWithString(*cte) : MIMETransferDecoder::Encoding::Identity;
      MIMETransferDecoder::decode(encoding, node.body, node.type.compare(0, 5, "text/") == 0, sink);
      ++leaves;
    }
    start = next != ByteSearch::kNotFound ? end : std::string_view::npos;
  }
  // With dump no counts are printed, since they would mix with the decoded bytes on standard
  // output.
  if (!dump) printf("%" PRIu64 " %" PRIu64 " %" PRIu64 "\n", messages, leaves, bytes);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && strcmp(argv[1], "generate") == 0)
    return generate(strtoull(argv[2], nullptr, 10), strtoull(argv[3], nullptr, 10), argv[4]);
  if (argc == 3 && strcmp(argv[1], "decode") == 0) return decode(argv[2], false);
  if (argc == 4 && strcmp(argv[1], "decode") == 0 && strcmp(argv[3], "--dump") == 0) return decode(argv[2], true);
  fprintf(stderr, "usage: bench_mime generate SEED BYTES FILE | decode FILE [--dump]\n");
  return 2;
}
