// The MIME filter (priority 0, so it runs first): turns a MIME message into
// what the reader sees. It splits multipart bodies, undoes the transfer
// coding and the charset of text, streams every attachment into its own
// file in the attachment directory (AttachmentRegistry) and shows it as an
// attachment icon, and dispatches each part through the decoding table of
// the "MIME" directives ("MIMEDecodings": type/subtype, type or "default"
// to a class and a decoder operation). The class also holds the MIME
// toolkit used by the encoder, the other filters and the composer: types,
// parameters, charsets and the transfer codings. All of it but the filter
// entry points and the attachment handlers is class-level.
//
// Decoding is confined: attachment and folder names pass SafeName, files
// are made 0600 and folders 0700 whatever a sender's x-unix-mode says, a
// name like "../../x" stays inside the attachment directory, and nesting of
// multiparts and enclosed messages stops at MIMEParser::kMaximumDepth (a
// part that deep is kept as an attachment file). Attachment bytes go from
// the message text to the file in pieces and never into the text.
//
// Decoders receive the part's message and the representation (null while
// the parts of a folder are written); part messages share the enclosing
// message's text (MIMEPartBody). Everything answered is a new value; the
// directives dictionary lives for the process.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filters/Filter.h"
#include "filters/MIMECharset.h"
#include "filters/MIMEParameters.h"
#include "filters/MIMETransferDecoder.h"
#include "foundation/Notification.h"
#include "foundation/PlistValue.h"
#include "store/AttachmentRegistry.h"

namespace mirabox {

class TextView;

// Private user-info keys of part messages while a message is decoded.
inline constexpr const char* kAttachmentPathOverrideKey = "MIME-Attachment-Path-Override";
inline constexpr const char* kAttachmentOwnerKey = "MIME-Attachment-Owner";
inline constexpr const char* kMIMEPartKey = "MIME-Part";
inline constexpr const char* kMIMEDepthKey = "MIME-Depth";
inline constexpr const char* kMIMEDefaultTypeKey = "MIME-Default-Type";
// The source repository of a message (set by the repositories).
inline constexpr const char* kMessageRepositoryKey = "TQMessageKeyForMessageRepository";

class MIME : public Filter {
 public:
  using Parts = std::vector<std::shared_ptr<Message>>;
  using Decoder = std::function<void(const std::shared_ptr<Message>&, TextView*)>;

  MIME();
  ~MIME() override;
  std::string className() const override { return "MIME"; }

  // With a non-empty Content-Type, the representation's text is replaced by
  // the decoded message; a message without one is left as it is.
  void filterIncomingUsingMessageRepresentation(const std::shared_ptr<Message>& message,
                                                TextView& representation) override;
  // The encoder (MIMEEncoder) on the composer's text.
  void filterOutgoingUsingMessageRepresentation(const std::shared_ptr<Message>& message,
                                                TextView& representation) override;

  // TQAttachmentDoubleClicked and TQAttachmentDragged: the attachment's file
  // (inside the attachment directory) is handed to the opener or dragger.
  void openAttachment(const tq::Notification& notification);
  void dragAttachment(const tq::Notification& notification);
  // The desktop's ways to open and drag a file. The opener defaults to
  // running xdg-open with the path as its one argument; the dragger to
  // nothing.
  static void setAttachmentOpener(std::function<void(const std::string& path)> opener);
  static void setAttachmentDragger(std::function<void(const std::string& path, const tq::Notification&)> dragger);

  // --- Toolkit: types and parameters.
  // The lower-case value up to the first ";" or blank ("text/plain").
  static std::string contentTypeAndSubtypeWithString(std::string_view value);
  // Up to the first "/" or ";" ("text").
  static std::string contentTypeWithString(std::string_view value);
  // After the first "/", cut like contentTypeAndSubtypeWithString; nothing
  // without a "/".
  static std::optional<std::string> subtypeWithString(std::string_view value);
  static std::optional<MIMEParameters> parametersWithString(std::string_view value);
  // The effective type of a header: type/subtype in lower case, text/plain
  // for an absent or malformed Content-Type (defaultType inside a digest).
  static std::string mediaTypeWithHeader(const Header& header, std::string_view defaultType = "text/plain");
  // The first field of that name, unfolded, without its line end.
  static std::optional<std::string> fieldValue(const Header& header, std::string_view name);
  // The name a part asks for: the disposition's "filename", else the
  // type's "name" (RFC 2231 and encoded words decoded, trimmed); nothing
  // when neither is given. Not yet made safe.
  static std::optional<std::string> fileNameWithHeader(const Header& header);
  static std::optional<std::string> charsetWithHeader(const Header& header);
  static bool isAttachmentDisposition(const Header& header);

  // --- Toolkit: parts.
  static std::optional<Parts> MIMEComponentsWithMessage(const std::shared_ptr<Message>& message);
  // The parts of a multipart body held in buffer (body lies inside it),
  // each with a copy of userInfo; nothing without a boundary or a
  // delimiter that starts a part.
  static std::optional<Parts> MIMEComponentsWithStringUsingHeaderUserInfo(
      const std::shared_ptr<const std::string>& buffer, std::string_view body, const Header& header,
      const tq::UserInfo& userInfo);

  // --- Toolkit: charsets and codings.
  static StringEncoding stringEncodingForCharacterSet(std::string_view charset);
  static const char* characterSetEncodingForString(std::string_view utf8);
  static std::string quotedPrintableStringWithData(std::string_view bytes);
  static std::string quotedPrintableStringWithString(std::string_view text);
  static std::string decodeQuotedPrintableWithString(std::string_view text);
  // A message whose body is the part's content with the transfer coding
  // undone and, for text, the charset too (UTF-8, single line feeds); the
  // user info of the message that came in.
  static std::shared_ptr<Message> decodeMessageUsingContentTransferEncodingWithMessage(
      const std::shared_ptr<Message>& message);
  static std::shared_ptr<Message> decodeMessageUsingCharacterSetWithMessage(const std::shared_ptr<Message>& message);

  // --- Dispatch.
  static void decodeMIMEMessageRepresentation(const std::shared_ptr<Message>& message, TextView* representation);
  static const tq::PlistValue::Dictionary& decodingDirectives();
  // The (class, operation) pair of a table key; raises
  // NSInternalInconsistencyException for an entry that is not two strings.
  static std::optional<std::pair<std::string, std::string>> decodingClassAndSelectorWithKey(std::string_view key);
  // The (class, operation) pair that a part's type dispatches to.
  static std::optional<std::pair<std::string, std::string>> decoderForMessage(const Message& message);
  // The last part that shows as text (plain or rich text, or a multipart
  // or enclosed message holding one); else the last text/html part; else
  // the last part whose type is in the table; else the first.
  static std::shared_ptr<Message> preferredMIMEAlternative(const Parts& parts);
  static tq::PlistValue::Dictionary& dynamicMIMEDirectives();
  static void setDynamicMIMEDirectives(tq::PlistValue::Dictionary directives);
  static std::unique_ptr<TextView> temporaryTextView();

  // Decoder operations by the names the table uses
  // ("decodePlainText:representation:"); showsText marks decoders whose
  // parts read as text in an alternative. A later registration replaces.
  static void registerDecoder(const std::string& className, const std::string& operation, Decoder decoder,
                              bool showsText = false);
  // Back to the state at launch: the built-in decoders only, nothing logged
  // yet, the directives read again on their next use (a test program
  // between its tests).
  static void resetRegistry();

  // --- Decoders.
  // Inline text, or an attachment file when the disposition (or force, or
  // being inside a folder) says so.
  static void decodeUsingTransferEncodingAndDispositionRepresentationForceAttachment(
      const std::shared_ptr<Message>& message, TextView* representation, bool forceAttachment);
  static void decodeUsingTransferEncodingAndDispositionRepresentation(const std::shared_ptr<Message>& message,
                                                                      TextView* representation) {
    decodeUsingTransferEncodingAndDispositionRepresentationForceAttachment(message, representation, false);
  }
  // Only writes the file of an attachment.
  static void decodeUsingTransferEncodingAndDisposition(const std::shared_ptr<Message>& message) {
    decodeUsingTransferEncodingAndDispositionRepresentationForceAttachment(message, nullptr, false);
  }
  static void decodePlainTextRepresentation(const std::shared_ptr<Message>& message, TextView* representation);
  // text/enriched (EnrichedText), inline unless the disposition says attachment.
  static void decodeRichTextRepresentation(const std::shared_ptr<Message>& message, TextView* representation);
  // Inline, the text made from the HTML, and the HTML as its attachment.
  static void decodeTextHTMLRepresentation(const std::shared_ptr<Message>& message, TextView* representation);
  static void decodeApplicationOctetStreamRepresentation(const std::shared_ptr<Message>& message,
                                                         TextView* representation);
  static void decodeMultipartMixedRepresentation(const std::shared_ptr<Message>& message, TextView* representation);
  static void decodeMultipartAlternativeRepresentation(const std::shared_ptr<Message>& message,
                                                       TextView* representation);
  static void decodeMultipartFolderRepresentation(const std::shared_ptr<Message>& message, TextView* representation);
  static void decodeMessageRFC822Representation(const std::shared_ptr<Message>& message, TextView* representation);

 private:
  static void appendAttachment(const std::shared_ptr<Message>& message, TextView* representation,
                               const std::string& path, const std::string& name);
};

}  // namespace mirabox
