// The structure of a MIME message, read over its text without copying it:
// where the header ends, the fields that MIME reads, the parts of a
// multipart body and the message enclosed in a message/rfc822 part, as a
// flat tree of nodes that point into the text. A parser is reused from one
// message to the next (its storage stays allocated), so reading a mailbox
// makes no heap objects per message. The text must outlive the nodes.
//
// The rules, those of RFC 2045, 2046 and 5322 as mail programs read them:
// - The header is the run of lines that are fields ("Name:" with no blank
//   before the colon), continuation lines or a "From " line; a blank line
//   ends it and is dropped; any other line ends it and starts the body.
// - A delimiter is a line that starts with "--" and the boundary (compared
//   exactly), followed by "--" for the closing one, then only blanks. The
//   line end before a delimiter belongs to it. Text before the first
//   delimiter (the preamble) and after the closing one (the epilogue) is no
//   part; delimiters that follow each other make no empty part between
//   them; a missing closing delimiter leaves the last part running to the
//   end. A multipart without a boundary, or whose boundary never starts a
//   part, is a leaf whose content is the text before any closing delimiter.
// - Type: the Content-Type value before ";", lower case, when it has
//   exactly one "/"; otherwise (absent, empty, malformed) text/plain, or
//   message/rfc822 for a part of a multipart/digest.
// - message/rfc822 (and message/global, message/news) encloses a message:
//   its body (transfer-decoded when a sender encoded it anyway) is parsed
//   as one.
// - Nesting stops at kMaximumDepth: a part that deep is a leaf.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirabox {

class MIMEParser {
 public:
  static constexpr int kMaximumDepth = 24;

  enum class Kind : uint8_t { Leaf, Multipart, Message };

  struct Node {
    std::string_view header;  // the field lines, without the blank line
    std::string_view body;    // the content (for a leaf still transfer-encoded)
    std::string type;         // "text/plain"
    Kind kind = Kind::Leaf;
    int depth = 0;
    int parent = -1;
    uint32_t firstChild = 0;
    uint32_t childCount = 0;
  };

  // Parses a whole message. The nodes stay valid until the next parse.
  void parse(std::string_view message);
  const std::vector<Node>& nodes() const { return _nodes; }
  size_t nodeCount() const { return _count; }
  const Node& node(size_t i) const { return _nodes[i]; }
  // The leaves in reading order (enclosed messages descended into).
  const std::vector<uint32_t>& leaves() const { return _leaves; }

  // The pieces, for callers that read one level at a time.
  static void splitHeaderBody(std::string_view text, std::string_view* header, std::string_view* body);
  // The first field of that name (without case; the name without its
  // colon): its value after the colon and leading blanks, continuation
  // lines included as they stand, without the last line end.
  static std::optional<std::string_view> fieldValue(std::string_view header, std::string_view name);
  // The value read as one line: line ends removed, blanks kept.
  static std::string unfolded(std::string_view value);
  static std::string mediaType(std::optional<std::string_view> contentType, bool inDigest);
  // The boundary parameter of a Content-Type value, if any.
  static std::optional<std::string> boundary(std::string_view contentType);

  struct Split {
    std::vector<std::string_view> parts;
    // False when no delimiter starts a part; *leafContent is then what a
    // leaf holds (the text before a closing delimiter, else all of it).
    bool found = false;
    std::string_view leafContent;
  };
  static void splitMultipart(std::string_view body, std::string_view boundary, Split& split);

 private:
  size_t addNode(std::string_view text, int depth, int parent, bool inDigest);
  void parseNode(size_t index, bool inDigest);
  void collectLeaves(size_t index);

  std::vector<Node> _nodes;
  size_t _count = 0;
  std::vector<uint32_t> _leaves;
  std::vector<Split> _splits;        // one per depth, reused
  std::deque<std::string> _decoded;  // enclosed messages a sender encoded
};

}  // namespace mirabox
