// Feeds arbitrary bytes to the MIME parser as a message, then reads every
// leaf the way display and "inspect mime" do: its parameters, its name, its
// transfer coding undone in pieces, its text in its charset, HTML made
// text. Parsing must be deterministic and keep within the depth limit.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "filters/HTMLText.h"
#include "filters/MIMEParameters.h"
#include "filters/MIMEParser.h"
#include "filters/MIMETransferDecoder.h"
#include "message/Charset.h"

using namespace mirabox;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  MIMEParser parser;
  parser.parse(bytes);
  size_t leaves = parser.leaves().size();
  if (leaves == 0 || leaves > parser.nodeCount()) abort();
  for (uint32_t index : parser.leaves()) {
    const auto& node = parser.node(index);
    if (node.depth > MIMEParser::kMaximumDepth) abort();
    auto contentType = MIMEParser::fieldValue(node.header, "content-type");
    auto disposition = MIMEParser::fieldValue(node.header, "content-disposition");
    std::string charset;
    if (contentType)
      if (auto p = MIMEParameters::parametersWithString(*contentType))
        if (const std::string* c = p->find("charset")) charset = *c;
    if (disposition) MIMEParameters::parametersWithString(*disposition);
    auto cte = MIMEParser::fieldValue(node.header, "content-transfer-encoding");
    auto encoding = cte ? MIMETransferDecoder::encodingWithString(*cte) : MIMETransferDecoder::Encoding::Identity;
    bool text = node.type.compare(0, 5, "text/") == 0;
    std::string pieces;
    MIMETransferDecoder::decode(encoding, node.body, text, [&](std::string_view b) {
      pieces.append(b);
      return true;
    });
    std::string shown = Charset::displayString(pieces, charset);
    if (node.type == "text/html") HTMLText::plainTextWithHTML(shown);
  }
  MIMEParser again;
  again.parse(bytes);
  if (again.leaves() != parser.leaves()) abort();
  return 0;
}
