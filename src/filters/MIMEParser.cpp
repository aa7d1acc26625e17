/*
 * Reads a message's structure into views over its text. Parsing adds the whole message as node 0
 * and expands it: a multipart body is split at its delimiters, an enclosed message becomes one
 * child, and the children are expanded in turn. Header splitting and field lookup yield the type,
 * which decides whether a node can be expanded. Nodes that stay unexpanded are gathered last, in
 * reading order.
 */
#include "filters/MIMEParser.h"

#include <cstring>

#include "filters/ByteSearch.h"
#include "filters/MIMEParameters.h"
#include "filters/MIMETransferDecoder.h"
#include "foundation/TQString.h"

namespace mirabox {
namespace {

// The end of the line starting at pos, after its line feed.
size_t lineEnd(std::string_view text, size_t pos) {
  // Without a line feed, the rest of the text is the line. For pos inside the text the result
  // exceeds pos, which keeps the callers' loops moving.
  const void* lf = memchr(text.data() + pos, '\n', text.size() - pos);
  return lf ? static_cast<size_t>(static_cast<const char*>(lf) - text.data()) + 1 : text.size();
}

bool isBlankLine(std::string_view line) { return line == "\n" || line == "\r\n" || line == "\r"; }

// A field line ("Name:" with printable characters and no blank before the
// colon), a continuation line, or a "From " line.
bool isHeaderLine(std::string_view line) {
  if (line.empty()) return false;
  if (line[0] == ' ' || line[0] == '\t') return true;
  // Tested before the scan, which would turn down "From me Mon 10:00" at its first blank.
  if (line.size() >= 5 && memcmp(line.data(), "From ", 5) == 0) return true;
  for (char c : line) {
    if (c == ':') return true;
    auto u = static_cast<unsigned char>(c);
    if (u < 0x21 || u > 0x7E) return false;
  }
  return false;
}

std::string_view withoutLineEnd(std::string_view s) {
  if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  return s;
}

bool isEnclosingType(std::string_view type) {
  return type == "message/rfc822" || type == "message/global" || type == "message/news";
}

}  // namespace

void MIMEParser::splitHeaderBody(std::string_view text, std::string_view* header, std::string_view* body) {
  // Text that runs out before a blank or foreign line is all header. A foreign line stays in the
  // body: "Subject: a\nhello\n" gives an 11-byte header and the body "hello\n".
  size_t pos = 0;
  while (pos < text.size()) {
    size_t next = lineEnd(text, pos);
    std::string_view line = text.substr(pos, next - pos);
    if (isBlankLine(line)) {
      *header = text.substr(0, pos);
      *body = text.substr(next);
      return;
    }
    if (!isHeaderLine(line)) break;
    pos = next;
  }
  *header = text.substr(0, pos);
  *body = text.substr(pos);
}

std::optional<std::string_view> MIMEParser::fieldValue(std::string_view header, std::string_view name) {
  size_t pos = 0;
  while (pos < header.size()) {
    size_t next = lineEnd(header, pos);
    std::string_view line = header.substr(pos, next - pos);
    if (line.size() > name.size() && line[name.size()] == ':' &&
        tq::equalsIgnoringCase(line.substr(0, name.size()), name)) {
      size_t start = pos + name.size() + 1;
      while (start < next && (header[start] == ' ' || header[start] == '\t')) ++start;
      // Lines starting with a blank continue the field, so the end moves over them. For
      // "Content-Type:\n text/html" the value is "\n text/html"; unfolded() removes the inner line
      // feed.
      size_t end = next;
      while (end < header.size() && (header[end] == ' ' || header[end] == '\t')) end = lineEnd(header, end);
      std::string_view value = header.substr(start, end - start);
      // Only the last line end goes: an empty value stays empty.
      return withoutLineEnd(value);
    }
    pos = next;
  }
  return std::nullopt;
}

std::string MIMEParser::unfolded(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

std::string MIMEParser::mediaType(std::optional<std::string_view> contentType, bool inDigest) {
  // Only an absent field takes the digest default; a malformed value such as "text" or "a/b/c"
  // gives text/plain even there.
  if (!contentType) return inDigest ? "message/rfc822" : "text/plain";
  std::string_view v = *contentType;
  size_t semicolon = v.find(';');
  if (semicolon != std::string_view::npos) v = v.substr(0, semicolon);
  std::string type = tq::lowercase(tq::trimmed(unfolded(v)));
  size_t slash = type.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == type.size() ||
      type.find('/', slash + 1) != std::string::npos)
    return "text/plain";
  return type;
}

std::optional<std::string> MIMEParser::boundary(std::string_view contentType) {
  auto value = MIMEParameters::parameterWithString(contentType, "boundary");
  if (!value) return std::nullopt;
  // Trailing blanks are no part of a boundary (RFC 2046 forbids them).
  while (!value->empty() && (value->back() == ' ' || value->back() == '\t')) value->pop_back();
  if (value->empty()) return std::nullopt;
  return value;
}

void MIMEParser::splitMultipart(std::string_view body, std::string_view boundary, Split& split) {
  split.parts.clear();
  split.found = false;
  split.leafContent = body;
  // "\n--boundary": found with one search over the text, so the parts are
  // not read line by line.
  char small[128];
  std::string large;
  const char* needle;
  // Counts the line feed and the two dashes, so boundaries of up to 125 bytes fit in the stack
  // buffer.
  size_t needleSize = boundary.size() + 3;
  if (needleSize <= sizeof small) {
    small[0] = '\n';
    small[1] = small[2] = '-';
    memcpy(small + 3, boundary.data(), boundary.size());
    needle = small;
  } else {
    large = "\n--" + std::string(boundary);
    needle = large.data();
  }

  bool inParts = false;
  size_t partStart = 0;
  size_t search = 0;  // where the next "\n--boundary" may start
  // A delimiter on the body's first line has no line feed before it, so it is compared without the
  // needle's first byte.
  bool atStart = body.size() >= needleSize - 1 && memcmp(body.data(), needle + 1, needleSize - 1) == 0;
  for (;;) {
    size_t lineStart;
    if (atStart) {
      lineStart = 0;
      atStart = false;
    } else {
      if (search >= body.size()) break;
      size_t hit = ByteSearch::find(body, std::string_view(needle, needleSize), search);
      if (hit == ByteSearch::kNotFound) break;
      lineStart = hit + 1;
    }
    search = lineStart;  // the next search starts at this line's "\n" at the earliest
    // "--boundary", then "--" for the closing delimiter, then only blanks.
    size_t q = lineStart + needleSize - 1;
    bool closing = q + 1 < body.size() && body[q] == '-' && body[q + 1] == '-';
    if (closing) q += 2;
    while (q < body.size() && (body[q] == ' ' || body[q] == '\t')) ++q;
    bool delimiter =
        q == body.size() || body[q] == '\n' || (body[q] == '\r' && (q + 1 == body.size() || body[q + 1] == '\n'));
    // With the boundary "b", a line "--bc" matches the needle but is no delimiter; it stays
    // content and the search goes on behind it.
    if (!delimiter) continue;
    size_t next = lineEnd(body, q);
    // Steps back onto the delimiter's own line feed, which is also the needle's first byte for a
    // delimiter on the very next line.
    search = next > 0 ? next - 1 : 0;
    if (!inParts) {
      if (closing) {
        split.leafContent = body.substr(0, lineStart);
        return;
      }
      inParts = true;
      partStart = next;
      continue;
    }
    // Equal positions mean two delimiters in a row and no part. In "--b\nHi\r\n--b--" the part
    // starts at 4 and the closing line at 8; dropping the line feed at 7 and the "\r" at 6 leaves
    // "Hi".
    if (lineStart > partStart) {
      // The line end before the delimiter belongs to it.
      size_t end = lineStart - 1;
      if (end > partStart && body[end - 1] == '\r') --end;
      split.parts.push_back(body.substr(partStart, end - partStart));
    }
    if (closing) {
      split.found = true;
      return;
    }
    partStart = next;
  }
  if (inParts) {
    split.parts.push_back(body.substr(std::min(partStart, body.size())));
    split.found = true;
  }
}

size_t MIMEParser::addNode(std::string_view text, int depth, int parent, bool inDigest) {
  // Slots from an earlier parse are overwritten, so every field is set anew below. Growing the
  // vector can move the nodes: a caller must not use a Node reference after this call.
  if (_count == _nodes.size()) _nodes.emplace_back();
  size_t index = _count++;
  Node& n = _nodes[index];
  splitHeaderBody(text, &n.header, &n.body);
  n.type = mediaType(fieldValue(n.header, "content-type"), inDigest);
  n.kind = Kind::Leaf;
  n.depth = depth;
  n.parent = parent;
  n.firstChild = 0;
  n.childCount = 0;
  return index;
}

void MIMEParser::parseNode(size_t index, bool) {
  Node& n = _nodes[index];
  // The cap also bounds the recursion; the node keeps its type but stays a leaf.
  if (n.depth >= kMaximumDepth) return;
  if (n.type.compare(0, 10, "multipart/") == 0) {
    auto contentType = fieldValue(n.header, "content-type");
    auto b = contentType ? boundary(*contentType) : std::nullopt;
    if (!b) return;
    if (_splits.empty()) _splits.emplace_back();
    Split& split = _splits[0];
    splitMultipart(n.body, *b, split);
    if (!split.found) {
      n.body = split.leafContent;
      return;
    }
    // Delimiters that enclose no part at all still make one (empty) part, so
    // every message has at least one leaf to show.
    if (split.parts.empty()) split.parts.emplace_back();
    bool digest = n.type == "multipart/digest";
    int depth = n.depth;
    // All children are added before the first is expanded, so siblings lie side by side from this
    // index and deeper nodes follow them. The fields of n are written before addNode can move it.
    size_t first = _count;
    size_t count = split.parts.size();
    n.kind = Kind::Multipart;
    n.firstChild = static_cast<uint32_t>(first);
    n.childCount = static_cast<uint32_t>(count);
    // `split` is reused by the children: take the parts out first.
    for (size_t i = 0; i < count; ++i) addNode(split.parts[i], depth + 1, static_cast<int>(index), digest);
    for (size_t i = 0; i < count; ++i) parseNode(first + i, false);
    return;
  }
  if (isEnclosingType(n.type)) {
    std::string_view text = n.body;
    auto cte = fieldValue(n.header, "content-transfer-encoding");
    auto encoding = cte ? MIMETransferDecoder::encodingWithString(*cte) : MIMETransferDecoder::Encoding::Identity;
    if (encoding == MIMETransferDecoder::Encoding::Base64 ||
        encoding == MIMETransferDecoder::Encoding::QuotedPrintable) {
      // The child's views point into this string. A deque leaves its elements in place when it
      // grows at the end, so views into earlier decodings stay valid. This node's own body remains
      // the encoded text.
      _decoded.push_back(MIMETransferDecoder::decodedString(encoding, text, false));
      text = _decoded.back();
    }
    int depth = n.depth;
    n.kind = Kind::Message;
    n.firstChild = static_cast<uint32_t>(_count);
    n.childCount = 1;
    size_t child = addNode(text, depth + 1, static_cast<int>(index), false);
    parseNode(child, false);
  }
}

void MIMEParser::collectLeaves(size_t index) {
  const Node& n = _nodes[index];
  if (n.kind == Kind::Leaf) {
    _leaves.push_back(static_cast<uint32_t>(index));
    return;
  }
  uint32_t first = n.firstChild, count = n.childCount;
  for (uint32_t i = 0; i < count; ++i) collectLeaves(first + i);
}

void MIMEParser::parse(std::string_view message) {
  // _nodes keeps its slots for reuse, so only the first _count are current. Even an empty message
  // yields one node, a text/plain leaf.
  _count = 0;
  _leaves.clear();
  _decoded.clear();
  addNode(message, 0, -1, false);
  parseNode(0, false);
  collectLeaves(0);
}

}  // namespace mirabox
