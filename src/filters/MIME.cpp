/*
 * Turns a MIME message into displayed text with attachment icons, and passes outgoing text to
 * MIMEEncoder. An incoming message gets an owner, a part number and a depth in its user info;
 * decodeMIMEMessageRepresentation() then finds a decoder for its media type through the directives
 * and the decoder table. Multipart decoders call it again for their parts, which inherit that
 * context, while an enclosed message goes through the filter controller. A null representation
 * means that files may be written but nothing is shown. The decoder table and the hooks are shared
 * by the process, under separate locks.
 */
#include "filters/MIME.h"

#include <sys/stat.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "filters/AttributedString.h"
#include "filters/EnrichedText.h"
#include "filters/FileWrapper.h"
#include "filters/FilterController.h"
#include "filters/HTMLText.h"
#include "filters/MIMEDirectives.h"
#include "filters/MIMEEncoder.h"
#include "filters/MIMEParser.h"
#include "filters/MIMEPartBody.h"
#include "filters/MessageTextAttachment.h"
#include "filters/SafeName.h"
#include "filters/TextView.h"
#include "foundation/Bundle.h"
#include "foundation/NotificationCenter.h"
#include "foundation/TQException.h"
#include "foundation/TQLog.h"
#include "foundation/TQString.h"
#include "foundation/TQUserDefaults.h"
#include "foundation/Task.h"
#include "message/Charset.h"
#include "message/EncodedWords.h"
#include "message/QuotedPrintable.h"
#include "message/SimpleBody.h"

namespace mirabox {
namespace {

// Serves as the log category and as the class name in directive entries. The keys of the built-in
// decoders start with it, and showsText() compares against it, so the spellings must agree.
constexpr const char* kClassName = "MIME";
// The rule above an enclosed message: ten em dashes.
constexpr const char* kRule =
    "\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94"
    "\xE2\x80\x94";

// --- Decoder table.

struct DecoderEntry {
  MIME::Decoder decoder;
  // True when the decoder itself puts the part's text into the view. It is read when an
  // alternative is chosen, not when a part is decoded.
  bool showsText = false;
};

// Guards decoders(). It is held for a lookup or a change, not while a decoder runs: decoders
// dispatch their parts through the same table, and a std::mutex cannot be locked twice by one
// thread.
std::mutex& decoderLock() {
  static std::mutex m;
  return m;
}

// A key is the class name, a blank and the operation, just as decoderNamed() and registerDecoder()
// put it together. HTML is not marked as showing text, so that preferredMIMEAlternative()
// considers it only after parts that are.
std::map<std::string, DecoderEntry> builtInDecoders() {
  return {
      {"MIME decodePlainText:representation:", {MIME::decodePlainTextRepresentation, true}},
      {"MIME decodeRichText:representation:", {MIME::decodeRichTextRepresentation, true}},
      {"MIME decodeTextHTML:representation:", {MIME::decodeTextHTMLRepresentation, false}},
      {"MIME decodeApplicationOctetStream:representation:", {MIME::decodeApplicationOctetStreamRepresentation, false}},
      {"MIME decodeMultipartMixed:representation:", {MIME::decodeMultipartMixedRepresentation, false}},
      {"MIME decodeMultipartAlternative:representation:", {MIME::decodeMultipartAlternativeRepresentation, false}},
      {"MIME decodeMultipartFolder:representation:", {MIME::decodeMultipartFolderRepresentation, false}},
      {"MIME decodeMessageRFC822:representation:", {MIME::decodeMessageRFC822Representation, false}},
  };
}

// To be called with decoderLock() held, for as long as the returned reference is used.
std::map<std::string, DecoderEntry>& decoders() {
  static std::map<std::string, DecoderEntry> table = builtInDecoders();
  return table;
}

// The table entries without a decoder that have been logged (each once).
std::mutex& warnedLock() {
  static std::mutex m;
  return m;
}

// To be used with warnedLock() held. The elements have the same form as the keys of the decoder
// table.
std::set<std::string>& warnedDecoders() {
  static std::set<std::string> warned;
  return warned;
}

// Whether the dynamic directives are to be read (again) on their next use.
std::optional<DecoderEntry> decoderNamed(const std::string& className, const std::string& operation) {
  std::lock_guard<std::mutex> guard(decoderLock());
  auto it = decoders().find(className + " " + operation);
  if (it == decoders().end()) return std::nullopt;
  // A copy of the entry, so the caller can run the decoder after the lock is released, even if the
  // table is changed meanwhile.
  return it->second;
}

// --- The decoding context kept in a part's user info.

template <typename T>
const T* userInfoValue(Message& message, const char* key) {
  // A missing key and a value of another type both give null. The pointer leads into the user info
  // itself, so it must not be used after that entry is replaced or erased.
  auto& info = message.userInfo();
  auto it = info.find(key);
  if (it == info.end()) return nullptr;
  return std::any_cast<T>(&it->second);
}

// The identity is a string if one was set, else the printed address of the repository. The pointer
// is not followed; a null one or a value of another type gives an empty identity.
std::string repositoryIdentity(Message& message) {
  auto& info = message.userInfo();
  auto it = info.find(kMessageRepositoryKey);
  if (it == info.end()) return "";
  const std::any& value = it->second;
  if (const auto* s = std::any_cast<std::string>(&value)) return *s;
  const void* p = nullptr;
  // std::any_cast matches the exact type, without pointer conversions, so each pointer type that
  // may have been stored is tried by itself.
  if (const auto* r = std::any_cast<MessageRepository*>(&value))
    p = *r;
  else if (const auto* v = std::any_cast<const void*>(&value))
    p = *v;
  else if (const auto* w = std::any_cast<void*>(&value))
    p = *w;
  return p ? tq::stringWithFormat("%p", p) : "";
}

// Parts carry the owner of the outermost message, so the file of a part nested several levels down
// is still registered under the message being displayed. Without that entry the message is its own
// owner.
AttachmentOwner ownerOf(Message& message) {
  if (const auto* owner = userInfoValue<AttachmentOwner>(message, kAttachmentOwnerKey)) return *owner;
  return AttachmentOwner{repositoryIdentity(message), message.header()};
}

// Empty for the message at the top, else a path of numbers such as "2.1", the first part within
// the second.
std::string partOf(Message& message) {
  const auto* part = userInfoValue<std::string>(message, kMIMEPartKey);
  return part ? *part : "";
}

int depthOf(Message& message) {
  const auto* depth = userInfoValue<int>(message, kMIMEDepthKey);
  return depth ? *depth : 0;
}

// The directory of the folder a part belongs to, set by decodeMultipartFolderRepresentation(). Its
// mere presence makes the part a file, whatever its disposition says.
std::optional<std::string> overrideOf(Message& message) {
  const auto* path = userInfoValue<std::string>(message, kAttachmentPathOverrideKey);
  if (!path) return std::nullopt;
  return *path;
}

// The type of a part that has no Content-Type: plain text, or message/rfc822 when
// MIMEComponentsWithStringUsingHeaderUserInfo() noted that it comes from a digest.
std::string defaultTypeOf(Message& message) {
  const auto* type = userInfoValue<std::string>(message, kMIMEDefaultTypeKey);
  return type ? *type : "text/plain";
}

// Sets the owner and the part numbering on a message decoded from the top
// and takes them off again afterwards.
class TopLevelContext {
 public:
  explicit TopLevelContext(Message& message) : _message(message) {
    auto& info = message.userInfo();
    // An owner is already there when an enclosed message comes back through the filter. Its
    // context belongs to the outer message, so it is neither overwritten here nor removed by the
    // destructor.
    if (info.count(kAttachmentOwnerKey)) return;
    _added = true;
    info[kAttachmentOwnerKey] = AttachmentOwner{repositoryIdentity(message), message.header()};
    info[kMIMEPartKey] = std::string();
    info[kMIMEDepthKey] = 0;
  }
  // As a destructor this also runs when a decoder raises, for instance because an attachment
  // cannot be written, so no context is left on the caller's message.
  ~TopLevelContext() {
    if (!_added) return;
    auto& info = _message.userInfo();
    info.erase(kAttachmentOwnerKey);
    info.erase(kMIMEPartKey);
    info.erase(kMIMEDepthKey);
    info.erase(kMIMEDefaultTypeKey);
  }

 private:
  Message& _message;
  bool _added = false;
};

// --- Building part messages.

std::shared_ptr<Message> messageWithText(const std::shared_ptr<const std::string>& buffer, std::string_view text,
                                         const tq::UserInfo& userInfo) {
  // The text has to be a view into the buffer: header and body are cut from it as views, and the
  // body is given the buffer along with its view, which is valid only while those bytes live.
  std::string_view headerText, body;
  MIMEParser::splitHeaderBody(text, &headerText, &body);
  auto header = Header::headerWithString(headerText);
  auto message = Message::messageWithHeaderBody(header, std::make_shared<MIMEPartBody>(buffer, body));
  message->userInfo() = userInfo;
  // The user info is copied from the enclosing message, but a part is not the top-level message,
  // so that entry must go.
  message->userInfo().erase(kTopLevelMessageKey);
  return message;
}

// The returned view points into what the holder keeps, so the caller has to keep the holder as
// long as it uses the view. A message without a body gives an empty view on an empty string.
std::string_view contentsOf(Message& message, std::shared_ptr<const std::string>* holder) {
  if (!message.body()) {
    *holder = std::make_shared<const std::string>();
    return **holder;
  }
  return MIMEPartBody::contentsOfBody(*message.body(), holder);
}

MIMETransferDecoder::Encoding encodingOf(const Header& header) {
  auto cte = MIME::fieldValue(header, "Content-Transfer-Encoding");
  return cte ? MIMETransferDecoder::encodingWithString(*cte) : MIMETransferDecoder::Encoding::Identity;
}

// The comparison is case-sensitive and needs the slash, so the type must come in lowercase; "text"
// alone is not a text type.
bool isTextType(std::string_view type) { return type.compare(0, 5, "text/") == 0; }

Font fixedWidthFont() { return Font::fontForDefault("FixedWidthFont", Font("Courier", 12.0)); }

std::string describe(Message& message) {
  auto id = message.header()->messageID();
  auto subject = message.header()->decodedStringForKey("Subject:");
  return tq::stringWithFormat("<Message %s %s>",
                              id ? std::string(Header::removingNewlineTermination(*id)).c_str() : "-",
                              subject ? subject->c_str() : "");
}

// What goes before the next piece appended to a representation: a line
// break after text, a blank between two attachment icons.
void separate(TextView& representation, bool attachmentFollows) {
  const auto& text = representation.textStorage().characters();
  // The leading space of the filter's placeholder is no content yet.
  if (text.size() <= 1) return;
  char16_t last = text.back();
  if (last == u'\n') return;
  // After the text "Hi" a line feed goes in, whatever follows. After an icon a second icon gets a
  // blank and stays on the line, while text starts a new one. Existing line feeds are not doubled.
  bool afterAttachment = last == AttributedString::kAttachmentCharacter;
  representation.replaceCharactersInRangeWithString(TextRange{text.size(), 0},
                                                    afterAttachment && attachmentFollows ? " " : "\n");
}

void appendText(TextView* representation, std::string_view utf8) {
  if (!representation || utf8.empty()) return;
  separate(*representation, false);
  representation->replaceCharactersInRangeWithString(TextRange{representation->textStorage().length(), 0}, utf8);
}

// Guards both hooks, the opener and the dragger.
std::mutex& hookLock() {
  static std::mutex m;
  return m;
}
// Opens a file with the desktop's own program for it until setAttachmentOpener() puts another
// function here.
std::function<void(const std::string&)>& opener() {
  static std::function<void(const std::string&)> f = [](const std::string& path) {
    tq::Task::run("/usr/bin/xdg-open", {path});
  };
  return f;
}
// Empty at first, so dragging an attachment does nothing here until setAttachmentDragger()
// supplies a function.
std::function<void(const std::string&, const tq::Notification&)>& dragger() {
  static std::function<void(const std::string&, const tq::Notification&)> f;
  return f;
}

// The file of an attachment character, when it is one of ours.
std::optional<std::string> attachmentFile(const tq::Notification& notification) {
  const auto* cell = notification.value<std::shared_ptr<TextAttachment>>(kTextAttachmentCellKey);
  if (!cell || !*cell) return std::nullopt;
  // Icons put in by appendAttachment() are of this class; an attachment of another kind ends here
  // without a path.
  auto attachment = std::dynamic_pointer_cast<MessageTextAttachment>(*cell);
  if (!attachment || !attachment->fileWrapper()) return std::nullopt;
  const std::string& path = attachment->fileWrapper()->path();
  // The slash at the end keeps a neighbouring directory whose name merely begins the same from
  // matching the prefix.
  std::string directory = AttachmentRegistry::defaultRegistry().attachmentPath() + "/";
  if (path.empty() || !tq::hasPrefix(path, directory) || path.find("/../") != std::string::npos) return std::nullopt;
  return path;
}

}  // namespace

// ---------------------------------------------------------------------------
// The filter.

MIME::MIME() {
  // Both observers capture this object, so the destructor has to remove them before it goes away.
  auto& center = tq::NotificationCenter::defaultCenter();
  center.addObserver(this, kAttachmentDoubleClickedNotification, nullptr,
                     [this](const tq::Notification& n) { openAttachment(n); });
  center.addObserver(this, kAttachmentDraggedNotification, nullptr,
                     [this](const tq::Notification& n) { dragAttachment(n); });
}

MIME::~MIME() { tq::NotificationCenter::defaultCenter().removeObserver(this); }

void MIME::filterIncomingUsingMessageRepresentation(const std::shared_ptr<Message>& message, TextView& representation) {
  auto contentType = message->header()->contentType();
  // Without a Content-Type the view is left as it is, and the text the caller put there stays on
  // display. decodeMessageRFC822Representation() relies on this for enclosed messages that are not
  // MIME.
  if (!contentType || tq::trimmed(Header::removingNewlineTermination(*contentType)).empty()) return;
  // Throws away the text that was in the view and leaves one blank as placeholder. The built-in
  // decoders append behind it, and separate() does not count it as content, so the first part gets
  // no line break before it.
  representation.setString(" ");
  {
    TopLevelContext context(*message);
    decodeMIMEMessageRepresentation(message, &representation);
  }
  const auto& text = representation.textStorage().characters();
  // Takes the placeholder out again. Only the first character is examined, so blanks at the start
  // of the message's own text remain.
  if (!text.empty() && text[0] == u' ') representation.replaceCharactersInRangeWithString(TextRange{0, 1}, "");
}

void MIME::filterOutgoingUsingMessageRepresentation(const std::shared_ptr<Message>& message, TextView& representation) {
  MIMEEncoder::filterOutgoingUsingMessage(*message, representation.textStorage());
}

void MIME::openAttachment(const tq::Notification& notification) {
  auto path = attachmentFile(notification);
  if (!path) return;
  std::function<void(const std::string&)> open;
  {
    std::lock_guard<std::mutex> guard(hookLock());
    // The hook is copied under the lock and called without it, so it may itself set a new opener,
    // and a slow one does not block other threads.
    open = opener();
  }
  if (open) open(*path);
}

void MIME::dragAttachment(const tq::Notification& notification) {
  const auto* message = notification.value<std::shared_ptr<Message>>(kMessageKey);
  // Dragging is handled here for MIME messages that are not NeXTmail. A notification that carries
  // no message is not held back by this test.
  if (message && *message && (!(*message)->header()->isMIME() || (*message)->header()->isNeXTmail())) return;
  auto path = attachmentFile(notification);
  if (!path) return;
  std::function<void(const std::string&, const tq::Notification&)> drag;
  {
    std::lock_guard<std::mutex> guard(hookLock());
    drag = dragger();
  }
  if (drag) drag(*path, notification);
}

// An empty function is accepted and turns opening off, since openAttachment() tests the hook
// before calling it.
void MIME::setAttachmentOpener(std::function<void(const std::string&)> f) {
  std::lock_guard<std::mutex> guard(hookLock());
  opener() = std::move(f);
}

void MIME::setAttachmentDragger(std::function<void(const std::string&, const tq::Notification&)> f) {
  std::lock_guard<std::mutex> guard(hookLock());
  dragger() = std::move(f);
}

// ---------------------------------------------------------------------------
// Toolkit: types and parameters.

std::string MIME::contentTypeAndSubtypeWithString(std::string_view value) {
  std::string_view v = tq::trimmed(value);
  // Cuts at the first blank or semicolon, so "Text/HTML; charset=utf-8" gives "text/html". When
  // neither occurs the whole value is taken.
  size_t stop = v.find_first_of("; \t\r\n");
  return tq::lowercase(v.substr(0, stop));
}

std::string MIME::contentTypeWithString(std::string_view value) {
  std::string_view v = tq::trimmed(value);
  // Stops at a semicolon too, for a value without a subtype: "Text; charset=utf-8" gives "text",
  // as does "text/plain".
  size_t stop = v.find_first_of("/;");
  return tq::lowercase(tq::trimmed(v.substr(0, stop)));
}

std::optional<std::string> MIME::subtypeWithString(std::string_view value) {
  std::string both = contentTypeAndSubtypeWithString(value);
  size_t slash = both.find('/');
  // A value without a slash has no subtype, whereas "text/" has an empty one.
  if (slash == std::string::npos) return std::nullopt;
  return both.substr(slash + 1);
}

std::optional<MIMEParameters> MIME::parametersWithString(std::string_view value) {
  return MIMEParameters::parametersWithString(value);
}

// The header's lines are put together again because MIMEParser searches a whole header text. The
// value comes back unfolded, so a parameter on a continuation line is found as well.
std::optional<std::string> MIME::fieldValue(const Header& header, std::string_view name) {
  std::string text;
  for (const auto& line : header.lines()) text += line;
  auto value = MIMEParser::fieldValue(text, name);
  if (!value) return std::nullopt;
  return MIMEParser::unfolded(*value);
}

// The default is for a missing field only. A field that is present but malformed is left to
// MIMEParser::mediaType().
std::string MIME::mediaTypeWithHeader(const Header& header, std::string_view defaultType) {
  auto contentType = fieldValue(header, "Content-Type");
  if (!contentType) return std::string(defaultType);
  return MIMEParser::mediaType(*contentType, false);
}

std::optional<std::string> MIME::fileNameWithHeader(const Header& header) {
  auto disposition = fieldValue(header, "Content-Disposition");
  auto contentType = fieldValue(header, "Content-Type");
  std::optional<std::string> name;
  // The disposition's "filename" comes before the content type's "name". The result may be an
  // empty string, and it is the sender's own spelling, so callers pass it through SafeName before
  // using it for a file.
  if (disposition) {
    if (auto p = MIMEParameters::parametersWithString(*disposition))
      if (const std::string* v = p->find("filename")) name = *v;
  }
  if (!name && contentType) {
    if (auto p = MIMEParameters::parametersWithString(*contentType))
      if (const std::string* v = p->find("name")) name = *v;
  }
  if (!name) return std::nullopt;
  // Senders put encoded words into names, quoted or not.
  return std::string(tq::trimmed(EncodedWords::decodedHeaderValue(*name)));
}

// Nothing is answered both for a missing field and for one without a charset, so the caller cannot
// tell the two apart.
std::optional<std::string> MIME::charsetWithHeader(const Header& header) {
  auto contentType = fieldValue(header, "Content-Type");
  if (!contentType) return std::nullopt;
  auto p = MIMEParameters::parametersWithString(*contentType);
  const std::string* v = p ? p->find("charset") : nullptr;
  if (!v) return std::nullopt;
  return tq::lowercase(tq::trimmed(*v));
}

bool MIME::isAttachmentDisposition(const Header& header) {
  auto disposition = fieldValue(header, "Content-Disposition");
  if (!disposition) return false;
  std::string_view v = tq::trimmed(*disposition);
  // Only the first ten characters are compared, in any case, so "Attachment; filename=a.pdf"
  // counts without its parameters being parsed.
  return v.size() >= 10 && tq::equalsIgnoringCase(v.substr(0, 10), "attachment");
}

// ---------------------------------------------------------------------------
// Toolkit: parts.

std::optional<MIME::Parts> MIME::MIMEComponentsWithStringUsingHeaderUserInfo(
    const std::shared_ptr<const std::string>& buffer, std::string_view body, const Header& header,
    const tq::UserInfo& userInfo) {
  // Nothing is returned when there is no Content-Type, no boundary, or no line with that boundary
  // in the body. Callers show such a message as plain text, and treat an empty list of parts the
  // same way.
  auto contentType = fieldValue(header, "Content-Type");
  if (!contentType) return std::nullopt;
  auto boundary = MIMEParser::boundary(*contentType);
  if (!boundary) return std::nullopt;
  MIMEParser::Split split;
  MIMEParser::splitMultipart(body, *boundary, split);
  if (!split.found) return std::nullopt;
  bool digest = MIMEParser::mediaType(*contentType, false) == "multipart/digest";
  std::string parentPart;
  int depth = 0;
  if (auto it = userInfo.find(kMIMEPartKey); it != userInfo.end())
    if (const auto* p = std::any_cast<std::string>(&it->second)) parentPart = *p;
  if (auto it = userInfo.find(kMIMEDepthKey); it != userInfo.end())
    if (const auto* d = std::any_cast<int>(&it->second)) depth = *d;
  Parts parts;
  parts.reserve(split.parts.size());
  tq::UserInfo info = userInfo;
  for (size_t i = 0; i < split.parts.size(); ++i) {
    std::string number = tq::stringWithFormat("%zu", i + 1);
    // Numbers count from 1 and extend the parent's: the second part of the top message is "2", and
    // its third part "2.3". Together with the owner this tells the attachment registry which part
    // a file belongs to.
    info[kMIMEPartKey] = parentPart.empty() ? number : parentPart + "." + number;
    info[kMIMEDepthKey] = depth + 1;
    // The same user info serves every part and starts as the parent's. A multipart inside a digest
    // would otherwise hand the digest's default type down to its own parts, so it is erased for
    // the other types.
    if (digest)
      info[kMIMEDefaultTypeKey] = std::string("message/rfc822");
    else
      info.erase(kMIMEDefaultTypeKey);
    parts.push_back(messageWithText(buffer, split.parts[i], info));
  }
  return parts;
}

std::optional<MIME::Parts> MIME::MIMEComponentsWithMessage(const std::shared_ptr<Message>& message) {
  // The holder is passed on as the buffer of the new parts, since their headers and bodies are cut
  // from this view.
  std::shared_ptr<const std::string> holder;
  std::string_view body = contentsOf(*message, &holder);
  return MIMEComponentsWithStringUsingHeaderUserInfo(holder, body, *message->header(), message->userInfo());
}

// ---------------------------------------------------------------------------
// Toolkit: charsets and codings.

StringEncoding MIME::stringEncodingForCharacterSet(std::string_view charset) {
  StringEncoding encoding = MIMECharset::stringEncodingForCharset(charset);
  if (encoding == StringEncoding::None)
    TQ_LOG_WARNING(kClassName, "Unknown character encoding: %s", std::string(charset).c_str());
  return encoding;
}

const char* MIME::characterSetEncodingForString(std::string_view utf8) { return MIMECharset::charsetForString(utf8); }

std::string MIME::quotedPrintableStringWithData(std::string_view bytes) {
  // The namespace is needed: the plain name would find this member function first and call it
  // without end. The same goes for the two functions below.
  return mirabox::quotedPrintableStringWithData(bytes);
}

std::string MIME::quotedPrintableStringWithString(std::string_view text) {
  return mirabox::quotedPrintableStringWithString(text);
}

std::string MIME::decodeQuotedPrintableWithString(std::string_view text) {
  return mirabox::decodeQuotedPrintableWithString(text);
}

std::shared_ptr<Message> MIME::decodeMessageUsingContentTransferEncodingWithMessage(
    const std::shared_ptr<Message>& message) {
  std::shared_ptr<const std::string> holder;
  std::string_view contents = contentsOf(*message, &holder);
  std::string type = mediaTypeWithHeader(*message->header(), defaultTypeOf(*message));
  std::string bytes = MIMETransferDecoder::decodedString(encodingOf(*message->header()), contents, isTextType(type));
  // The new message shares the header, which still names the transfer encoding although the body
  // is decoded now; it must not go through this step again. The user info is copied because the
  // next step needs the default type.
  auto decoded = Message::messageWithHeaderBody(message->header(), SimpleBody::bodyWithData(std::move(bytes)));
  decoded->userInfo() = message->userInfo();
  return decodeMessageUsingCharacterSetWithMessage(decoded);
}

std::shared_ptr<Message> MIME::decodeMessageUsingCharacterSetWithMessage(const std::shared_ptr<Message>& message) {
  std::string type = mediaTypeWithHeader(*message->header(), defaultTypeOf(*message));
  auto charset = charsetWithHeader(*message->header());
  // Other types without a charset are returned as the same message, with their bytes untouched. A
  // charset parameter is enough to have the body converted, whatever the type.
  if (!isTextType(type) && !charset) return message;
  std::shared_ptr<const std::string> holder;
  std::string_view bytes = contentsOf(*message, &holder);
  std::string text = Charset::displayString(bytes, charset ? *charset : "");
  auto decoded = Message::messageWithHeaderBody(message->header(), SimpleBody::bodyWithString(std::move(text)));
  decoded->userInfo() = message->userInfo();
  return decoded;
}

// ---------------------------------------------------------------------------
// Dispatch.

tq::PlistValue::Dictionary& MIME::dynamicMIMEDirectives() { return MIMEDirectives::dynamicMIMEDirectives(); }

// Drops registered decoders, restores the built-in ones and forgets which missing decoders were
// logged, so they are logged again. The two locks are taken one after the other, not nested.
void MIME::resetRegistry() {
  {
    std::lock_guard<std::mutex> guard(decoderLock());
    decoders() = builtInDecoders();
  }
  {
    std::lock_guard<std::mutex> guard(warnedLock());
    warnedDecoders().clear();
  }
  MIMEDirectives::reset();
}

void MIME::setDynamicMIMEDirectives(tq::PlistValue::Dictionary directives) {
  MIMEDirectives::setDynamicMIMEDirectives(std::move(directives));
}

const tq::PlistValue::Dictionary& MIME::decodingDirectives() {
  // A static dictionary, because the function returns a reference. Directives without a usable
  // "MIMEDecodings" act as an empty table, in which no type has a decoder.
  static const tq::PlistValue::Dictionary empty;
  auto& directives = dynamicMIMEDirectives();
  auto it = directives.find("MIMEDecodings");
  if (it == directives.end() || !it->second.isDictionary()) return empty;
  return it->second.dictionary();
}

std::optional<std::pair<std::string, std::string>> MIME::decodingClassAndSelectorWithKey(std::string_view key) {
  const auto& table = decodingDirectives();
  auto it = table.find(std::string(key));
  if (it == table.end()) return std::nullopt;
  const tq::PlistValue& entry = it->second;
  // An entry that is not an array of two strings raises instead of counting as missing; otherwise
  // the search would quietly go on to a more general key.
  if (!entry.isArray() || entry.array().size() != 2 || !entry.array()[0].isString() || !entry.array()[1].isString())
    tq::TQException::raise(tq::kInternalInconsistencyException, "[%s %s]: required argument not supplied: %s, %s:%d",
                           kClassName, "decodeMIMEMessage:representation:", "[classAndSelector count] == 2", "MIME.cpp",
                           __LINE__);
  return std::make_pair(entry.array()[0].string(), entry.array()[1].string());
}

std::optional<std::pair<std::string, std::string>> MIME::decoderForMessage(const Message& message) {
  // The cast is there because the user info is reached through a non-const message. The message is
  // only read.
  auto& m = const_cast<Message&>(message);
  std::string key = mediaTypeWithHeader(*m.header(), defaultTypeOf(m));
  // Goes from the exact type to the general one: for "image/png" the keys are "image/png", "image"
  // and at last "default". The first entry found decides.
  if (auto entry = decodingClassAndSelectorWithKey(key)) return entry;
  if (auto entry = decodingClassAndSelectorWithKey(key.substr(0, key.find('/')))) return entry;
  return decodingClassAndSelectorWithKey("default");
}

void MIME::registerDecoder(const std::string& className, const std::string& operation, Decoder decoder,
                           bool showsText) {
  std::lock_guard<std::mutex> guard(decoderLock());
  // A decoder registered under an existing name replaces it, built-in ones included. It is used
  // once a "MIMEDecodings" entry names the same class and operation.
  decoders()[className + " " + operation] = DecoderEntry{std::move(decoder), showsText};
}

void MIME::decodeMIMEMessageRepresentation(const std::shared_ptr<Message>& message, TextView* representation) {
  // Ends the recursion for deeply nested messages. The part is written as a file with its contents
  // unparsed, so it is kept though not unfolded further.
  if (depthOf(*message) > MIMEParser::kMaximumDepth) {
    TQ_LOG_WARNING(kClassName, "Message %s is nested too deeply; its part is kept as a file",
                   describe(*message).c_str());
    decodeUsingTransferEncodingAndDispositionRepresentationForceAttachment(message, representation, true);
    return;
  }
  // Logs a field that the parser takes as text/plain although it does not say so itself. Decoding
  // goes on with text/plain; a missing field is not logged.
  auto contentType = fieldValue(*message->header(), "Content-Type");
  if (contentType && MIMEParser::mediaType(*contentType, false) == "text/plain" &&
      contentTypeAndSubtypeWithString(*contentType) != "text/plain")
    TQ_LOG_WARNING(kClassName, "No content type specified for message: %s.  Using text/plain",
                   describe(*message).c_str());
  auto entry = decoderForMessage(*message);
  // With neither an entry for the type nor a "default" one, or with the operation "ignore", the
  // part leaves no trace: no text, no icon and no file.
  if (!entry) return;
  const auto& [className, operation] = *entry;
  if (operation == "ignore") return;
  auto decoder = decoderNamed(className, operation);
  if (!decoder) {
    // A table entry for a decoder this program does not have: the part is
    // still shown, as text or as its file.
    std::lock_guard<std::mutex> guard(warnedLock());
    // The insertion succeeds the first time only, which limits the log to one line for each
    // missing decoder.
    if (warnedDecoders().insert(className + " " + operation).second)
      TQ_LOG_WARNING(kClassName, "No decoder %s %s; showing the part as plain text", className.c_str(),
                     operation.c_str());
    // This runs with warnedLock() still held. It works because the plain-text decoder does not
    // dispatch again; a call from here that came back to this function could lock the mutex twice.
    decodePlainTextRepresentation(message, representation);
    return;
  }
  decoder->decoder(message, representation);
}

namespace {

// Tells whether decoding the part would put text into the view, without decoding it. The level
// bounds the descent into nested multiparts, and a part marked as attachment does not count, since
// it becomes an icon.
bool showsText(const std::shared_ptr<Message>& part, int level) {
  if (level > 8 || MIME::isAttachmentDisposition(*part->header())) return false;
  auto entry = MIME::decoderForMessage(*part);
  if (!entry) return false;
  const auto& [className, operation] = *entry;
  if (auto decoder = decoderNamed(className, operation); decoder && decoder->showsText) return true;
  // Of another class's operations nothing is known but the flag they were registered with, so the
  // tests on operation names below apply to the built-in class alone.
  if (className != kClassName) return false;
  // An enclosed message counts without a look inside, because its decoder writes at least the rule
  // into the view.
  if (operation == "decodeMessageRFC822:representation:") return true;
  if (operation == "decodeMultipartMixed:representation:" ||
      operation == "decodeMultipartAlternative:representation:") {
    auto parts = MIME::MIMEComponentsWithMessage(part);
    if (!parts) return false;
    // One part with text is enough. Folders are not searched, as they appear as a single icon.
    for (const auto& p : *parts)
      if (showsText(p, level + 1)) return true;
  }
  return false;
}

}  // namespace

std::shared_ptr<Message> MIME::preferredMIMEAlternative(const Parts& parts) {
  if (parts.empty()) return nullptr;
  // Alternatives are ordered from the plainest to the richest, so each pass runs from the end. If
  // plain text, HTML and PDF are offered and the directives map them to the built-in decoders for
  // text, HTML and files, this pass skips the PDF and the HTML and returns the plain text.
  for (auto it = parts.rbegin(); it != parts.rend(); ++it)
    if (showsText(*it, 0)) return *it;
  // HTML gets its turn when no alternative shows text by itself.
  for (auto it = parts.rbegin(); it != parts.rend(); ++it)
    if (mediaTypeWithHeader(*(*it)->header(), defaultTypeOf(**it)) == "text/html") return *it;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    std::string key = mediaTypeWithHeader(*(*it)->header(), defaultTypeOf(**it));
    // Here an entry for the type or its main type is required; the "default" entry does not make a
    // part count as known.
    if (decodingClassAndSelectorWithKey(key) || decodingClassAndSelectorWithKey(key.substr(0, key.find('/'))))
      return *it;
  }
  // No alternative has an entry of its own, so the first is taken, and dispatch may still find the
  // "default" decoder for it. Null is returned for an empty list only.
  return parts.front();
}

std::unique_ptr<TextView> MIME::temporaryTextView() { return TextView::temporaryTextView(); }

// ---------------------------------------------------------------------------
// Decoders.

namespace {

// The name a part's file gets: its own (made safe), else a new unique one,
// with a warning unless QUIET (the source of a text shown inline, which is
// not expected to carry a name).
std::string attachmentName(Message& message, std::string_view extension = "", bool quiet = false) {
  if (auto name = MIME::fileNameWithHeader(*message.header())) {
    // A name of which SafeName leaves nothing is treated like a missing one and replaced by a
    // generated name.
    std::string safe = SafeName::fileName(*name, "");
    if (!safe.empty()) return safe;
  }
  std::string generated = AttachmentRegistry::defaultRegistry().uniqueFileNameAtAttachmentPath();
  generated += extension;
  if (quiet) return generated;
  auto disposition = MIME::fieldValue(*message.header(), "Content-Disposition");
  TQ_LOG_WARNING(kClassName, "Message did not specify file name: %s.  Using file name %s",
                 disposition ? disposition->c_str() : "(none)", generated.c_str());
  return generated;
}

// Streams the part's decoded content into its file; answers the path (the
// existing file when the part was written before).
std::string writeAttachment(Message& message, const std::string& name) {
  std::shared_ptr<const std::string> holder;
  std::string_view contents = contentsOf(message, &holder);
  std::string type = MIME::mediaTypeWithHeader(*message.header(), defaultTypeOf(message));
  auto encoding = encodingOf(*message.header());
  auto override = overrideOf(message);
  std::string error, existing;
  std::unique_ptr<AttachmentRegistry::Writer> writer;
  auto& registry = AttachmentRegistry::defaultRegistry();
  if (override) {
    // A file inside a folder is written directly into the folder's directory, without an entry for
    // the part; the folder as a whole is what the registry knows.
    writer = AttachmentRegistry::writerInDirectory(*override, name, &error);
  } else {
    writer = registry.writerForPart(ownerOf(message), partOf(message), name, &existing, &error);
    // No writer but an existing path is no failure: the part was written at an earlier display,
    // and its file is used again instead of a second one.
    if (!writer && !existing.empty()) return existing;
  }
  std::string target = tq::appendPathComponent(override ? *override : registry.attachmentPath(), name);
  if (!writer)
    tq::TQException::raise(tq::kInternalInconsistencyException, "Unable to write MIME attachment to path: %s (%s)",
                           target.c_str(), error.c_str());
  // The decoded bytes go to the writer piece by piece, so a large attachment is not held in memory
  // a second time. The holder above keeps the source alive meanwhile.
  MIMETransferDecoder::decode(encoding, contents, isTextType(type),
                              [&](std::string_view bytes) { return writer->write(bytes); });
  // The path is known only after the commit; without one the writer's error is raised and no icon
  // is added.
  auto path = writer->commit();
  if (!path)
    tq::TQException::raise(tq::kInternalInconsistencyException, "Unable to write MIME attachment to path: %s (%s)",
                           target.c_str(), writer->error().c_str());
  return *path;
}

}  // namespace

void MIME::appendAttachment(const std::shared_ptr<Message>& message, TextView* representation, const std::string& path,
                            const std::string& name) {
  // Without a view the file alone was wanted, as for the parts of a folder.
  if (!representation) return;
  struct stat st;
  // The file has to be in place before its icon is made, so the callers write first. lstat() looks
  // at the path itself and does not follow a symbolic link.
  if (lstat(path.c_str(), &st) != 0)
    tq::TQException::raise(tq::kInternalInconsistencyException, "Attachment file %s does not exist", path.c_str());
  std::string error;
  auto wrapper = FileWrapper::fileWrapperWithPath(path, &error);
  if (!wrapper)
    tq::TQException::raise(tq::kInternalInconsistencyException, "Attachment file %s does not exist", path.c_str());
  // The name on disk and the name asked for are kept apart, since an existing file returned by
  // writeAttachment() may be called something else.
  wrapper->setFilename(tq::lastPathComponent(path));
  wrapper->setPreferredFilename(name);
  TextAttributes attributes;
  attributes.font = fixedWidthFont();
  separate(*representation, true);
  representation->replaceCharactersInRangeWithAttributedString(
      TextRange{representation->textStorage().length(), 0},
      AttributedString::attributedStringWithAttachment(std::make_shared<MessageTextAttachment>(wrapper, message),
                                                       attributes));
}

void MIME::decodeUsingTransferEncodingAndDispositionRepresentationForceAttachment(
    const std::shared_ptr<Message>& message, TextView* representation, bool forceAttachment) {
  // Inside a folder every part is one of its files.
  bool asFile = forceAttachment || isAttachmentDisposition(*message->header()) || overrideOf(*message);
  if (!asFile) {
    // Neither a file nor a view to show text in: nothing is decoded.
    if (!representation) return;
    auto decoded = decodeMessageUsingContentTransferEncodingWithMessage(message);
    auto text = decoded->body() ? decoded->body()->stringValue() : std::nullopt;
    if (text) appendText(representation, *text);
    return;
  }
  // Name, file and icon come in this order: the name is needed for writing, and appendAttachment()
  // raises when the path does not exist.
  std::string name = attachmentName(*message);
  std::string path = writeAttachment(*message, name);
  appendAttachment(message, representation, path, name);
}

void MIME::decodePlainTextRepresentation(const std::shared_ptr<Message>& message, TextView* representation) {
  decodeUsingTransferEncodingAndDispositionRepresentationForceAttachment(message, representation, false);
}

void MIME::decodeRichTextRepresentation(const std::shared_ptr<Message>& message, TextView* representation) {
  // Parts that become files, or have no view, take the common route, which reads the disposition
  // and the folder entry again and comes to the same decision.
  if (!representation || isAttachmentDisposition(*message->header()) || overrideOf(*message)) {
    decodeUsingTransferEncodingAndDispositionRepresentationForceAttachment(message, representation, false);
    return;
  }
  auto decoded = decodeMessageUsingContentTransferEncodingWithMessage(message);
  auto source = decoded->body() ? decoded->body()->stringValue() : std::nullopt;
  if (!source) return;
  AttributedString text;
  // The text is built apart from the view first, so that a part without any visible text adds no
  // line break either.
  EnrichedText::appendDecodedText(*source, text, fixedWidthFont());
  if (text.empty()) return;
  separate(*representation, false);
  representation->replaceCharactersInRangeWithAttributedString(TextRange{representation->textStorage().length(), 0},
                                                               text);
}

void MIME::decodeTextHTMLRepresentation(const std::shared_ptr<Message>& message, TextView* representation) {
  // An inline part appears twice, as plain text and as an icon for its HTML source. As attachment
  // or in a folder it is only a file.
  bool inlined = representation && !isAttachmentDisposition(*message->header()) && !overrideOf(*message);
  if (inlined) {
    auto decoded = decodeMessageUsingContentTransferEncodingWithMessage(message);
    auto html = decoded->body() ? decoded->body()->stringValue() : std::nullopt;
    if (html) appendText(representation, HTMLText::plainTextWithHTML(*html));
  }
  // The extension is added to a generated name only; a name the sender gave is kept as it is after
  // SafeName. For an inline part the missing name is not logged.
  std::string name = attachmentName(*message, ".html", inlined);
  std::string path = writeAttachment(*message, name);
  appendAttachment(message, representation, path, name);
}

void MIME::decodeApplicationOctetStreamRepresentation(const std::shared_ptr<Message>& message,
                                                      TextView* representation) {
  decodeUsingTransferEncodingAndDispositionRepresentationForceAttachment(message, representation, true);
}

void MIME::decodeMultipartMixedRepresentation(const std::shared_ptr<Message>& message, TextView* representation) {
  auto parts = MIMEComponentsWithMessage(message);
  // Without usable parts the whole body, boundary lines included, is handled as plain text, so the
  // reader still gets to see it.
  if (!parts || parts->empty()) {
    TQ_LOG_WARNING(kClassName, "Message %s did not contain proper multipart separators", describe(*message).c_str());
    decodePlainTextRepresentation(message, representation);
    return;
  }
  for (const auto& part : *parts) decodeMIMEMessageRepresentation(part, representation);
}

void MIME::decodeMultipartAlternativeRepresentation(const std::shared_ptr<Message>& message, TextView* representation) {
  auto parts = MIMEComponentsWithMessage(message);
  if (!parts || parts->empty()) {
    TQ_LOG_WARNING(kClassName, "Message %s did not contain proper multipart separators", describe(*message).c_str());
    decodePlainTextRepresentation(message, representation);
    return;
  }
  // Only the chosen alternative is decoded; the others are neither shown nor written. The list is
  // not empty here, so there is always a part to pass on.
  decodeMIMEMessageRepresentation(preferredMIMEAlternative(*parts), representation);
}

void MIME::decodeMultipartFolderRepresentation(const std::shared_ptr<Message>& message, TextView* representation) {
  auto parts = MIMEComponentsWithMessage(message);
  if (!parts || parts->empty()) {
    TQ_LOG_WARNING(kClassName, "Message %s did not contain proper multipart separators", describe(*message).c_str());
    decodePlainTextRepresentation(message, representation);
    return;
  }
  auto contentType = fieldValue(*message->header(), "Content-Type");
  std::optional<std::string> requested;
  if (contentType) {
    if (auto p = MIMEParameters::parametersWithString(*contentType)) {
      // The folder's name is taken from the Content-Type alone, "name" before "filename"; the
      // disposition is quoted in the warning but not searched.
      if (const std::string* v = p->find("name"))
        requested = *v;
      else if (const std::string* f = p->find("filename"))
        requested = *f;
    }
  }
  std::string name;
  if (requested) name = SafeName::fileName(EncodedWords::decodedHeaderValue(*requested), "");
  if (name.empty()) {
    name = AttachmentRegistry::defaultRegistry().uniqueFileNameAtAttachmentPath();
    auto disposition = fieldValue(*message->header(), "Content-Disposition");
    TQ_LOG_WARNING(kClassName, "Message did not specify file name: %s.  Using file name %s",
                   disposition ? disposition->c_str() : "(none)", name.c_str());
  }
  auto override = overrideOf(*message);
  std::string error;
  bool created = false;
  std::optional<std::string> directory;
  if (override) {
    // A folder within a folder is made in the outer one's directory, and its parts are written
    // whenever that succeeds. At the top the registry says whether the directory is new or was
    // made for this part before.
    directory = AttachmentRegistry::folderInDirectory(*override, name, &error);
    created = directory.has_value();
  } else {
    directory = AttachmentRegistry::defaultRegistry().folderForPart(ownerOf(*message), partOf(*message), name, &created,
                                                                    &error);
  }
  // Unlike a file that cannot be written, a folder that cannot be made is only logged, and the
  // parts beside it are still shown.
  if (!directory) {
    TQ_LOG_ERROR(
        kClassName, "Unable to create directory: %s (%s)",
        tq::appendPathComponent(override ? *override : AttachmentRegistry::defaultRegistry().attachmentPath(), name)
            .c_str(),
        error.c_str());
    return;
  }
  // A folder from an earlier display already has its files, so its parts are not written again.
  if (created) {
    for (const auto& part : *parts) {
      // The entry makes each part a file in this directory, and a nested folder replaces it with
      // its own for its parts. The null view keeps single files from showing up as icons beside
      // the folder's.
      part->userInfo()[kAttachmentPathOverrideKey] = *directory;
      decodeMIMEMessageRepresentation(part, nullptr);
    }
  }
  appendAttachment(message, representation, *directory, name);
}

void MIME::decodeMessageRFC822Representation(const std::shared_ptr<Message>& message, TextView* representation) {
  // Inside a folder there is no view to unfold the message into, so it is kept whole as a file.
  if (!representation) {
    decodeUsingTransferEncodingAndDispositionRepresentationForceAttachment(message, representation, true);
    return;
  }
  std::shared_ptr<const std::string> holder;
  std::string_view text = contentsOf(*message, &holder);
  auto encoding = encodingOf(*message->header());
  // An encoded message has to be decoded as a whole before its header can be read. The view must
  // be set again afterwards, because it pointed into the buffer the holder has just given up.
  if (encoding == MIMETransferDecoder::Encoding::Base64 || encoding == MIMETransferDecoder::Encoding::QuotedPrintable) {
    holder = std::make_shared<const std::string>(MIMETransferDecoder::decodedString(encoding, text, false));
    text = *holder;
  }
  while (!text.empty() && (text.front() == '\n' || text.front() == '\r')) text.remove_prefix(1);
  tq::UserInfo info = message->userInfo();
  // The enclosed message keeps owner and part number, so its parts continue the outer numbering:
  // within part "2" they are "2.1", "2.2" and so on. The greater depth counts towards the nesting
  // limit, and a digest's default type must not reach inside.
  info[kMIMEDepthKey] = depthOf(*message) + 1;
  info.erase(kMIMEDefaultTypeKey);
  // The line ends at the start are gone by now; an empty first line would stand for an empty
  // header and turn the real header into body text.
  auto enclosed = messageWithText(holder, text, info);

  // The enclosed message's own From, Date and Subject stand above its text.
  std::string fields;
  for (const char* key : {"From:", "Date:", "Subject:"})
    if (auto v = enclosed->header()->decodedStringForKey(key)) {
      // Keeps each field on one line: line ends and tabs within the value become blanks.
      std::string value(tq::trimmed(*v));
      for (char& c : value)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
      fields += std::string(key) + " " + value + "\n";
    }
  separate(*representation, false);
  representation->replaceCharactersInRangeWithString(
      TextRange{representation->textStorage().length(), 0},
      std::string(kRule) + "\n\n" + fields + (fields.empty() ? "" : "\n"));
  // The enclosed message needs a view of its own, because the filter starts by replacing the whole
  // text of its view, which would wipe out what the outer message has collected so far.
  auto view = temporaryTextView();
  std::shared_ptr<const std::string> bodyHolder;
  // The raw body goes in first, since it is what remains to be shown when the enclosed message has
  // no Content-Type.
  view->setString(Charset::fromUnlabeled(contentsOf(*enclosed, &bodyHolder)));
  FilterController::filterIncomingUsingMessageRepresentation(enclosed, *view);
  // The finished text is appended with its attributes, so fonts and attachment icons of the
  // enclosed message carry over.
  representation->replaceCharactersInRangeWithAttributedString(TextRange{representation->textStorage().length(), 0},
                                                               view->textStorage());
}

}  // namespace mirabox
