// The NeXTmail filter (see NeXTmail.h).
#include "filters/NeXTmail.h"

#include <fcntl.h>
#include <unistd.h>

#include "filters/CompressCodec.h"
#include "filters/RTFD.h"
#include "filters/SafeName.h"
#include "filters/TextView.h"
#include "foundation/FileDescriptor.h"
#include "foundation/TQException.h"
#include "foundation/TQLog.h"
#include "foundation/TQString.h"
#include "message/EncodedWordWriter.h"
#include "message/SimpleBody.h"
#include "message/TQUUCoder.h"
#include "store/AttachmentRegistry.h"

namespace mirabox {
namespace {

constexpr const char* kClassName = "NeXTmail";
// Raised by packedBody as the exception text when an attachment already bears the name that the
// document's text needs.
constexpr const char* kIndexRTFWarning =
    "You are sending a file named index.rtf.  This will potentially cause other NeXTmail compatible mailers to "
    "incorrectly decode your e-mail message.  Please rename the included file.";

bool isASCIIAlphanumeric(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return std::string(s);
}

// The identity of the repository a displayed message came from, for the
// attachment registry's records.
std::string repositoryIdentity(Message& message) {
  // The entry may hold a string or a repository pointer. A pointer becomes its address as text,
  // which identifies the repository just within this run of the program; a missing entry or
  // another type gives an empty identity.
  auto& info = message.userInfo();
  auto it = info.find("TQMessageKeyForMessageRepository");
  if (it == info.end()) return "";
  if (const auto* s = std::any_cast<std::string>(&it->second)) return *s;
  if (const auto* r = std::any_cast<MessageRepository*>(&it->second))
    return tq::stringWithFormat("%p", static_cast<const void*>(*r));
  return "";
}

// Writes the document's entries into a folder of the attachment registry
// (once per message) and answers the folder.
std::optional<std::string> folderForDocument(Message& message, const std::string& name, const FileWrapper& document,
                                             std::string* error) {
  bool created = false;
  AttachmentOwner owner{repositoryIdentity(message), message.header()};
  // A folder that was already there comes back with created still false and is answered without
  // writing, so files opened from an earlier display are not overwritten.
  auto folder = AttachmentRegistry::defaultRegistry().folderForPart(owner, "NeXTmail", name, &created, error);
  if (!folder || !created) return folder;
  // O_NOFOLLOW and O_DIRECTORY make the open fail when the last path component is a symbolic link
  // or not a folder; the entries are then written relative to this descriptor.
  tq::FileDescriptor fd(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    if (error) *error = "Unable to open " + *folder;
    return std::nullopt;
  }
  bool ok = true;
  // A failed entry does not stop the loop, but one failure is enough to answer no folder.
  for (const auto& [entry, child] : document.fileWrappers())
    if (!child->writeToDirectory(fd.get(), entry, error)) ok = false;
  fd.reset();
  if (!ok) return std::nullopt;
  return folder;
}

// A note above the body as it came, for a document that cannot be shown.
void showUnreadableDocument(TextView& representation, const std::string& reason) {
  // The empty range at 0 inserts the note without replacing anything, so the raw body stays
  // readable below it.
  std::string note = "[This NeXTmail document cannot be shown: " + reason + "]\n\n";
  representation.replaceCharactersInRangeWithString(TextRange{0, 0}, note);
}

}  // namespace

// Walks the subject by UTF-8 characters, so a multi-byte one takes one of the 20 places and yields
// one underscore: "Grüße 1" becomes "Gr__e_1". A stray continuation byte counts as a character by
// itself.
std::string NeXTmail::subjectName(std::string_view subject) {
  std::string name;
  size_t characters = 0;
  for (size_t i = 0; i < subject.size() && characters < kSubjectNameLength;) {
    const auto c = static_cast<unsigned char>(subject[i]);
    size_t length = 1;
    if (c >= 0xc0) {
      while (i + length < subject.size() && (static_cast<unsigned char>(subject[i + length]) & 0xc0) == 0x80) ++length;
    }
    name += isASCIIAlphanumeric(c) ? static_cast<char>(c) : '_';
    i += length;
    ++characters;
  }
  return name.empty() ? "NeXTmail" : name;
}

// For the subject "Hello" and pid 123 the value is ".tar.123.Hello.attach, 0, 1/1, 0, 0" and the
// attachment name "Hello.attach". Either output pointer may be null.
std::string NeXTmail::nextAttachmentStringWithSubject(std::string_view subject, std::string* tarfileName,
                                                      std::string* attachmentName) {
  const std::string name = subjectName(subject);
  const std::string tarfile = tq::stringWithFormat(".tar.%d.%s.attach", static_cast<int>(getpid()), name.c_str());
  if (tarfileName) *tarfileName = tarfile;
  if (attachmentName) *attachmentName = name + ".attach";
  return tarfile + ", 0, 1/1, 0, 0";
}

// Takes the file name before the first comma and joins its dotted parts from the fourth on:
// ".tar.123.Hello.attach" gives "Hello.attach". A value without a comma, or with fewer than four
// parts, is malformed.
std::optional<std::string> NeXTmail::attachmentNameWithNextAttachment(std::string_view value) {
  auto fields = tq::split(trimmed(value), ',');
  if (fields.size() < 2) return std::nullopt;
  auto parts = tq::split(trimmed(fields[0]), '.');
  // ".tar.<pid>.<name>.attach": the empty part, "tar" and the pid go.
  if (parts.size() < 4) return std::nullopt;
  std::string name;
  for (size_t i = 3; i < parts.size(); ++i) name += (i > 3 ? "." : "") + parts[i];
  // The name comes from the sender and becomes a folder name on disk, hence the pass through
  // SafeName.
  return SafeName::fileName(name, "NeXTmail.attach");
}

// Builds the RTFD document, then applies tar, compress and uuencode in that order;
// documentWithBody undoes them in reverse. Failures raise, so the caller gets a whole body or an
// exception.
std::string NeXTmail::packedBody(const AttributedString& text, const std::string& tarfileName) {
  auto document = RTFD::fileWrapper(text);
  if (!document)
    tq::TQException::raise(tq::kInternalInconsistencyException, "Unable to write attachment document: %s",
                           tarfileName.c_str());
  // Tested before the text file is renamed, since the rename would then clash with the attachment
  // of that name.
  if (document->fileWrapperNamed(RTFD::kNeXTmailTextFileName))
    tq::TQException::raise(tq::kInternalInconsistencyException, "%s", kIndexRTFWarning);
  auto textFile = document->fileWrapperNamed(RTFD::kTextFileName);
  if (!textFile) tq::TQException::raise(tq::kInternalInconsistencyException, "Unable to rename TXT.rtf to index.rtf");
  // The directory files its entries by name, so the text file is taken out, renamed and added
  // again; renaming it in place would leave it under the old key.
  document->removeFileWrapper(textFile);
  textFile->setPreferredFilename(RTFD::kNeXTmailTextFileName);
  document->addFileWrapper(textFile);
  std::string archive, error;
  if (!TarArchive::archiveWithFileWrapper(*document, archive, &error))
    tq::TQException::raise(tq::kInternalInconsistencyException, "Unable to create gnutar file: %s", error.c_str());
  return TQUUCoder::encodedText(CompressCodec::compress(archive), 0644, tarfileName);
}

void NeXTmail::packMessage(Message& message, const AttributedString& text) {
  auto& header = *message.header();
  std::string tarfile;
  const std::string value =
      nextAttachmentStringWithSubject(header.decodedStringForKey("Subject:").value_or(""), &tarfile, nullptr);
  // The body is built before the header is touched, so an exception from packedBody leaves the
  // message as it was.
  std::string body = packedBody(text, tarfile);
  // These fields describe the old body and would make a MIME reader misinterpret the uuencoded
  // text.
  for (const char* key : {"Content-Type:", "Content-Transfer-Encoding:", "Content-Disposition:", "MIME-Version:"})
    header.removeKey(key);
  header.setNextReference(std::nullopt);
  header.setNextAttachment(value);
  EncodedWordWriter::encodeHeader(header);  // the body is 7-bit; so must the header be
  message.setBody(SimpleBody::bodyWithString(std::move(body)));
}

std::shared_ptr<FileWrapper> NeXTmail::documentWithBody(std::string_view body, const TarLimits& limits,
                                                        std::vector<std::string>* refused, std::string* error) {
  auto fail = [&](std::string text) -> std::shared_ptr<FileWrapper> {
    if (error) *error = std::move(text);
    return nullptr;
  };
  // The line reader keeps its position: the loop below consumes text up to the begin line, and
  // decodeLines carries on from the line after it.
  auto lines = TQUUCoder::linesOfText(body);
  std::string_view line;
  bool begun = false;
  while (lines(line)) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (TQUUCoder::parseBeginLine(line)) {
      begun = true;
      break;
    }
  }
  if (!begun) return fail("the body holds no uuencoded document");
  std::string compressed;
  bool sawEnd = false;
  if (!TQUUCoder::decodeLines(lines, compressed, &sawEnd)) return fail("the uuencoded document is cut short");
  std::string archive;
  std::string why;
  // The archive is the files plus a header block per entry.
  const uint64_t cap = limits.maximumTotalSize + (limits.maximumEntries + 2) * TarArchive::kBlockSize * 2;
  // A small compressed body can expand enormously, so the cap goes into the decompressor. With 10
  // entries and 512-byte blocks it allows 12 * 512 * 2 = 12288 bytes beyond the total file size.
  if (CompressCodec::isCompressed(compressed)) {
    if (!CompressCodec::decompress(compressed, archive, &why, cap)) return fail(why);
  } else {
    archive = std::move(compressed);  // some senders leave the archive uncompressed
  }
  auto document = TarArchive::fileWrapperWithArchiveData(archive, limits, refused, &why);
  if (!document) return fail(why);
  // An archive of the document's folder itself, rather than its entries.
  if (!document->fileWrapperNamed(RTFD::kNeXTmailTextFileName) && !document->fileWrapperNamed(RTFD::kTextFileName) &&
      document->fileWrappers().size() == 1) {
    // This copy of the shared pointer keeps the inner folder alive when document, which held the
    // outer one, is reassigned.
    auto only = document->fileWrappers().begin()->second;
    if (only->isDirectory()) document = only;
  }
  // Tested again because the folder just unwrapped may hold neither name. Either will do, as
  // RTFD::readFileWrapper accepts both.
  if (!document->fileWrapperNamed(RTFD::kNeXTmailTextFileName) && !document->fileWrapperNamed(RTFD::kTextFileName))
    return fail("the document holds no index.rtf");
  return document;
}

// Edits the header of the given message in place and returns the same object; a null message
// passes through.
std::shared_ptr<Message> NeXTmail::filterIncomingMessageSourceDestination(std::shared_ptr<Message> message,
                                                                          MessageRepository*, MessageRepository*) {
  // A stranger's Next-Reference would name a folder of ours.
  if (message && message->header()->nextReference()) message->header()->setNextReference(std::nullopt);
  return message;
}

// Decodes the body at each display, writes the document to its registry folder if that is new, and
// has the view read it back from there. The failures handled here end in a note above the text.
void NeXTmail::filterIncomingUsingMessageRepresentation(const std::shared_ptr<Message>& message,
                                                        TextView& representation) {
  auto value = message->header()->nextAttachment();
  if (!value) return;
  auto name = attachmentNameWithNextAttachment(*value);
  if (!name) {
    TQ_LOG_ERROR(kClassName, "Malformed NeXT attachment line: %s",
                 std::string(Header::removingNewlineTermination(*value)).c_str());
    showUnreadableDocument(representation, "its Next-Attachment line is malformed");
    return;
  }
  // A message without a body is decoded as empty text, which ends in the note that it holds no
  // uuencoded document.
  auto body = message->body() ? message->body()->dataValue() : std::nullopt;
  std::vector<std::string> refused;
  std::string error;
  auto document = documentWithBody(body.value_or(""), {}, &refused, &error);
  for (const auto& r : refused) TQ_LOG_WARNING(kClassName, "NeXT mail document entry %s", r.c_str());
  if (!document) {
    TQ_LOG_ERROR(kClassName, "Failed to decode NeXT mail message: %s", error.c_str());
    showUnreadableDocument(representation, error);
    return;
  }
  auto folder = folderForDocument(*message, *name, *document, &error);
  if (!folder || !representation.readRTFDFromFile(*folder, &error)) {
    TQ_LOG_ERROR(kClassName, "Failed to decode NeXT mail message: %s", error.c_str());
    showUnreadableDocument(representation, error);
    return;
  }
  // Set last, so a failed display records no path.
  message->userInfo()[kNeXTmailAttachmentPathKey] = *folder;
}

void NeXTmail::filterOutgoingUsingMessageRepresentation(const std::shared_ptr<Message>& message,
                                                        TextView& representation) {
  auto& info = message->userInfo();
  auto rich = info.find(kRichTextKey);
  auto format = info.find(kMessageFormatKey);
  if (rich == info.end() || format == info.end()) return;
  // The pointer form of any_cast gives null for another type, so a setting that is not exactly a
  // bool or a std::string leaves the message unpacked instead of throwing.
  const bool* isRich = std::any_cast<bool>(&rich->second);
  const std::string* type = std::any_cast<std::string>(&format->second);
  if (!isRich || !*isRich || !type || *type != "NeXTmail") return;
  packMessage(*message, representation.textStorage());
}

}  // namespace mirabox
