// Feeds arbitrary bytes to the decoders (Base64, quoted-printable, uudecode
// lines, encoded words) and checks that encoding the same bytes and decoding
// them again gives them back.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "message/Base64.h"
#include "message/EncodedWords.h"
#include "message/QuotedPrintable.h"
#include "message/TQUUCoder.h"

using namespace mirabox;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  decodedBase64Value(bytes);
  decodeQuotedPrintableWithString(bytes);
  EncodedWords::decodedHeaderValue(bytes);
  std::string out;
  bool sawEnd = false;
  TQUUCoder::decodeLines(TQUUCoder::linesOfText(bytes), out, &sawEnd);

  if (decodedBase64Value(encodedBase64Value(bytes)) != bytes) abort();
  if (decodeQuotedPrintableWithString(quotedPrintableStringWithData(bytes)) != bytes) abort();
  std::string uu = TQUUCoder::encodedText(bytes, 0644, "f");
  auto lines = TQUUCoder::linesOfText(uu);
  std::string_view begin;
  lines(begin);
  std::string back;
  if (!TQUUCoder::decodeLines(lines, back, &sawEnd) || back != bytes || !sawEnd) abort();
  return 0;
}
