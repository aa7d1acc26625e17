/*
 * Decodes a transfer encoding and passes the bytes to the caller's sink. Each decoder cuts its
 * input where decoding can resume, writes to a shared line-end filter and stops as soon as a piece
 * is refused. The filter can hold back one carriage return between pieces, so it has to be
 * finished after the last of them. The string variant is the same path with a sink that appends.
 */
#include "filters/MIMETransferDecoder.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "foundation/TQString.h"
#include "message/Base64.h"
#include "message/QuotedPrintable.h"
#include "message/TQUUCoder.h"

namespace mirabox {
namespace {

constexpr size_t kPiece = 1 << 16;

// Hands bytes on, turning CR LF into LF across piece boundaries.
class LineEndSink {
 public:
  LineEndSink(const MIMETransferDecoder::Sink& sink, bool active) : _sink(sink), _active(active) {}

  bool put(std::string_view bytes) {
    // An empty piece never reaches the sink, whether line ends are converted or not.
    if (!_active) return bytes.empty() || _sink(bytes);
    if (bytes.empty()) return true;
    // The CR held back from the last piece is settled here: "a\r" then "\nb" gives "a\nb", while
    // "a\r" then "b" keeps the CR.
    if (_pendingCR) {
      _pendingCR = false;
      if (bytes.front() != '\n' && !_sink("\r")) return false;
    }
    const char* cr = static_cast<const char*>(memchr(bytes.data(), '\r', bytes.size()));
    if (!cr) return _sink(bytes);
    _scratch.clear();
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    while (cr) {
      _scratch.append(p, static_cast<size_t>(cr - p));
      if (cr + 1 == end) {
        _pendingCR = true;  // decided by the next piece
        p = end;
        break;
      }
      // Before a line feed the CR is left out, and the line feed is copied with the next stretch.
      if (cr[1] != '\n') _scratch += '\r';
      p = cr + 1;
      cr = static_cast<const char*>(memchr(p, '\r', static_cast<size_t>(end - p)));
    }
    _scratch.append(p, static_cast<size_t>(end - p));
    return _scratch.empty() || _sink(_scratch);
  }

  bool finish() {
    if (_pendingCR) {
      _pendingCR = false;
      return _sink("\r");
    }
    return true;
  }

 private:
  const MIMETransferDecoder::Sink& _sink;
  bool _active;
  bool _pendingCR = false;
  std::string _scratch;
};

// The end of a piece that starts at pos: about kPiece bytes, extended to the
// end of the line it stops in.
size_t pieceEnd(std::string_view text, size_t pos) {
  // Cutting only after a line feed keeps a quoted-printable escape or soft line break whole. If no
  // line feed follows, the piece runs to the end of the text.
  if (text.size() - pos <= kPiece) return text.size();
  const char* lf = static_cast<const char*>(memchr(text.data() + pos + kPiece, '\n', text.size() - pos - kPiece));
  return lf ? static_cast<size_t>(lf - text.data()) + 1 : text.size();
}

bool decodeBase64(std::string_view text, LineEndSink& out) {
  std::string buffer;
  size_t pos = 0, span = kPiece;
  while (pos < text.size()) {
    size_t end = std::min(text.size(), pos + span);
    std::string_view piece = text.substr(pos, end - pos);
    // Four characters make three bytes: a full piece of 65536 gets a buffer of 49168.
    buffer.resize(piece.size() / 4 * 3 + 16);
    if (end == text.size()) {
      size_t n = decodeBase64Into(piece, buffer.data());
      return out.put(std::string_view(buffer.data(), n));
    }
    // A group the piece leaves open starts the next piece.
    size_t consumed = 0;
    bool ended = false;
    size_t n = decodeBase64GroupsInto(piece, buffer.data(), &consumed, &ended);
    if (!out.put(std::string_view(buffer.data(), n))) return false;
    // The end of the data was met, so the remaining text is ignored and this counts as success.
    if (ended) return true;
    // Without progress the same piece would be read forever, so it is taken again from the same
    // pos at twice the length, 131072 after 65536. The span returns to kPiece once a group is
    // consumed.
    if (consumed == 0) {
      span *= 2;  // fewer than four alphabet characters in the whole piece
      continue;
    }
    pos += consumed;
    span = kPiece;
  }
  return true;
}

bool decodeQuotedPrintable(std::string_view text, LineEndSink& out) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = pieceEnd(text, pos);
    if (!out.put(decodeQuotedPrintableWithString(text.substr(pos, end - pos)))) return false;
    pos = end;
  }
  return true;
}

// uuencoded data after its "begin" line; text without one is kept as it is.
bool decodeUU(std::string_view text, LineEndSink& out) {
  auto lines = TQUUCoder::linesOfText(text);
  std::string_view line;
  bool found = false;
  while (lines(line)) {
    if (TQUUCoder::parseBeginLine(line)) {
      found = true;
      break;
    }
  }
  // Without a "begin" line the text goes out undecoded.
  if (!found) return out.put(text);
  std::string decoded;
  bool refused = false;
  // Wraps the line source so that decoded bytes are flushed whenever the next line is asked for
  // and at least kPiece of them have gathered. A refusal can only be passed to decodeLines as the
  // end of the lines, so the flag tells the two apart afterwards.
  TQUUCoder::LineEnumerator flushing = [&](std::string_view& next) {
    if (decoded.size() >= kPiece) {
      if (!out.put(decoded)) refused = true;
      decoded.clear();
    }
    if (refused) return false;
    return lines(next);
  };
  bool sawEnd = false;
  TQUUCoder::decodeLines(flushing, decoded, &sawEnd);
  if (refused) return false;
  return out.put(decoded);
}

}  // namespace

MIMETransferDecoder::Encoding MIMETransferDecoder::encodingWithString(std::string_view value) {
  std::string_view v = tq::trimmed(value);
  auto startsWith = [&](std::string_view prefix) {
    return v.size() >= prefix.size() && tq::equalsIgnoringCase(v.substr(0, prefix.size()), prefix);
  };
  if (startsWith("base64")) return Encoding::Base64;
  if (startsWith("quoted-printable")) return Encoding::QuotedPrintable;
  if (startsWith("x-uuencode") || startsWith("uuencode") || startsWith("x-uue") || startsWith("uue"))
    return Encoding::UUEncode;
  return Encoding::Identity;
}

bool MIMETransferDecoder::decode(Encoding encoding, std::string_view text, bool textLineEnds, const Sink& sink) {
  LineEndSink out(sink, textLineEnds);
  bool ok = true;
  switch (encoding) {
    case Encoding::Identity:
      for (size_t pos = 0; ok && pos < text.size();) {
        // With no line ends to convert, the whole text goes to the sink in one call, whatever its
        // size; otherwise pieces keep the filter's scratch copy small.
        size_t end = textLineEnds ? pieceEnd(text, pos) : text.size();
        ok = out.put(text.substr(pos, end - pos));
        pos = end;
      }
      break;
    case Encoding::Base64:
      ok = decodeBase64(text, out);
      break;
    case Encoding::QuotedPrintable:
      ok = decodeQuotedPrintable(text, out);
      break;
    case Encoding::UUEncode:
      ok = decodeUU(text, out);
      break;
  }
  // Sends a CR that ended the text. After a refusal finish() is skipped, so the sink is not called
  // again.
  return ok && out.finish();
}

std::string MIMETransferDecoder::decodedString(Encoding encoding, std::string_view text, bool textLineEnds) {
  std::string result;
  if (encoding == Encoding::Base64) result.reserve(text.size() / 4 * 3 + 4);
  // This sink never refuses, so the result of decode needs no check.
  decode(encoding, text, textLineEnds, [&](std::string_view bytes) {
    result.append(bytes);
    return true;
  });
  return result;
}

}  // namespace mirabox
