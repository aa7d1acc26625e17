// The behaviour of one composition window, without any window: the header
// fields (To, Cc, Bcc, Subject), the text and the attached files; replying,
// replying to all, forwarding and quoting the message of a message list
// (RepositoryViewer); the mail type and the read-receipt switch; building
// the outgoing message through the outgoing filter chain; delivery on a
// worker thread; the Outgoing copy; drafts; the question asked on closing;
// and a recovery copy of what is typed, kept in the private temporary
// directory, that survives a crash. The desktop's ComposerWindow and the
// command line's compose commands are views of it.
//
// A composer is shared (std::shared_ptr, made with create()); it belongs
// to its window and lives until the window lets it go. The message list it
// was made for is not owned: when that viewer goes away the composer simply
// has none. Everything runs on the main thread, except the SMTP exchange of
// a delivery, which runs on a worker that touches nothing but the built
// message and its own result; the result comes back through the main run
// loop (or waitForDelivery()).
//
// The text is plain UTF-8; attached files are kept beside it, in the order
// they were added, and go at its end as file attachments when the message
// is built, so the MIME encoder makes them parts of their own types.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "filters/FileWrapper.h"
#include "filters/TextView.h"
#include "foundation/PlistValue.h"
#include "foundation/RunLoop.h"
#include "message/Message.h"

namespace mirabox {

class RepositoryViewer;

inline constexpr const char* kComposerWillDisplayNotification = "TQComposerWillDisplay";
inline constexpr const char* kComposerWillDeliverNotification = "TQComposerWillDeliver";
inline constexpr const char* kComposerDidDeliverNotification = "TQComposerDidDeliver";
inline constexpr const char* kComposerKey = "TQComposer";
inline constexpr const char* kComposerMessageKey = "TQComposerMessage";

// One entry of the "MailTypesAndIcons" table of the "Composition"
// directives: the type's name (stored as "TQMessageFormat"), the name of
// its image, and whether rich text is allowed ("NO": plain text only).
struct MailType {
  std::string name;
  std::string image;
  bool allowsRichText = true;
};

class Composer : public std::enable_shared_from_this<Composer> {
 public:
  enum class DeliveryState { Idle, Delivering, Sent, Failed };
  // What closing asks and answers (windowShouldClose:).
  enum class CloseAnswer { Close, Keep };

  // An empty message for the viewer's window, or for none.
  static std::shared_ptr<Composer> create(RepositoryViewer* viewer = nullptr);
  // initWithRepositoryViewer:message: To, Cc, Subject (and Bcc) from the
  // header, each without its final newline, and the text from the body.
  static std::shared_ptr<Composer> createWithMessage(RepositoryViewer* viewer, const Message& message);
  ~Composer();
  Composer(const Composer&) = delete;
  Composer& operator=(const Composer&) = delete;

  RepositoryViewer* repositoryViewer() const { return _viewer; }

  // Fields. Setting a field marks the composer edited.
  const std::string& to() const { return _to; }
  const std::string& cc() const { return _cc; }
  const std::string& bcc() const { return _bcc; }
  const std::string& subject() const { return _subject; }
  void setTo(std::string v);
  void setCc(std::string v);
  void setBcc(std::string v);
  void setSubject(std::string v);
  // addToTo:, addToCc: (the address book's destination): the address, or
  // ", " and the address after what is there.
  void addToTo(const std::string& address);
  void addToCc(const std::string& address);

  const std::string& text() const { return _text; }
  void setText(std::string utf8);
  // Where the insertion point is after a reply, a forward or a quotation
  // (a byte offset into text()).
  size_t insertionPoint() const { return _insertionPoint; }

  // Attached files, in order. attachFile reads what is at the path now (a
  // file or a folder); false with the reason when it cannot be read.
  bool attachFile(const std::string& path, std::string* reason = nullptr);
  void attachFileWrapper(std::shared_ptr<FileWrapper> wrapper);
  bool removeAttachmentAtIndex(size_t index);
  const std::vector<std::shared_ptr<FileWrapper>>& attachments() const { return _attachments; }
  static std::string nameOfAttachment(const FileWrapper& wrapper);

  // Replies and quotations of the viewer's selected message. Each answers
  // false, changing nothing, when there is no viewer or no single
  // selected message.
  bool replyMessage();
  bool replyAllMessage();
  // The reply button: on gives reply to all, off a plain reply.
  bool replyMethodToggled(bool replyAll);
  bool forwardMessage();
  // Quotes the message: the "QuoteHeader" line with its fields replaced,
  // then the quoted text (the given selection of the displayed message
  // when not empty, else the message's body as the viewer shows it), each
  // line beginning with "QuotePrefix".
  bool includeMessage(const std::string& selection = "");
  bool replyIncludingMessage(bool all, const std::string& selection = "");

  // Quoting helpers.
  static std::string replaceFieldsInStringWithHeader(const std::string& templ, const Header& header);
  static std::string cleanedHeaderValue(std::string_view value);
  static std::string includingPrefixWithMessage(const Message& message);

  // Mail types (class-level, read once from the "Composition" directives).
  static const std::vector<MailType>& mailTypesAndIcons();
  static void setMailTypesAndIcons(std::vector<MailType> types);
  static std::vector<std::string> mailTypes();
  const std::string& mailType() const { return _mailType; }
  bool allowsRichText() const;
  // changeMailType: the next entry of the table, wrapping round.
  void changeMailType();
  // Selects the named type; false when the table has none of that name.
  bool setMailType(const std::string& name);

  bool isReadReceiptRequested() const { return _readReceipt; }
  void setReadReceiptRequested(bool on);
  // "Request Read Receipt" or "No Read Receipt".
  std::string readReceiptToolTip() const;

  // Building. header(): From, Date (four-digit year), To, Subject, Cc,
  // Reply-To, Message-ID, In-Reply-To, then the extra lines, in that order;
  // the blind copies beside the lines. message(): header and body through
  // the outgoing filter chain ("TQRichText", "TQMessageFormat" and
  // "TQReadReceipt" in its user info).
  std::shared_ptr<Header> header() const;
  std::shared_ptr<Message> message();
  // The text with the attachments at its end, as the filters see it.
  std::unique_ptr<TextView> representation() const;
  void addExtraHeaderLine(std::string line) { _extraKeys.push_back(std::move(line)); }
  const std::string& replyMessageID() const { return _replyMessageID; }
  static std::string headerDate();

  // deliver: checks To (alert "Deliver" when empty), builds the message,
  // posts TQComposerWillDeliver and starts the SMTP exchange on a worker.
  // False when nothing was started. The result arrives on the main run
  // loop: a sent message gets its Outgoing copy and the composer closes;
  // a failed one shows the error, is kept as a draft, and the composer
  // stays open and edited.
  bool deliver();
  DeliveryState deliveryState() const { return _state; }
  bool isDelivering() const { return _state == DeliveryState::Delivering; }
  const std::string& deliveryError() const { return _deliveryError; }
  // Waits for the worker and handles its result on this thread.
  void waitForDelivery();
  // Where a failed delivery's draft went ("Drafts", number from 1), when it
  // could be kept.
  std::optional<size_t> lastDraftNumber() const { return _lastDraftNumber; }

  // saveMessage: appends the built message to Drafts (separator line, read,
  // no receipt request; the blind copies as a Bcc line) and marks the
  // composer not edited. False after an alert "Save".
  bool saveMessage();
  // windowShouldClose: not edited: Close. Otherwise "Save draft entitled
  // "%@"?" ("Save untitled draft?") with "Save", "Don't save", "Cancel".
  CloseAnswer windowShouldClose();
  // The window closed: the recovery copy is no longer needed.
  void windowWillClose();
  // What was typed is given up ("Quit Anyway"): not edited, no recovery copy.
  void discardChanges();

  bool isEdited() const { return _edited; }
  void setEdited(bool edited);
  // The window title: the original title, then " - " and the subject.
  std::string windowTitle(const std::string& originalTitle = "Compose") const;

  // Handlers the window installs: the fields or the text changed from
  // here (a reply filled them), the composer asks its window to close
  // (after delivery), the delivery state changed.
  void setChangeHandler(std::function<void()> h) { _changeHandler = std::move(h); }
  void setCloseHandler(std::function<void()> h) { _closeHandler = std::move(h); }
  void setDeliveryHandler(std::function<void()> h) { _deliveryHandler = std::move(h); }

  // Address completion: the known addresses (aliases, the address book,
  // people mailed before) that begin with the last address of the field's
  // text, ignoring case; nothing when the text ends in a separator.
  static std::vector<std::string> completionsForFieldText(const std::string& fieldText);
  // The people mailed before, most recent first (the "Recipients" file of
  // the per-user resource directory).
  static std::vector<std::string> recentRecipients();
  static void rememberRecipients(const std::vector<std::string>& addresses);

  // The recovery copy: at most every recoveryInterval() after an edit, the
  // fields, the text and the attachments' paths go to a file of this
  // process in the private temporary directory (mode 0600, written
  // atomically); it is removed when the message is sent, saved or thrown
  // away. A copy whose process no longer runs is offered at the next start.
  bool writeRecoveryCopy();
  const std::string& recoveryPath() const { return _recoveryPath; }
  static std::vector<std::string> recoverableCopies();
  // A composer holding the copy's message (edited); the copy is removed
  // once the new composer has written its own.
  static std::shared_ptr<Composer> createWithRecoveryCopy(const std::string& path, std::string* reason = nullptr);
  static void discardRecoveryCopy(const std::string& path);
  static double recoveryInterval();
  static void setRecoveryInterval(double seconds);

 private:
  explicit Composer(RepositoryViewer* viewer);
  void setUp();
  std::shared_ptr<Message> selectedMessage() const;
  void changed();
  void noteEdit();
  void scheduleRecovery();
  void removeRecoveryCopy();
  void startWorker(std::shared_ptr<Message> message);
  void finishDelivery();
  bool keepCopyIn(const std::shared_ptr<class BerkleyMailbox>& mailbox, const Message& message,
                  std::optional<size_t>* number);
  void alert(const std::string& title, const std::string& text) const;
  tq::PlistValue recoveryValue() const;

  RepositoryViewer* _viewer;
  std::string _to, _cc, _bcc, _subject, _text;
  size_t _insertionPoint = 0;
  std::vector<std::shared_ptr<FileWrapper>> _attachments;
  std::vector<std::string> _extraKeys;
  std::string _replyMessageID;
  std::string _messageID;  // one per composer: a message sent again after a failure is the same message
  std::string _mailType;
  bool _readReceipt = false;
  bool _richText = false;
  bool _edited = false;
  bool _programmaticEditing = false;

  DeliveryState _state = DeliveryState::Idle;
  std::string _deliveryError;
  std::optional<size_t> _lastDraftNumber;
  std::thread _worker;
  struct WorkerResult {
    std::mutex lock;
    bool done = false;
    bool sent = false;
    std::string error;
    std::shared_ptr<Header> sentHeader;
    std::shared_ptr<Message> message;
  };
  std::shared_ptr<WorkerResult> _result;

  std::string _recoveryPath;
  double _lastRecoveryWrite = -1e9;
  tq::RunLoop::TimerId _recoveryTimer = 0;
  std::string _recoveredFrom;

  std::function<void()> _changeHandler, _closeHandler, _deliveryHandler;
};

}  // namespace mirabox
