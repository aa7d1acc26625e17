// Undoing a part's Content-Transfer-Encoding without holding the result:
// the decoded bytes are handed to a sink in pieces of at most about 64 KB,
// so an attachment streams from the message text to its file. Text parts
// can have their line ends made single line feeds on the way (CR LF
// becomes LF; a lone CR stays). Stateless; results are values.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace mirabox {

class MIMETransferDecoder {
 public:
  enum class Encoding { Identity, Base64, QuotedPrintable, UUEncode };
  // False stops the decoding.
  using Sink = std::function<bool(std::string_view)>;

  // By the value's first word, compared without case as a prefix:
  // "base64", "quoted-printable", "x-uuencode" (also "uuencode", "x-uue",
  // "uue"); anything else (7bit, 8bit, binary, absent) is the identity.
  static Encoding encodingWithString(std::string_view value);

  // False when the sink refused a piece.
  static bool decode(Encoding encoding, std::string_view text, bool textLineEnds, const Sink& sink);
  static std::string decodedString(Encoding encoding, std::string_view text, bool textLineEnds);
};

}  // namespace mirabox
