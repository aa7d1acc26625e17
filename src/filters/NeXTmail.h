// The NeXTmail filter (priority 5000): the rich-mail format of NeXT mail
// programs, in which the whole message (text and attached files) is an RTFD
// document ("index.rtf" plus the files), packed as a tar archive,
// compressed with compress, uuencoded as the body and announced by a
// "Next-Attachment:" field ("<tar file name>, 0, 1/1, 0, 0").
//
// Everything happens in memory inside Mirabox (TarArchive, CompressCodec,
// the uuencoder): no program is run and no working directory changes. A
// received document is read with the caps of TarLimits and keeps only
// regular files and folders with safe names; it is written for display into
// a folder of the attachment registry (files 0600, folders 0700), so the
// attached files open like MIME attachments.
//
// Fetch: a "Next-Reference:" that arrives on a message is removed (it would
// name a folder of ours). The message is stored as it came, body and all;
// the document is unpacked when it is shown.
// Display: a message with a Next-Attachment shows its document; one that
// cannot be read shows a note saying why above the body as it came.
// Delivery: with TQRichText true and TQMessageFormat "NeXTmail", the
// composer's text becomes the body (packMessage).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "filters/AttributedString.h"
#include "filters/FileWrapper.h"
#include "filters/Filter.h"
#include "filters/TarArchive.h"

namespace mirabox {

inline constexpr const char* kNeXTmailAttachmentPathKey = "NeXTmail-Attachment-Path";

class NeXTmail : public Filter {
 public:
  static constexpr int32_t kPriority = 5000;
  static constexpr size_t kSubjectNameLength = 20;

  NeXTmail() { setPriority(kPriority); }
  std::string className() const override { return "NeXTmail"; }

  std::shared_ptr<Message> filterIncomingMessageSourceDestination(std::shared_ptr<Message> message,
                                                                  MessageRepository* source,
                                                                  MessageRepository* destination) override;
  void filterIncomingUsingMessageRepresentation(const std::shared_ptr<Message>& message,
                                                TextView& representation) override;
  void filterOutgoingUsingMessageRepresentation(const std::shared_ptr<Message>& message,
                                                TextView& representation) override;

  // The first 20 characters of the subject, every one that is not an ASCII
  // letter or digit replaced by "_"; "NeXTmail" for no subject.
  static std::string subjectName(std::string_view subject);
  // The Next-Attachment value for a subject ("%@, 0, 1/1, 0, 0"), with the
  // tar file name (".tar.<pid>.<subject name>.attach") and the document's
  // folder name ("<subject name>.attach").
  static std::string nextAttachmentStringWithSubject(std::string_view subject, std::string* tarfileName,
                                                     std::string* attachmentName);
  // The folder name a Next-Attachment value announces ("Hello.attach"),
  // made safe; nothing for a malformed value.
  static std::optional<std::string> attachmentNameWithNextAttachment(std::string_view value);

  // --- For the composer: the text as a NeXTmail message. The body becomes
  // the uuencoded, compressed archive of the text's RTFD document (its text
  // as "index.rtf"), Next-Attachment is set from the subject, and
  // Next-Reference and the MIME fields are removed. Raises
  // NSInternalInconsistencyException when an attached file is named
  // "index.rtf" (the text to show the user) or the document cannot be
  // written.
  static void packMessage(Message& message, const AttributedString& text);
  // The body text alone (a "begin 644 <tar file name>" part).
  static std::string packedBody(const AttributedString& text, const std::string& tarfileName);

  // --- For display and tests: the document of a NeXTmail body (a
  // uuencoded, compressed tar archive). Null with an error text for a body
  // that is not one, is damaged or is over a cap; left-out entries are
  // named in `refused`.
  static std::shared_ptr<FileWrapper> documentWithBody(std::string_view body, const TarLimits& limits = {},
                                                       std::vector<std::string>* refused = nullptr,
                                                       std::string* error = nullptr);
};

}  // namespace mirabox
