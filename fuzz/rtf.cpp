// Feeds arbitrary bytes to the RTF reader (and to the RTFD data reader).
// Whatever the reader makes of them must survive the writer: reading the
// written RTF gives the same characters, and writing again gives the same
// RTF.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "filters/RTFD.h"
#include "filters/RTFReader.h"
#include "filters/RTFWriter.h"

using namespace mirabox;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  RTFReadResult first = RTFReader::read(bytes, [](const std::string&) { return nullptr; });
  if (!first.isRTF() && !first.text.empty()) abort();

  RTFWriter::AttachmentNamer namer = [](const std::shared_ptr<TextAttachment>&) { return std::string("a"); };
  std::string rtf = RTFWriter::write(first.text, first.text.fullRange(), namer);
  RTFReadResult second = RTFReader::read(rtf);
  if (second.error) abort();
  if (second.text.characters() != first.text.characters()) abort();
  if (RTFWriter::write(second.text, second.text.fullRange(), namer) != rtf) abort();

  AttributedString text;
  RTFD::attributedStringWithData(bytes, text);
  return 0;
}
