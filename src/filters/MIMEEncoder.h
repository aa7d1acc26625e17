// The outgoing side of MIME: turns what the composer's text holds into a
// MIME message. Plain text when the text has no formatting and no
// attachments; otherwise multipart/alternative of text/plain, text/enriched
// and, with attachments, multipart/mixed of enriched text runs and the
// attached files (application/... parts in Base64) and folders
// (multipart/x-folder). Text parts get the first charset of US-ASCII,
// ISO-8859-1, ISO-8859-2, the preferred Unicode encoding that holds them,
// and quoted-printable or Base64 by the "MIMEBase64EncodingThreshold" ratio.
// Non-ASCII header text becomes RFC 2047 encoded words. Every line of a
// Base64 or quoted-printable part is at most 76 characters, and no boundary
// occurs inside the parts it separates. All operations are class-level.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "filters/AttributedString.h"
#include "filters/FileWrapper.h"
#include "message/Message.h"

namespace mirabox {

struct EncodedText {
  std::string charset;                  // "us-ascii", "iso-8859-1", ... empty when none holds the text
  std::string body;                     // the transfer-encoded text
  std::string contentTransferEncoding;  // "quoted-printable" or "base64"
};

class MIMEEncoder {
 public:
  // The filter entry point: only for "TQMessageFormat" "MIME"; rewrites
  // the message in place and sets "Mime-Version: 1.0".
  static void filterOutgoingUsingMessage(Message& message, const AttributedString& text);
  // encodeLowestCommonMessageUsingMessage:representation:forceRich:
  static void encodeLowestCommonMessage(Message& message, const AttributedString& text, bool forceRich);

  static std::shared_ptr<Message> plainTextMessageUsingString(const std::string& utf8);
  static std::shared_ptr<Message> enrichedTextMessageUsingAttributedString(const AttributedString& text);
  static std::shared_ptr<Message> multipartMixedUsingAttributedString(const AttributedString& text);
  // Nothing for a wrapper that is neither a file nor a folder. Raises
  // NSInternalInconsistencyException "No filename for file wrapper: %@".
  static std::shared_ptr<Message> octetStreamWithFileWrapper(const FileWrapper& wrapper);
  static std::shared_ptr<Message> directoryWithFileWrapper(const FileWrapper& wrapper);

  // "Mirabox-<Version>-<seconds>-<counter>".
  static std::string MIMESeparator();
  // The "MIMEEncodings" type for the lower-cased extension, else the
  // system MIME database's, else "application/octet-stream".
  static std::string contentTypeForFile(const std::string& name);
  static EncodedText encodeText(const std::string& utf8);

  // The placeholder left where an attachment was, in text forms.
  static std::string attachmentPlaceholder();

 private:
  // Joins parts with a fresh boundary that occurs in none of them.
  static std::string joinParts(const std::vector<std::string>& parts, std::string* boundary, bool folder);
  static std::string partText(const Message& part);
};

}  // namespace mirabox
