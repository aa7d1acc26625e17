// "inspect mime FILE": the leaf parts of a message in reading order, one
// line each, tab-separated: type/subtype, charset or "-", decoded file name
// or "-", decoded size, and the SHA-256 of the bytes after transfer
// decoding (text parts with single line feeds, no charset conversion).
#include <openssl/evp.h>

#include <cinttypes>
#include <cstdio>
#include <memory>

#include "cli/Command.h"
#include "filters/MIMEParameters.h"
#include "filters/MIMEParser.h"
#include "filters/MIMETransferDecoder.h"
#include "foundation/FileManager.h"
#include "foundation/TQString.h"
#include "message/EncodedWords.h"

namespace mirabox::cli {
namespace {

// Passes a missing field on as a missing parameter, so callers can look up a field and its
// parameter in one expression.
std::optional<std::string> parameter(std::optional<std::string_view> field, std::string_view name) {
  if (!field) return std::nullopt;
  return MIMEParameters::parameterWithString(*field, name);
}

std::string fileName(const MIMEParser::Node& node) {
  auto name = parameter(MIMEParser::fieldValue(node.header, "content-disposition"), "filename");
  // The fallback runs only when Content-Disposition yields no filename at all; one that is found
  // but decodes to blank gives "-" without a look at name.
  if (!name) name = parameter(MIMEParser::fieldValue(node.header, "content-type"), "name");
  if (!name) return "-";
  // Decoded for reading; control characters (tabs among them) are spaces.
  std::string decoded(tq::trimmed(EncodedWords::decodedHeaderValue(*name)));
  return decoded.empty() ? "-" : decoded;
}

// Lowercased so that "UTF-8" and "utf-8" print alike; a missing or blank value becomes "-", which
// keeps the column filled.
std::string charset(const MIMEParser::Node& node) {
  auto value = parameter(MIMEParser::fieldValue(node.header, "content-type"), "charset");
  if (!value) return "-";
  std::string c = tq::lowercase(tq::trimmed(*value));
  // A tab left inside the value would add a column to the output. The unsigned cast keeps bytes
  // from 0x80 up from counting as negative, and so as control characters, where char is signed.
  for (char& ch : c)
    if (static_cast<unsigned char>(ch) < 0x20) ch = ' ';
  return c.empty() ? "-" : c;
}

int inspectMime(const std::vector<std::string>& args) {
  if (args.size() != 1) throw UsageError("expected one FILE");
  std::string text, reason;
  if (!tq::FileManager::readFile(args[0], text, &reason)) {
    printError(reason);
    return kExitFailure;
  }
  MIMEParser parser;
  parser.parse(text);
  // One digest context serves all parts and is freed on every way out of the function.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::string out;
  for (uint32_t index : parser.leaves()) {
    const auto& node = parser.node(index);
    auto cte = MIMEParser::fieldValue(node.header, "content-transfer-encoding");
    // A part without the field is taken as not encoded.
    auto encoding = cte ? MIMETransferDecoder::encodingWithString(*cte) : MIMETransferDecoder::Encoding::Identity;
    bool isText = node.type.compare(0, 5, "text/") == 0;
    uint64_t size = 0;
    // Restarts the context, so that no bytes of the previous part enter this digest.
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    // Decoded bytes are counted and hashed as they are handed over, so this function never holds a
    // whole decoded part.
    MIMETransferDecoder::decode(encoding, node.body, isText, [&](std::string_view bytes) {
      size += bytes.size();
      EVP_DigestUpdate(context.get(), bytes.data(), bytes.size());
      return true;
    });
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    std::string hex;
    // Two digits per byte keep leading zeros: 0x0a prints as "0a", and the 32 bytes of SHA-256
    // always give 64 characters.
    for (unsigned int i = 0; i < length; ++i) hex += tq::stringWithFormat("%02x", digest[i]);
    out += tq::stringWithFormat("%s\t%s\t%s\t%" PRIu64 "\t%s\n", node.type.c_str(), charset(node).c_str(),
                                fileName(node).c_str(), size, hex.c_str());
  }
  fwrite(out.data(), 1, out.size(), stdout);
  return kExitOK;
}

CommandRegistration mimeRegistration({"inspect mime", "FILE", inspectMime});

}  // namespace
}  // namespace mirabox::cli
