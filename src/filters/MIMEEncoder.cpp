/*
 * Turns an attributed text into the body and content fields of an outgoing message.
 * filterOutgoingUsingMessage decides whether the message is to be MIME and encodes its header;
 * encodeLowestCommonMessage then builds either one plain part or a multipart/alternative. Text
 * parts go through encodeText, which picks the charset and transfer encoding, while files and
 * folders become parts of their own, folders by recursion. partText flattens finished parts to
 * strings and joinParts puts a boundary between them, so inner parts must be complete before the
 * outer boundary is chosen. Settings come from the user defaults, and the boundary counter is
 * shared by the whole process.
 */
#include "filters/MIMEEncoder.h"


#include <atomic>
#include <cerrno>
#include <ctime>

#include "filters/EnrichedText.h"
#include "filters/MIMECharset.h"
#include "filters/MIMEDirectives.h"
#include "filters/SystemMIMETypes.h"
#include "filters/TextAttachment.h"
#include "filters/TextConversion.h"
#include "foundation/Bundle.h"
#include "foundation/TQException.h"
#include "foundation/TQLog.h"
#include "foundation/TQString.h"
#include "foundation/TQUserDefaults.h"
#include "foundation/Version.h"
#include "message/Base64.h"
#include "message/Charset.h"
#include "message/EncodedWordWriter.h"
#include "message/QuotedPrintable.h"
#include "message/SimpleBody.h"

namespace mirabox {

namespace {

// One UTF-16 unit, so its index in characters() also serves as the index for attributesAtIndex.
const char16_t kAttachmentCharacter = u'\uFFFC';

// The text in the charset, or nothing when it cannot hold it without loss.
std::optional<std::string> convert(const std::string& utf8, const char* charset) {
  return MIMECharset::encodedString(utf8, charset);
}

// The preferred-encoding setting's label, in lower case, when the charset
// table knows it.
std::optional<std::string> knownCharset(const std::string& name) {
  // Trimming and lowering happen before the lookup, so a setting of " UTF-8 " becomes "utf-8", and
  // that form is also what ends up in the charset parameter.
  std::string lower = tq::lowercase(tq::trimmed(name));
  if (!Charset::iconvNameForCharset(lower)) return std::nullopt;
  return lower;
}

// The attributed text without attachment characters that carry no file,
// and with those that do replaced by the placeholder.
std::string textWithPlaceholders(const AttributedString& text) {
  // The order matters: the second call replaces the attachment characters that are left, so those
  // without a file must be gone by then or they would get a placeholder too.
  AttributedString copy = text.attributedStringByReplacingNonFileWrapperAttachmentsWithString("");
  copy.replaceAttachmentCharactersWithString(MIMEEncoder::attachmentPlaceholder());
  return copy.string();
}

bool holdsFileWrappers(const AttributedString& text) { return text.containsFileWrappers(); }

std::shared_ptr<Message> messageWith(std::shared_ptr<Header> header, std::string body) {
  return Message::messageWithHeaderBody(std::move(header), SimpleBody::bodyWithString(std::move(body)));
}

// Quotes and backslashes get a backslash, so a"b becomes "a\"b". CR and LF are dropped, because a
// line end in a file name would otherwise break the header field apart.
std::string quotedParameter(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\r' || c == '\n') continue;
    out += c;
  }
  return out + "\"";
}

// A file name parameter: encoded words for 8-bit names (what mail readers
// of every kind understand in practice), quoted otherwise.
std::string nameParameter(const std::string& name) {
  for (unsigned char c : name)
    if (c >= 0x80) return "\"" + EncodedWordWriter::encodedWords(name) + "\"";
  return quotedParameter(name);
}

}  // namespace

std::string MIMEEncoder::attachmentPlaceholder() { return tq::localized("[An attachment was originally included here]"); }

std::string MIMEEncoder::MIMESeparator() {
  // Tells apart boundaries made within the same second: the first ends in -1, the second in -2.
  // joinParts relies on this too, since its retry needs a different text each time. Atomic, so
  // threads get different numbers.
  static std::atomic<int> counter{0};
  std::string version = tq::TQUserDefaults::standardUserDefaults().stringForKey("Version").value_or(tq::kApplicationVersion);
  return tq::stringWithFormat("Mirabox-%s-%lld-%d", version.c_str(), static_cast<long long>(time(nullptr)), ++counter);
}

std::string MIMEEncoder::contentTypeForFile(const std::string& name) {
  // Lowered because the table is looked up by lower-case extension: "Report.PDF" is looked up as
  // "pdf". A name without an extension skips both lookups.
  std::string ext = tq::lowercase(tq::pathExtension(name));
  if (ext.empty()) return "application/octet-stream";
  // Called for its side effect alone; without it the lookup below could run before the bundle's
  // "MIMEEncodings" had been registered.
  MIMEDirectives::dynamicMIMEDirectives();  // registers the built-in table as fallback defaults
  auto value = tq::TQUserDefaults::standardUserDefaults().objectForKey("MIMEEncodings");
  if (value && !value->isDictionary())
    tq::TQException::raise(tq::kInternalInconsistencyException, "[%s %s]: assertion failed: %s, %s:%d", "MIME",
                           "contentTypeForFile:", "[encodings isKindOfClass:[NSDictionary class]]", __FILE__, __LINE__);
  if (value)
    if (auto type = value->stringForKey(ext)) return *type;
  // What the table does not know, the system's MIME database may.
  return SystemMIMETypes::typeForExtension(ext).value_or("application/octet-stream");
}

// Chooses the smallest sufficient charset first, then the transfer encoding from the size of the
// converted bytes. Empty text converts to us-ascii and, as 0 is not above 0, goes out as
// quoted-printable.
EncodedText MIMEEncoder::encodeText(const std::string& utf8) {
  EncodedText result;
  std::optional<std::string> bytes;
  for (const char* cs : {"us-ascii", "iso-8859-1", "iso-8859-2"}) {
    if ((bytes = convert(utf8, cs))) {
      result.charset = cs;
      break;
    }
  }
  // Reached when the text fits none of the three small charsets, for example Japanese text. The
  // setting may name any charset the table knows, and an unknown name is logged and replaced by
  // utf-8 instead of stopping the message.
  if (!bytes) {
    std::string preferred =
        tq::TQUserDefaults::standardUserDefaults().stringForKey("MIMEPreferredUnicodeEncoding").value_or("UTF-8");
    auto name = knownCharset(preferred);
    if (!name) {
      TQ_LOG_ERROR("MIME", "Unknown character encoding: %s", preferred.c_str());
      name = "utf-8";
    }
    if ((bytes = convert(utf8, name->c_str()))) result.charset = *name;
  }
  // The preferred charset may be known and still unable to hold the text, as with a Cyrillic
  // charset and Japanese text; these are the fallbacks, utf-8 first.
  if (!bytes) {
    for (const char* cs : {"utf-8", "unicode-1-1", "iso-2022-jp"}) {
      if ((bytes = convert(utf8, cs))) {
        result.charset = cs;
        break;
      }
    }
  }
  // Invalid UTF-8 ends here, because encodedString refuses it for every charset. The result then
  // has all three fields empty.
  if (!bytes) return result;
  double threshold = tq::floatPrefix(
      tq::TQUserDefaults::standardUserDefaults().stringForKey("MIMEBase64EncodingThreshold").value_or("1.30"));
  // Counted in UTF-16 units, so the threshold means converted bytes per unit. Ten kanji in utf-8
  // take 30 bytes, above 1.30 * 10 = 13, and get base64; ten "é" in iso-8859-1 take 10 bytes, not
  // above 13, and stay quoted-printable.
  uint64_t characters = TextConversion::utf16Length(utf8);
  // Base64 only for text that is mostly not ASCII: quoted-printable keeps
  // the ASCII of a mostly-ASCII text readable, whatever the few others cost.
  uint64_t codePoints = 0, nonASCII = 0;
  for (unsigned char c : utf8) {
    // Continuation bytes have the form 10xxxxxx. Skipping them counts a character once, by its
    // lead byte: "é" (C3 A9) adds one code point and one non-ASCII.
    if ((c & 0xc0) == 0x80) continue;
    ++codePoints;
    if (c >= 0x80) ++nonASCII;
  }
  // Strictly more than half: 5 of 10 gives 10 > 10, which is false, so an even mix stays
  // quoted-printable whatever its size.
  bool mostlyNonASCII = nonASCII * 2 > codePoints;
  if (mostlyNonASCII && static_cast<double>(bytes->size()) > threshold * static_cast<double>(characters)) {
    result.body = encodedBase64Value(*bytes);
    result.contentTransferEncoding = "base64";
  } else {
    result.body = quotedPrintableStringWithData(*bytes);
    result.contentTransferEncoding = "quoted-printable";
  }
  return result;
}

std::shared_ptr<Message> MIMEEncoder::plainTextMessageUsingString(const std::string& utf8) {
  EncodedText e = encodeText(utf8);
  auto header = Header::header();
  header->setContentType(tq::stringWithFormat("text/plain; charset=%s", e.charset.c_str()));
  header->setContentTransferEncoding(e.contentTransferEncoding);
  header->setContentDisposition(std::string("inline"));
  return messageWith(header, e.body);
}

std::shared_ptr<Message> MIMEEncoder::enrichedTextMessageUsingAttributedString(const AttributedString& text) {
  AttributedString copy = text.attributedStringByReplacingNonFileWrapperAttachmentsWithString("");
  copy.replaceAttachmentCharactersWithString(attachmentPlaceholder());
  // The charset is chosen for the finished markup, after the placeholder has been put in, so a
  // localized placeholder with non-ASCII letters counts in the choice as well.
  EncodedText e = encodeText(EnrichedText::enrichedTextBodyWithAttributedString(copy));
  auto header = Header::header();
  header->setContentType(tq::stringWithFormat("text/enriched; charset=%s", e.charset.c_str()));
  header->setContentTransferEncoding(e.contentTransferEncoding);
  header->setContentDisposition(std::string("inline"));
  return messageWith(header, e.body);
}

// Nothing is put between header and body here, so the line that separates them has to come from
// descriptionWithNewline(true). A part without a body gives its header text alone.
std::string MIMEEncoder::partText(const Message& part) {
  std::string text = part.header()->descriptionWithNewline(true);
  auto body = part.body() ? part.body()->stringValue() : std::nullopt;
  return text + body.value_or("");
}

// Tries boundaries until one occurs in no part, then writes the delimiters. With boundary B and
// parts "x" and "y\n", both layouts give "--B\nx\n--B\ny\n--B--\n": a line end is added only where
// a part lacks one.
std::string MIMEEncoder::joinParts(const std::vector<std::string>& parts, std::string* boundary, bool folder) {
  for (;;) {
    *boundary = MIMESeparator();
    std::string delimiter = "--" + *boundary;
    bool clash = false;
    // Searches the whole part, not just line starts, and the parts already contain the delimiters
    // of any multiparts nested in them, so those are checked too.
    for (const auto& p : parts)
      if (p.find(delimiter) != std::string::npos) clash = true;
    if (clash) continue;  // a part holds this text: take the next boundary
    std::string out;
    if (folder) {
      // An empty folder has an empty body with no delimiters at all, yet *boundary is already set,
      // so the caller can still name it in the Content-Type.
      if (parts.empty()) return out;
      out = delimiter;
      for (const auto& p : parts) out += "\n" + p + (p.empty() || p.back() == '\n' ? "" : "\n") + delimiter;
      return out + "--\n";
    }
    out = delimiter + "\n";
    for (size_t i = 0; i < parts.size(); ++i) {
      const std::string& p = parts[i];
      out += p;
      if (p.empty() || p.back() != '\n') out += "\n";
      out += i + 1 < parts.size() ? delimiter + "\n" : delimiter + "--\n";
    }
    return out;
  }
}

// Entry point for any wrapper: folders are passed on, and whatever is neither folder nor regular
// file gives nullptr, which callers must test before partText. A missing name or unreadable
// contents raises, so an attachment is not dropped silently.
std::shared_ptr<Message> MIMEEncoder::octetStreamWithFileWrapper(const FileWrapper& wrapper) {
  if (wrapper.isDirectory()) return directoryWithFileWrapper(wrapper);
  if (!wrapper.isRegularFile()) return nullptr;
  std::string name = !wrapper.filename().empty() ? wrapper.filename() : wrapper.preferredFilename();
  if (name.empty())
    tq::TQException::raise(tq::kInternalInconsistencyException, "No filename for file wrapper: %s", wrapper.path().c_str());
  // Keeps the nine permission bits only: a mode of 0100644 becomes 0644, written as "0644" by
  // %04o. 0644 also stands in when the wrapper has no permissions.
  mode_t mode = wrapper.permissions().value_or(0644) & 0777;
  std::string contents, error;
  if (!wrapper.readContents(contents, &error))
    tq::TQException::raise(tq::kInternalInconsistencyException, "Unable to read the attached file %s: %s", name.c_str(),
                           error.c_str());
  auto header = Header::header();
  header->setContentType(tq::stringWithFormat("%s; name=%s; x-unix-mode=%04o", contentTypeForFile(name).c_str(),
                                              nameParameter(name).c_str(), static_cast<unsigned>(mode)));
  header->setContentTransferEncoding(std::string("base64"));
  header->setContentID(Header::generateContentID());
  header->setContentDisposition(tq::stringWithFormat("attachment; filename=%s", nameParameter(name).c_str()));
  return messageWith(header, encodedBase64Value(contents));
}

// Builds the folder depth first: each child, subfolders included, is turned into text before this
// folder's boundary is picked. The recursion goes as deep as the folders are nested.
std::shared_ptr<Message> MIMEEncoder::directoryWithFileWrapper(const FileWrapper& wrapper) {
  std::string name = !wrapper.filename().empty() ? wrapper.filename() : wrapper.preferredFilename();
  if (name.empty())
    tq::TQException::raise(tq::kInternalInconsistencyException, "No filename for file wrapper: %s", wrapper.path().c_str());
  mode_t mode = wrapper.permissions().value_or(0755) & 0777;
  std::vector<std::string> parts;
  for (const auto& [key, child] : wrapper.fileWrappers()) {
    auto part = child->isDirectory() ? directoryWithFileWrapper(*child) : octetStreamWithFileWrapper(*child);
    // Children that are neither file nor folder gave nullptr and are left out; the rest of the
    // folder is still sent.
    if (part) parts.push_back(partText(*part));
  }
  std::string boundary;
  std::string body = joinParts(parts, &boundary, /*folder=*/true);
  auto header = Header::header();
  header->setContentType(tq::stringWithFormat("multipart/x-folder; name=%s; x-unix-mode=%04o; boundary=\"%s\"",
                                              nameParameter(name).c_str(), static_cast<unsigned>(mode),
                                              boundary.c_str()));
  // The multipart itself needs no transfer encoding, since the file contents inside are already
  // base64.
  header->setContentTransferEncoding(std::string("7bit"));
  header->setContentID(Header::generateContentID());
  header->setContentDisposition(tq::stringWithFormat("attachment; filename=%s", nameParameter(name).c_str()));
  return messageWith(header, body);
}

// Cuts the text at its attachment characters and keeps the reading order. For "Hi", a file and
// "bye", the character at index 2 closes the run 0 to 2, the file part follows, and the final call
// adds the run 3 to 6.
std::shared_ptr<Message> MIMEEncoder::multipartMixedUsingAttributedString(const AttributedString& text) {
  AttributedString copy = text.attributedStringByReplacingNonFileWrapperAttachmentsWithString("");
  std::vector<std::string> parts;
  const std::u16string& chars = copy.characters();
  uint64_t runStart = 0;
  auto addText = [&](uint64_t end) {
    // Skips empty runs, so an attachment at the very start or two in a row produce no empty text
    // part.
    if (end <= runStart) return;
    parts.push_back(partText(*enrichedTextMessageUsingAttributedString(
        copy.attributedSubstringFromRange(TextRange{runStart, end - runStart}))));
  };
  for (uint64_t i = 0; i < chars.size(); ++i) {
    if (chars[i] != kAttachmentCharacter) continue;
    addText(i);
    // Steps past the attachment character, so it belongs to no run and the enriched part gets no
    // placeholder for a file that follows as its own part. A character without a file wrapper
    // still ends the run but adds no part.
    runStart = i + 1;
    const auto& a = copy.attributesAtIndex(i);
    if (a.attachment && a.attachment->fileWrapper())
      if (auto part = octetStreamWithFileWrapper(*a.attachment->fileWrapper())) parts.push_back(partText(*part));
  }
  addText(chars.size());
  std::string boundary;
  std::string body = joinParts(parts, &boundary, false);
  auto header = Header::header();
  header->setContentType(tq::stringWithFormat("multipart/mixed; boundary=\"%s\"", boundary.c_str()));
  header->setContentTransferEncoding(std::string("7bit"));
  return messageWith(header, body);
}

void MIMEEncoder::encodeLowestCommonMessage(Message& message, const AttributedString& text, bool forceRich) {
  std::shared_ptr<Message> result;
  if (holdsFileWrappers(text) || forceRich || text.isRichText()) {
    // Ordered from plainest to richest, because in multipart/alternative a reader shows the last
    // form it can handle. The first two carry placeholders for the files; the third, added only
    // when there are files, carries the files themselves.
    std::vector<std::string> alternatives;
    alternatives.push_back(partText(*plainTextMessageUsingString(textWithPlaceholders(text))));
    alternatives.push_back(partText(*enrichedTextMessageUsingAttributedString(text)));
    if (holdsFileWrappers(text)) alternatives.push_back(partText(*multipartMixedUsingAttributedString(text)));
    std::string boundary;
    std::string body = joinParts(alternatives, &boundary, false) + "\n";
    auto header = Header::header();
    header->setContentType(tq::stringWithFormat("multipart/alternative; boundary=\"%s\"", boundary.c_str()));
    header->setContentTransferEncoding(std::string("7bit"));
    result = messageWith(header, body);
  } else {
    result = plainTextMessageUsingString(text.string());
  }
  // The new fields replace any the message had.
  for (const char* key : {"Content-Type", "Content-Transfer-Encoding", "Content-Disposition"})
    message.header()->removeKey(key);
  // The multipart branch sets no Content-Disposition, so without the removal above an old value
  // would stay on the message.
  message.header()->unionWithHeader(*result->header());
  message.setBody(result->body());
}

void MIMEEncoder::filterOutgoingUsingMessage(Message& message, const AttributedString& text) {
  auto& info = message.userInfo();
  auto format = info.find(kMessageFormatKey);
  if (format == info.end()) return;
  // The pointer form of any_cast gives null instead of throwing, and matches the exact type: a
  // value stored as const char* does not count as "MIME" and leaves the message untouched.
  const std::string* f = std::any_cast<std::string>(&format->second);
  if (!f || *f != "MIME") return;
  bool forceRich = false;
  auto rich = info.find(kRichTextKey);
  if (rich != info.end()) {
    if (const bool* b = std::any_cast<bool>(&rich->second)) forceRich = *b;
  }
  bool ascii = true;
  for (char16_t c : text.characters())
    if (c >= 0x80) ascii = false;
  // Comes before the early return, so header text is encoded even when the body is left as it is.
  EncodedWordWriter::encodeHeader(*message.header());
  // Plain ASCII text needs no MIME fields. The mere presence of the rich-text key, even with
  // false, turns this shortcut off, and the text then goes out as a text/plain part.
  if (rich == info.end() && ascii && !holdsFileWrappers(text) && !text.isRichText()) return;
  encodeLowestCommonMessage(message, text, forceRich);
  message.header()->setMimeVersion(std::string("1.0"));
}

}  // namespace mirabox
