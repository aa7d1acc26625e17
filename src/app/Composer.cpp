/*
 * Holds one outgoing message as plain fields, builds a Message from them, sends it on a worker
 * thread and keeps copies in Drafts, Outgoing and a recovery file. Edits reach noteEdit, which
 * marks the composer edited and schedules the recovery write. Delivery and saving both start from
 * message(), which joins header() and representation() and runs the outgoing filters. The worker
 * hands its outcome back through a locked WorkerResult, and finishDelivery settles state, copies
 * and handlers from it on the main thread. A composer must be held by a shared_ptr, since the
 * timer and the worker find it through weak_from_this.
 */
#include "app/Composer.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <sstream>

#include "app/RepositoryViewer.h"
#include "filters/FilterController.h"
#include "filters/TextAttachment.h"
#include "foundation/Bundle.h"
#include "foundation/ErrorHandler.h"
#include "foundation/FileManager.h"
#include "foundation/NotificationCenter.h"
#include "foundation/PlistSerialization.h"
#include "foundation/ProcessInfo.h"
#include "foundation/TQException.h"
#include "foundation/TQLog.h"
#include "foundation/TQString.h"
#include "foundation/TQUserDefaults.h"
#include "message/Charset.h"
#include "message/Quoting.h"
#include "message/SimpleBody.h"
#include "sending/TQAddress.h"
#include "sending/TQAddressBook.h"
#include "sending/TQSMTPMailer.h"
#include "store/BerkleyMailbox.h"
#include "store/MessageRepository.h"

namespace mirabox {

namespace {

constexpr const char* kClassName = "Composer";
constexpr size_t kMaximumRecentRecipients = 500;

tq::TQUserDefaults& defaults() { return tq::TQUserDefaults::standardUserDefaults(); }

std::string setting(const char* key, const std::string& fallback = "") {
  return defaults().stringForKey(key).value_or(fallback);
}

// A header value without its final newline; empty when absent.
std::string valueOf(const std::optional<std::string>& v) {
  return v ? std::string(Header::removingNewlineTermination(*v)) : std::string();
}

std::string trimmedValue(const std::optional<std::string>& v) { return std::string(tq::trimmed(valueOf(v))); }

// A localised text with its "%@" places filled in order.
std::string fill(const std::string& english, std::initializer_list<std::string> values) {
  std::string text = tq::localized(english), out;
  auto value = values.begin();
  for (size_t i = 0; i < text.size(); ++i) {
    // The output is built apart from the template, so a "%@" inside a value is not filled again.
    // Places left over when the values run out stay as "%@".
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '@' && value != values.end()) {
      out += *value++;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The steady clock has an arbitrary start, so these seconds are good for differences alone; in
// return, setting the system time does not disturb the recovery schedule.
double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

std::vector<MailType>& mailTypesStorage(bool* loaded) {
  static std::vector<MailType> types;
  static bool wasLoaded = false;
  // The caller learns whether the list was loaded before this call, and the call itself marks it
  // loaded. A caller that sees false therefore has to fill the list, and a list set by
  // setMailTypesAndIcons is not overwritten from the bundle later.
  if (loaded) *loaded = wasLoaded;
  wasLoaded = true;
  return types;
}

std::vector<MailType> readMailTypes() {
  std::vector<MailType> types;
  auto directives = tq::Bundle::mainBundle()->directives("Composition");
  const tq::PlistValue* table = directives ? directives->find("MailTypesAndIcons") : nullptr;
  if (table && table->isArray()) {
    for (const auto& entry : table->array()) {
      // An entry needs three strings: name, a second string, and the rich text flag. Malformed
      // entries are skipped, and a flag other than exactly "NO" allows rich text.
      if (!entry.isArray() || entry.array().size() < 3) continue;
      const auto& a = entry.array();
      if (!a[0].isString() || !a[1].isString() || !a[2].isString()) continue;
      types.push_back({a[0].string(), a[1].string(), a[2].string() != "NO"});
    }
  }
  return types;
}

double& recoveryIntervalStorage() {
  static double seconds = 30;
  return seconds;
}

// Numbers the composers of this process, so that two open at once have different recovery files.
std::atomic<unsigned> recoverySerial{0};

// The pid in "Composer.PID.N.recovery", or 0.
pid_t pidOfRecoveryName(const std::string& name) {
  if (!tq::hasPrefix(name, "Composer.") || !tq::hasSuffix(name, ".recovery")) return 0;
  // "Composer.4711.2.recovery" splits into four parts with the pid second. "Composer.recovery"
  // passes the prefix and suffix tests too, but has two parts and gives 0.
  auto parts = tq::split(name, '.');
  if (parts.size() != 4) return 0;
  long long pid = tq::integerPrefix(parts[1]);
  return pid > 0 ? static_cast<pid_t>(pid) : 0;
}

std::string stringOf(const tq::PlistValue& dict, const char* key) { return dict.stringForKey(key).value_or(""); }

}  // namespace

// --- creation ---------------------------------------------------------

Composer::Composer(RepositoryViewer* viewer) : _viewer(viewer) {}

std::shared_ptr<Composer> Composer::create(RepositoryViewer* viewer) {
  std::shared_ptr<Composer> composer(new Composer(viewer));
  // Runs after the shared_ptr exists: setUp posts a notification, and an observer that edits the
  // composer needs weak_from_this to work.
  composer->setUp();
  return composer;
}

std::shared_ptr<Composer> Composer::createWithMessage(RepositoryViewer* viewer, const Message& message) {
  auto composer = create(viewer);
  // The fields are assigned directly and noteEdit is muted, so a composer opened on a message
  // starts unedited and closes without a question.
  composer->_programmaticEditing = true;
  const Header& h = *message.header();
  if (h.to()) composer->_to = valueOf(h.to());
  if (h.subject()) composer->_subject = valueOf(h.subject());
  if (h.cc()) composer->_cc = valueOf(h.cc());
  // Blind copies can come from the header's separate bcc value and from a Bcc line, such as
  // keepCopyIn writes into drafts. "ann" from the first and "bob" from the second give "ann, bob".
  std::string bcc = h.bcc();
  if (auto line = h.substringForKey(Header::keyAtIndex(Header::kBcc)))
    bcc = bcc.empty() ? trimmedValue(line) : bcc + ", " + trimmedValue(line);
  composer->_bcc = bcc;
  if (message.body()) composer->_text = Charset::fromUnlabeled(message.body()->stringValue().value_or(""));
  composer->_programmaticEditing = false;
  return composer;
}

void Composer::setUp() {
  const auto& types = mailTypesAndIcons();
  if (types.empty())
    tq::TQException::raise(tq::kInternalInconsistencyException, "[%s %s]: assertion failed: %s, %s:%d", kClassName,
                           "_initializeMailTypeButton", "[types count]", __FILE__, __LINE__);
  std::string wanted = setting("OutboundMailType", "MIME");
  // The first type in the table stays in force when the preferred one is not listed.
  _mailType = types.front().name;
  for (const auto& t : types)
    if (t.name == wanted) {
      _mailType = t.name;
      break;
    }
  _readReceipt = defaults().boolForKey("RequestReadReceipt");
  // Made once for the composer, so saving a draft and delivering later use the same message ID.
  _messageID = Header::generateMessageID();
  _recoveryPath = tq::appendPathComponent(
      tq::ProcessInfo::temporaryDirectory(),
      tq::stringWithFormat("Composer.%d.%u.recovery", tq::ProcessInfo::processIdentifier(), ++recoverySerial));
  // The viewer is not owned. Dropping the pointer when it closes makes selectedMessage() return
  // null afterwards instead of reaching a dead window.
  if (_viewer)
    tq::NotificationCenter::defaultCenter().addObserver(this, kRepositoryViewerWillCloseNotification, _viewer,
                                                        [this](const tq::Notification&) { _viewer = nullptr; });
  tq::NotificationCenter::defaultCenter().post(kComposerWillDisplayNotification, this,
                                               {{kComposerKey, static_cast<const void*>(this)}});
}

Composer::~Composer() {
  // Destroying a joinable std::thread ends the program, so the destructor waits for the worker,
  // which can last as long as the mail session does.
  if (_worker.joinable()) _worker.join();
  if (_recoveryTimer) tq::RunLoop::main().invalidateTimer(_recoveryTimer);
  tq::NotificationCenter::defaultCenter().removeObserver(this);
}

// --- fields -----------------------------------------------------------

void Composer::setTo(std::string v) {
  // Setting the value it already has is no edit, so a window may write its fields back without
  // marking the composer edited. The other setters follow the same rule.
  if (v == _to) return;
  _to = std::move(v);
  noteEdit();
}
void Composer::setCc(std::string v) {
  if (v == _cc) return;
  _cc = std::move(v);
  noteEdit();
}
void Composer::setBcc(std::string v) {
  if (v == _bcc) return;
  _bcc = std::move(v);
  noteEdit();
}
void Composer::setSubject(std::string v) {
  if (v == _subject) return;
  _subject = std::move(v);
  noteEdit();
}
void Composer::setText(std::string utf8) {
  if (utf8 == _text) return;
  _text = std::move(utf8);
  // The insertion point is a byte offset into the UTF-8 text and must not lie past its end after
  // the text shrinks.
  if (_insertionPoint > _text.size()) _insertionPoint = _text.size();
  noteEdit();
}

void Composer::addToTo(const std::string& address) {
  // A blank field takes the address alone, otherwise it follows a comma. The setter just records
  // the edit, so changed() is called here to let the window refresh.
  setTo(tq::trimmed(_to).empty() ? address : _to + ", " + address);
  changed();
}

void Composer::addToCc(const std::string& address) {
  setCc(tq::trimmed(_cc).empty() ? address : _cc + ", " + address);
  changed();
}

std::string Composer::nameOfAttachment(const FileWrapper& wrapper) {
  if (!wrapper.filename().empty()) return wrapper.filename();
  if (!wrapper.preferredFilename().empty()) return wrapper.preferredFilename();
  return tq::lastPathComponent(wrapper.path());
}

bool Composer::attachFile(const std::string& path, std::string* reason) {
  std::string why;
  auto wrapper = FileWrapper::fileWrapperWithPath(path, &why);
  if (!wrapper) {
    if (reason) *reason = why.empty() ? "Unable to read " + path : why;
    return false;
  }
  // Gives the file a name to travel under when the wrapper brings none.
  if (wrapper->preferredFilename().empty()) wrapper->setPreferredFilename(tq::lastPathComponent(path));
  attachFileWrapper(std::move(wrapper));
  return true;
}

void Composer::attachFileWrapper(std::shared_ptr<FileWrapper> wrapper) {
  if (!wrapper) return;
  _attachments.push_back(std::move(wrapper));
  noteEdit();
  changed();
}

bool Composer::removeAttachmentAtIndex(size_t index) {
  if (index >= _attachments.size()) return false;
  _attachments.erase(_attachments.begin() + static_cast<std::ptrdiff_t>(index));
  noteEdit();
  changed();
  return true;
}

// --- replies and quotations --------------------------------------------

std::shared_ptr<Message> Composer::selectedMessage() const {
  // Replying, forwarding and quoting need exactly one selected row; with none or several they
  // return false.
  if (!_viewer || _viewer->selectedRows().size() != 1) return nullptr;
  return _viewer->selectedMessage();
}

bool Composer::replyMessage() {
  auto message = selectedMessage();
  if (!message) return false;
  const Header& h = *message->header();
  if (auto id = h.messageID()) _replyMessageID = trimmedValue(id);
  if (h.subject()) _subject = std::string(Header::removingNewlineTermination(h.replyToSubject()));
  std::string replyTo = trimmedValue(h.replyTo());
  // Reply-To takes precedence over From, as the sender asked for answers there.
  _to = !replyTo.empty() ? replyTo : trimmedValue(h.from());
  // Emptied rather than kept, so that switching from reply-all back to reply through
  // replyMethodToggled drops the other recipients.
  _cc.clear();
  noteEdit();
  changed();
  return true;
}

bool Composer::replyAllMessage() {
  // Runs the plain reply first, since that sets To and clears Cc. An original with Cc "carl" and
  // To "ann, bob" then gives Cc "carl, ann, bob".
  if (!replyMessage()) return false;
  auto message = selectedMessage();
  std::string cc = trimmedValue(message->header()->cc());
  std::string to = trimmedValue(message->header()->to());
  if (!cc.empty() && !to.empty())
    _cc = cc + ", " + to;
  else
    _cc = !cc.empty() ? cc : to;
  changed();
  return true;
}

bool Composer::replyMethodToggled(bool replyAll) { return replyAll ? replyAllMessage() : replyMessage(); }

bool Composer::forwardMessage() {
  auto message = selectedMessage();
  if (!message) return false;
  std::string intro = "\n\nBegin forwarded message:\n\n";
  // The message as the window displays it; its attached files travel on
  // as attachments of this one.
  TextView& shown = _viewer->messageText();
  // The displayed text may belong to another row, so the viewer is made to show the selected
  // message before its text is copied.
  if (_viewer->shownRow() != _viewer->selectedRows().front()) _viewer->messageSelected();
  AttributedString displayed = shown.textStorage();
  std::string plain;
  {
    AttributedString copy = displayed;
    std::vector<std::shared_ptr<FileWrapper>> files;
    const std::u16string& chars = copy.characters();
    // The files hang on the U+FFFC placeholder characters as attributes. They have to be gathered
    // before the placeholders are removed below, or nothing would lead to them.
    for (uint64_t i = 0; i < chars.size(); ++i) {
      if (chars[i] != u'\uFFFC') continue;
      const auto& a = copy.attributesAtIndex(i);
      if (a.attachment && a.attachment->fileWrapper()) files.push_back(a.attachment->fileWrapper());
    }
    copy.replaceAttachmentCharactersWithString("");
    plain = copy.string();
    for (auto& f : files) _attachments.push_back(f);
  }
  _text += intro + plain;
  // Puts the cursor above the forwarded text, where the user's own words go.
  _insertionPoint = 0;
  if (tq::trimmed(_subject).empty() && message->header()->subject()) _subject = valueOf(message->header()->subject());
  noteEdit();
  changed();
  return true;
}

std::string Composer::cleanedHeaderValue(std::string_view value) {
  // One leading colon goes first, then the final newline, then leading blanks: ": Ann\n" becomes
  // "Ann".
  if (!value.empty() && value.front() == ':') value.remove_prefix(1);
  value = Header::removingNewlineTermination(value);
  return std::string(Header::withoutLeadingWhitespace(value));
}

std::string Composer::replaceFieldsInStringWithHeader(const std::string& templ, const Header& header) {
  std::string s = templ;
  size_t from = 0;
  // Replaces each "$(Key)" by the value of that header line, or "?" if the message has none. An
  // opening "$(" without ")" ends the loop and stays in the text.
  for (;;) {
    size_t open = s.find("$(", from);
    if (open == std::string::npos) break;
    size_t close = s.find(')', open + 2);
    if (close == std::string::npos) break;
    std::string key = s.substr(open + 2, close - open - 2);
    auto v = header.substringForKey(key);
    std::string value = v ? cleanedHeaderValue(*v) : "?";
    s.replace(open, close + 1 - open, value);
    // The search resumes behind the inserted value, so a subject that itself reads "$(To)" is left
    // as it is and cannot keep the loop going.
    from = open + value.size();
  }
  tq::replaceAll(s, "\\n", "\n");
  return s;
}

std::string Composer::includingPrefixWithMessage(const Message& message) {
  return replaceFieldsInStringWithHeader(setting("QuoteHeader"), *message.header());
}

bool Composer::includeMessage(const std::string& selection) {
  auto message = selectedMessage();
  if (!message) return false;
  std::string headerLine = includingPrefixWithMessage(*message);
  // The text to quote comes from the first source that has some: the caller's selection, the
  // selection in the viewer, then the complete body.
  std::string source = selection, closing;
  if (source.empty()) {
    // The shown message's selection, else its body as the window shows it.
    TextView& shown = _viewer->messageText();
    TextRange sel = shown.selectedRange();
    // The viewer's selection counts just when it belongs to the selected message and lies inside
    // the text: location 10 with length 5 needs a text of at least 15.
    if (_viewer->shownRow() == _viewer->selectedRows().front() && sel.length > 0 &&
        sel.location + sel.length <= shown.textStorage().length()) {
      source = shown.textStorage().attributedSubstringFromRange(sel).string();
    } else {
      // The body is laid out in a temporary view, so the window's own text and selection stay as
      // they are. Attachments turn into spaces here and their files are not taken along, unlike in
      // forwardMessage.
      auto view = TextView::temporaryTextView();
      RepositoryViewer::bodyWithMessage(message, *view);
      AttributedString body = view->textStorage();
      body.replaceAttachmentCharactersWithString(" ");
      source = body.string();
      // The body's trailing blank lines are not quoted: one line end closes it.
      while (!source.empty() && (source.back() == '\n' || source.back() == ' ')) source.pop_back();
      // Added after the quoting, so the quoting does not see this line end.
      closing = "\n";
    }
  }
  std::string prefix = setting("QuotePrefix", std::string(kDefaultQuotePrefix));
  std::string quoted = source;
  // Changes the string in place, so source is copied first.
  quoteWithQuotePrefix(quoted, prefix);
  quoted += closing;
  _text += headerLine + quoted;
  if (defaults().boolForKey("QuoteCursorPositionAtEnd")) {
    // The cursor at the end must stand on a line of its own and not behind the last quoted word.
    if (_text.empty() || _text.back() != '\n') _text += '\n';
    _insertionPoint = _text.size();
  } else {
    _insertionPoint = 0;
  }
  if (tq::trimmed(_subject).empty() && message->header()->subject()) _subject = valueOf(message->header()->subject());
  noteEdit();
  changed();
  return true;
}

bool Composer::replyIncludingMessage(bool all, const std::string& selection) {
  // The reply has to come first: it fills in the reply subject, and includeMessage copies the
  // original subject just when that field is blank.
  if (!(all ? replyAllMessage() : replyMessage())) return false;
  return includeMessage(selection);
}

// --- mail types ---------------------------------------------------------

const std::vector<MailType>& Composer::mailTypesAndIcons() {
  bool loaded = false;
  auto& types = mailTypesStorage(&loaded);
  if (!loaded) types = readMailTypes();
  return types;
}

void Composer::setMailTypesAndIcons(std::vector<MailType> types) {
  bool loaded;
  mailTypesStorage(&loaded) = std::move(types);
}

std::vector<std::string> Composer::mailTypes() {
  std::vector<std::string> names;
  for (const auto& t : mailTypesAndIcons()) names.push_back(t.name);
  return names;
}

bool Composer::allowsRichText() const {
  // A type that is not in the table falls through and allows rich text.
  for (const auto& t : mailTypesAndIcons())
    if (t.name == _mailType) return t.allowsRichText;
  return true;
}

void Composer::changeMailType() {
  const auto& types = mailTypesAndIcons();
  if (types.empty()) return;
  size_t i = 0;
  while (i < types.size() && types[i].name != _mailType) ++i;
  // Steps to the next type and wraps around: with three types, index 2 goes to (2 + 1) % 3 = 0. An
  // unlisted current type also leads to the first.
  _mailType = types[i >= types.size() ? 0 : (i + 1) % types.size()].name;
  // Switching to a type without rich text turns it off; switching back does not turn it on again.
  if (!allowsRichText()) _richText = false;
  changed();
}

bool Composer::setMailType(const std::string& name) {
  for (const auto& t : mailTypesAndIcons())
    if (t.name == name) {
      _mailType = name;
      if (!t.allowsRichText) _richText = false;
      changed();
      return true;
    }
  return false;
}

void Composer::setReadReceiptRequested(bool on) {
  _readReceipt = on;
  changed();
}

std::string Composer::readReceiptToolTip() const {
  return tq::localized(_readReceipt ? "Request Read Receipt" : "No Read Receipt");
}

// --- building -----------------------------------------------------------

std::string Composer::headerDate() { return Header::dateStringWithTime(static_cast<int64_t>(time(nullptr))); }

std::shared_ptr<Header> Composer::header() const {
  // Built anew at each call, so the date is that of the save or delivery, not of opening the
  // composer. Blank fields get no line, apart from From, which is set as configured.
  auto h = Header::header();
  h->setFrom(setting("MailFrom"));
  h->setDate(headerDate());
  if (!tq::trimmed(_to).empty()) h->setTo(_to);
  if (!tq::trimmed(_subject).empty()) h->setSubject(_subject);
  if (!tq::trimmed(_cc).empty()) h->setCC(_cc);
  std::string replyTo = setting("MailReplyTo");
  if (!replyTo.empty()) h->setReplyTo(replyTo);
  h->setMessageID(_messageID);
  if (!_replyMessageID.empty()) h->setInReplyTo(_replyMessageID);
  for (const auto& line : _extraKeys) h->addOther(line);
  // Kept through setBCC instead of an ordinary line; keepCopyIn later writes it out as a Bcc line
  // in the stored copies.
  if (!tq::trimmed(_bcc).empty()) h->setBCC(std::string(tq::trimmed(_bcc)));
  return h;
}

std::unique_ptr<TextView> Composer::representation() const {
  auto view = TextView::temporaryTextView();
  view->setString(_text);
  for (const auto& wrapper : _attachments) {
    AttributedString a;
    TextAttributes attributes = view->typingAttributes();
    attributes.attachment = std::make_shared<TextAttachment>(wrapper);
    // The three bytes are U+FFFC in UTF-8, the placeholder character whose attributes carry the
    // attachment.
    a.appendString("\xEF\xBF\xBC", attributes);
    // Measured again for each file because every placeholder makes the text one longer. After a
    // text of 10, the first goes in at 10 and the second at 11.
    TextRange end{view->textStorage().length(), 0};
    view->replaceCharactersInRangeWithAttributedString(end, a);
  }
  return view;
}

std::shared_ptr<Message> Composer::message() {
  auto h = header();
  auto view = representation();
  AttributedString plain = view->textStorage();
  // The plain body loses the placeholders, while the view passed to the filters below still holds
  // them with their files.
  plain.replaceAttachmentCharactersWithString("");
  auto message = Message::messageWithHeaderBody(h, SimpleBody::bodyWithString(plain.string()));
  auto& info = message->userInfo();
  // A NeXTmail document is rich text whatever the editing: its text and the
  // attached files are packed together.
  info[kRichTextKey] = _richText || _mailType == "NeXTmail";
  info[kMessageFormatKey] = _mailType;
  info[kReadReceiptKey] = _readReceipt;
  FilterController::filterOutgoingUsingMessageRepresentation(message, *view);
  return message;
}

// --- delivery -------------------------------------------------------------

void Composer::alert(const std::string& title, const std::string& text) const {
  tq::ErrorHandler::mainHandler().presenter()->showAlert(tq::localized(title), text);
}

bool Composer::deliver() {
  // One delivery at a time: a second click while the worker runs does nothing.
  if (isDelivering()) return false;
  try {
    if (tq::trimmed(_to).empty()) {
      alert("Deliver", tq::localized("You must specify a recipient in the \"To:\" field."));
      return false;
    }
    // Building runs the filters, which may throw. The delivery state has not changed yet at this
    // point, so the alert leaves the composer ready for another try.
    auto built = message();
    // Observers receive the built message before the worker starts, so they do not share it with
    // another thread while they look at it or change it.
    tq::NotificationCenter::defaultCenter().post(
        kComposerWillDeliverNotification, this,
        {{kComposerKey, static_cast<const void*>(this)}, {kComposerMessageKey, built}});
    startWorker(std::move(built));
    return true;
  } catch (const tq::TQException& e) {
    alert("Deliver", fill("Unable to deliver message: %@", {e.reason()}));
  } catch (const std::exception& e) {
    alert("Deliver", fill("Unable to deliver message: %@", {e.what()}));
  }
  return false;
}

void Composer::startWorker(std::shared_ptr<Message> built) {
  // Assigning to a std::thread that is still joinable ends the program, so an earlier worker is
  // joined first.
  if (_worker.joinable()) _worker.join();
  _state = DeliveryState::Delivering;
  _deliveryError.clear();
  // Owned jointly by the composer and the worker. The worker writes here and not into the
  // composer's members, which belong to the main thread.
  auto result = std::make_shared<WorkerResult>();
  result->message = built;
  _result = result;
  // Settings are read on the main thread and the worker gets the value by copy.
  std::string host = setting("MailHost", "mailhost");
  // The shared address book is built here, on the main thread: the worker's
  // alias expansion only reads it.
  TQAddressBook::defaultBook();
  std::weak_ptr<Composer> weak = weak_from_this();
  if (_deliveryHandler) _deliveryHandler();
  // Captures a weak pointer and no "this", so a running delivery does not keep the composer alive.
  // Exceptions are turned into the error text inside, because one that left the thread function
  // would end the program.
  _worker = std::thread([result, host, weak] {
    TQSMTPMailer mailer;
    mailer.setMailhost(host);
    bool sent = false;
    std::string error;
    try {
      sent = mailer.sendMessage(*result->message);
      if (!sent) error = mailer.error();
    } catch (const tq::TQException& e) {
      error = e.reason();
    } catch (const std::exception& e) {
      error = e.what();
    }
    {
      // The outcome and the done flag are set under one lock, so whoever sees done also sees the
      // other values.
      std::lock_guard<std::mutex> guard(result->lock);
      result->done = true;
      result->sent = sent;
      result->error = error;
      result->sentHeader = sent ? mailer.sentHeader() : nullptr;
    }
    // The rest happens on the main thread.
    tq::RunLoop::main().perform([weak] {
      if (auto composer = weak.lock()) composer->finishDelivery();
    });
  });
}

void Composer::waitForDelivery() {
  // After the join the result is complete and finishDelivery settles it right here. The call that
  // the worker queued on the main loop then finds no result and returns.
  if (_worker.joinable()) _worker.join();
  finishDelivery();
}

void Composer::finishDelivery() {
  // The local pointer keeps the result alive after _result is reset below. An empty _result means
  // this delivery was settled already.
  auto result = _result;
  if (!result) return;
  {
    std::lock_guard<std::mutex> guard(result->lock);
    // A call queued by an earlier delivery can arrive while a newer one is running; it must not
    // settle that one.
    if (!result->done) return;
  }
  if (_worker.joinable()) _worker.join();
  // Cleared before the copies and handlers run, so a second call cannot store the message or
  // report the outcome twice.
  _result.reset();
  if (!result->sent) {
    _state = DeliveryState::Failed;
    _deliveryError = result->error;
    TQ_LOG_ERROR(kClassName, "Unable to send message: %s", result->error.c_str());
    // What was typed is kept twice: the composer stays open and edited, and
    // a draft waits in Drafts.
    try {
      auto drafts = BerkleyMailbox::draftsMailbox();
      if (drafts) keepCopyIn(drafts, *result->message, &_lastDraftNumber);
    } catch (const tq::TQException& e) {
      TQ_LOG_ERROR(kClassName, "Unable to save draft: %s", e.reason().c_str());
    }
    _edited = true;
    alert("Deliver", fill("Unable to deliver message: %@", {result->error}));
    if (_deliveryHandler) _deliveryHandler();
    return;
  }
  _state = DeliveryState::Sent;
  std::vector<std::string> recipients;
  // Collects the recipients in the order To, Cc, Bcc, which is also the order in which they head
  // the remembered list.
  for (const std::string& field : {_to, _cc, _bcc})
    for (const auto& a : TQSMTPMailer::recipientsWithString(field)) recipients.push_back(a);
  rememberRecipients(recipients);
  if (defaults().boolForKey("ArchiveOutboundMail")) {
    // The mail has gone out by now, so trouble with the Outgoing copy is logged and the delivery
    // still counts as sent.
    try {
      auto outgoing = BerkleyMailbox::outgoingMailbox();
      if (!outgoing) {
        TQ_LOG_ERROR(kClassName, "Unable to create outgoing mailbox");
      } else {
        // Prefers the header the mailer reports as sent, so that the archived copy matches what
        // went out, and falls back to the built one.
        auto header = result->sentHeader ? result->sentHeader->copy() : result->message->header()->copy();
        // The blind copies are taken from the built message, so the archive records them whatever
        // the sent header holds.
        header->setBCC(result->message->header()->bcc());
        auto archived = Message::messageWithHeaderBody(header, result->message->body());
        std::optional<size_t> ignored;
        keepCopyIn(outgoing, *archived, &ignored);
      }
    } catch (const tq::TQException& e) {
      TQ_LOG_ERROR(kClassName, "Unable to keep a copy in Outgoing: %s", e.reason().c_str());
    }
  }
  // Has to be cleared before the close handler runs, or windowShouldClose would ask whether to
  // save a message that was just sent.
  _edited = false;
  removeRecoveryCopy();
  tq::NotificationCenter::defaultCenter().post(kComposerDidDeliverNotification, this,
                                               {{kComposerKey, static_cast<const void*>(this)}});
  if (_deliveryHandler) _deliveryHandler();
  // Comes last: no member is touched after it, so the handler may let go of the composer.
  if (_closeHandler) _closeHandler();
}

// Appends the message as a kept copy: a separator line, read, no read
// receipt request, and the blind copies as a Bcc line.
bool Composer::keepCopyIn(const std::shared_ptr<BerkleyMailbox>& mailbox, const Message& message,
                          std::optional<size_t>* number) {
  auto repository = mailbox->repository();
  // The changes below go into a copy, so the caller's message keeps its own header. Notifications
  // are turned off before the first change to it.
  auto header = message.header()->copy();
  header->setNotifiesObservers(false);
  // A header that already has a Bcc line gets no second one.
  if (!message.header()->bcc().empty() && !header->substringForKey(Header::keyAtIndex(Header::kBcc)))
    header->addOther(std::string(Header::keyAtIndex(Header::kBcc)) + " " + message.header()->bcc());
  // The mailbox separator has to be the first line, so it is put in front unless one stands there
  // already.
  if (header->lines().empty() || !tq::hasPrefix(header->lines().front(), "From "))
    header->prependOther(Header::defaultMailFrom());
  header->setRead(true);
  header->setReadReceipt(false);
  // The number handed back is the count after appending: with four messages before, the new one
  // gives 5.
  repository->appendMessages({Message::messageWithHeaderBody(header, message.body())});
  *number = repository->numberOfMessages();
  return true;
}

// --- drafts and closing ---------------------------------------------------

bool Composer::saveMessage() {
  auto built = message();  // a failure here reaches the caller
  try {
    auto drafts = BerkleyMailbox::draftsMailbox();
    if (!drafts) {
      TQ_LOG_ERROR(kClassName, "Unable to create drafts mailbox");
      alert("Save", tq::localized("Unable to create drafts mailbox"));
      return false;
    }
    keepCopyIn(drafts, *built, &_lastDraftNumber);
    // Reached after the draft is stored. When storing throws, the composer stays edited and the
    // recovery copy remains.
    _edited = false;
    removeRecoveryCopy();
    return true;
  } catch (const tq::TQException& e) {
    alert("Save", fill("Unable to save draft: %@", {e.reason()}));
  } catch (const std::exception& e) {
    alert("Save", fill("Unable to save draft: %@", {e.what()}));
  }
  return false;
}

Composer::CloseAnswer Composer::windowShouldClose() {
  if (!_edited) return CloseAnswer::Close;
  try {
    std::string question = tq::trimmed(_subject).empty() ? tq::localized("Save untitled draft?")
                                                         : fill("Save draft entitled \"%@\"?", {_subject});
    int answer = tq::ErrorHandler::mainHandler().presenter()->runQuestion(
        tq::localized("Close"), question, tq::localized("Save"), tq::localized("Don't save"), tq::localized("Cancel"));
    // 1 is Save, 0 is "Don't save", and other answers keep the window open. So does a save that
    // fails, since closing then would lose the text.
    if (answer == 1) return saveMessage() ? CloseAnswer::Close : CloseAnswer::Keep;
    if (answer == 0) {
      removeRecoveryCopy();
      return CloseAnswer::Close;
    }
    return CloseAnswer::Keep;
  } catch (const tq::TQException& e) {
    alert("Save", fill("Unable to save draft: %@", {e.reason()}));
  } catch (const std::exception& e) {
    alert("Save", fill("Unable to save draft: %@", {e.what()}));
  }
  return CloseAnswer::Keep;
}

void Composer::windowWillClose() {
  // The timer is stopped even if unsaved changes remain; in that case the recovery file stays on
  // disk.
  if (_recoveryTimer) {
    tq::RunLoop::main().invalidateTimer(_recoveryTimer);
    _recoveryTimer = 0;
  }
  // Closed after "Don't save", a save or a delivery: nothing to recover.
  if (!_edited || _state == DeliveryState::Sent) removeRecoveryCopy();
}

void Composer::discardChanges() {
  _edited = false;
  removeRecoveryCopy();
}

// Clearing the flag leaves the recovery file and a pending timer in place, unlike discardChanges.
// The timer checks the flag when it fires and then writes nothing.
void Composer::setEdited(bool edited) {
  if (edited)
    noteEdit();
  else
    _edited = false;
}

std::string Composer::windowTitle(const std::string& originalTitle) const {
  std::string title = tq::localized(originalTitle);
  if (!tq::trimmed(_subject).empty()) title += " - " + _subject;
  return title;
}

void Composer::changed() {
  if (_changeHandler) _changeHandler();
}

void Composer::noteEdit() {
  // Covers changes made by the program, which neither mark the composer edited nor start a
  // recovery write.
  if (_programmaticEditing) return;
  _edited = true;
  scheduleRecovery();
}

// --- completion ------------------------------------------------------------

std::vector<std::string> Composer::recentRecipients() {
  std::string text;
  std::string path = tq::appendPathComponent(tq::FileManager::resourceDirectory(), "Recipients");
  // A missing or unreadable file counts as an empty list.
  if (!tq::FileManager::readOwnFile(path, text)) return {};
  std::vector<std::string> out;
  for (auto& line : tq::split(text, '\n'))
    if (!tq::trimmed(line).empty()) out.push_back(std::string(tq::trimmed(line)));
  return out;
}

void Composer::rememberRecipients(const std::vector<std::string>& addresses) {
  if (addresses.empty()) return;
  // The new addresses lead and the old ones follow in their order, without those that differ in
  // case alone. New "bob" with old "ann, Bob, carl" gives "bob, ann, carl".
  std::vector<std::string> list = addresses;
  for (const auto& old : recentRecipients()) {
    bool seen = false;
    for (const auto& a : list)
      if (tq::equalsIgnoringCase(a, old)) seen = true;
    if (!seen) list.push_back(old);
  }
  // Cuts from the tail, where the addresses used longest ago are.
  if (list.size() > kMaximumRecentRecipients) list.resize(kMaximumRecentRecipients);
  std::string text;
  // The file holds one address per line, so an address containing a line end is left out.
  for (const auto& a : list)
    if (a.find('\n') == std::string::npos) text += a + "\n";
  std::string dir = tq::FileManager::resourceDirectory();
  tq::FileManager::createDirectoryWithPath(dir);
  std::string reason;
  // Mode 0600 keeps the list readable by its owner alone.
  if (!tq::FileManager::writeFileAtomically(tq::appendPathComponent(dir, "Recipients"), text, 0600, &reason))
    TQ_LOG_WARNING(kClassName, "Unable to remember the recipients: %s", reason.c_str());
}

std::vector<std::string> Composer::completionsForFieldText(const std::string& fieldText) {
  if (fieldText.empty()) return {};
  std::string fragment;
  {
    // The last address of the list, which must end the text.
    size_t cut = fieldText.find_last_of(",");
    // "ann, bo" leaves " bo", which is trimmed to "bo". Text ending in a comma or a blank has no
    // word being typed and gets no completions.
    fragment = cut == std::string::npos ? fieldText : fieldText.substr(cut + 1);
    if (fragment.empty() || std::isspace(static_cast<unsigned char>(fragment.back()))) return {};
    fragment = std::string(tq::trimmed(fragment));
    if (fragment.empty()) return {};
  }
  std::vector<std::string> out;
  // The first spelling wins, so an address book entry stands before a recent recipient that
  // differs just in case.
  auto add = [&](const std::string& candidate) {
    for (const auto& c : out)
      if (tq::equalsIgnoringCase(c, candidate)) return;
    out.push_back(candidate);
  };
  if (auto known = TQAddressBook::defaultBook().addressesWithSubstring(fragment))
    for (const auto& a : *known) add(a);
  std::string lower = tq::lowercase(fragment);
  for (const auto& r : recentRecipients()) {
    std::string l = tq::lowercase(r);
    bool matches = tq::hasPrefix(l, lower);
    // "Ann Smith <ann@example.org>" is found by "ann" and by "ann@".
    if (auto lt = l.find('<'); !matches && lt != std::string::npos) matches = tq::hasPrefix(l.substr(lt + 1), lower);
    if (matches) add(r);
  }
  return out;
}

// --- the recovery copy ---------------------------------------------------------

double Composer::recoveryInterval() { return recoveryIntervalStorage(); }
void Composer::setRecoveryInterval(double seconds) { recoveryIntervalStorage() = seconds; }

void Composer::scheduleRecovery() {
  // Seconds until the next write is due. With the last write at 100 and an interval of 30, an edit
  // at 110 waits 20, while one at 135 gives -5 and writes at once.
  double wait = _lastRecoveryWrite + recoveryInterval() - now();
  if (wait <= 0) {
    writeRecoveryCopy();
    return;
  }
  if (_recoveryTimer) return;  // a write is due already
  // The timer may outlast the composer, so it holds a weak pointer.
  std::weak_ptr<Composer> weak = weak_from_this();
  _recoveryTimer = tq::RunLoop::main().performAfterDelay(tq::RunLoop::Duration(wait), [weak] {
    if (auto composer = weak.lock()) {
      // Zero means that no write is pending. It is reset before writing, so the next edit can
      // schedule again.
      composer->_recoveryTimer = 0;
      if (composer->_edited) composer->writeRecoveryCopy();
    }
  });
}

tq::PlistValue Composer::recoveryValue() const {
  tq::PlistValue::Array paths;
  // Attachments are recorded by path, not by content, so one without a path cannot be recovered
  // and is left out.
  for (const auto& a : _attachments)
    if (!a->path().empty()) paths.emplace_back(a->path());
  return tq::PlistValue(tq::PlistValue::Dictionary{
      {"To", tq::PlistValue(_to)},
      {"Cc", tq::PlistValue(_cc)},
      {"Bcc", tq::PlistValue(_bcc)},
      {"Subject", tq::PlistValue(_subject)},
      {"Text", tq::PlistValue(_text)},
      {"InReplyTo", tq::PlistValue(_replyMessageID)},
      {"MessageID", tq::PlistValue(_messageID)},
      {"MailType", tq::PlistValue(_mailType)},
      {"ReadReceipt", tq::PlistValue(std::string(_readReceipt ? "YES" : "NO"))},
      {"Attachments", tq::PlistValue(paths)},
  });
}

bool Composer::writeRecoveryCopy() {
  // Noted before the attempt, so a failing write is not repeated at each keystroke but waits for
  // the next interval.
  _lastRecoveryWrite = now();
  std::string reason;
  if (!tq::FileManager::writeFileAtomically(_recoveryPath, tq::PlistSerialization::write(recoveryValue()), 0600,
                                            &reason)) {
    TQ_LOG_WARNING(kClassName, "Unable to keep a recovery copy of the message: %s", reason.c_str());
    return false;
  }
  // The copy this composer was recovered from goes away after its successor is on disk, so there
  // is no moment without a copy.
  if (!_recoveredFrom.empty()) {
    discardRecoveryCopy(_recoveredFrom);
    _recoveredFrom.clear();
  }
  return true;
}

void Composer::removeRecoveryCopy() {
  // The timer goes first; a write still pending could otherwise bring the file back.
  if (_recoveryTimer) {
    tq::RunLoop::main().invalidateTimer(_recoveryTimer);
    _recoveryTimer = 0;
  }
  tq::FileManager::removeFile(_recoveryPath);
  // Still set when no new copy has replaced the old one; it is deleted here so that it is not
  // offered again.
  if (!_recoveredFrom.empty()) {
    discardRecoveryCopy(_recoveredFrom);
    _recoveredFrom.clear();
  }
}

std::vector<std::string> Composer::recoverableCopies() {
  std::vector<std::string> out;
  std::string dir = tq::ProcessInfo::temporaryDirectory();
  auto names = tq::FileManager::directoryContents(dir);
  if (!names) return out;
  std::sort(names->begin(), names->end());
  for (const auto& name : *names) {
    pid_t pid = pidOfRecoveryName(name);
    // Files with this process's own pid belong to composers it has open itself.
    if (!pid || pid == getpid()) continue;
    // Signal 0 sends nothing and just tests whether the process exists. EPERM means that it exists
    // but belongs to another user.
    if (kill(pid, 0) == 0 || errno == EPERM) continue;  // that program still runs
    out.push_back(tq::appendPathComponent(dir, name));
  }
  return out;
}

void Composer::discardRecoveryCopy(const std::string& path) { tq::FileManager::removeFile(path); }

std::shared_ptr<Composer> Composer::createWithRecoveryCopy(const std::string& path, std::string* reason) {
  std::string text, why;
  if (!tq::FileManager::readOwnFile(path, text, &why)) {
    if (reason) *reason = why;
    return nullptr;
  }
  tq::PlistError error;
  auto value = tq::PlistSerialization::read(text, &error);
  if (!value || !value->isDictionary()) {
    if (reason) *reason = "The recovery copy " + path + " cannot be read.";
    return nullptr;
  }
  auto composer = create(nullptr);
  composer->_to = stringOf(*value, "To");
  composer->_cc = stringOf(*value, "Cc");
  composer->_bcc = stringOf(*value, "Bcc");
  composer->_subject = stringOf(*value, "Subject");
  composer->_text = stringOf(*value, "Text");
  composer->_replyMessageID = stringOf(*value, "InReplyTo");
  // Keeps the ID of the recovered message. If the copy has none, the ID made by setUp stays.
  if (auto id = value->stringForKey("MessageID"); id && !id->empty()) composer->_messageID = *id;
  if (auto type = value->stringForKey("MailType")) composer->setMailType(*type);
  composer->_readReceipt = stringOf(*value, "ReadReceipt") == "YES";
  // The files are read again from their recorded paths. One that has gone is logged, and the rest
  // of the message is still recovered.
  if (const auto* paths = value->find("Attachments"); paths && paths->isArray())
    for (const auto& p : paths->array())
      if (p.isString()) {
        std::string ignored;
        if (!composer->attachFile(p.string(), &ignored))
          TQ_LOG_WARNING(kClassName, "The attachment %s of a recovered message is gone", p.string().c_str());
      }
  // Set after the fields are restored, because attachFile can already trigger a recovery write,
  // which would delete the old copy too early. The write below then replaces it with a complete
  // one.
  composer->_recoveredFrom = path;
  composer->_edited = true;
  composer->writeRecoveryCopy();
  return composer;
}

}  // namespace mirabox
