// The message store over one Berkeley mailbox ("mbox") file: it scans the
// file into a table of byte offsets and headers, hands out messages whose
// bodies read their bytes when asked, appends messages at the end, writes
// flag changes back into the headers, and deletes or compacts by writing a
// complete new file that replaces the old one with one rename. Base of the
// cached mailbox (with its table of contents) and of the spool.
//
// Tables, for n messages: _messageOffsets holds the start of each message's
// separator line and then the file size (n + 1 entries); _bodyOffsets the
// start of each body; the header bytes of message i are
// [_messageOffsets[i], _bodyOffsets[i]), its body the rest up to the next
// start. They describe the file as the repository last read or wrote it;
// every write first checks that the file is still that file (device,
// inode, size and modification time) and refuses or re-reads otherwise.
//
// A message's body is the bytes after its header up to the next message,
// without the empty line that parts it from the next one (or ends the
// file): the format's, not the message's. Files written before that rule
// hold the same bytes, so they read the same way (and so do other
// programs' mailboxes, where an empty line parts the messages too).
//
// Every change of the file happens under holdMailbox() (nothing here; the
// local mailboxes take their MailboxLock, which also keeps other mail
// programs out), taken before the repository's own mutex.
//
// Create repositories with repositoryWithPath (the object must be owned
// by a std::shared_ptr before it reads its file). Headers and messages
// answered are shared with the repository's cache.
#pragma once

#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "store/HeaderBodyStore.h"
#include "store/MailboxLock.h"
#include "store/MboxFile.h"
#include "store/MessageRepository.h"
#include "store/OffsetColumn.h"

namespace mirabox {

class BerkleyMessageRepository : public MessageRepository, public HeaderBodyStore {
 public:
  // Raises NSInternalInconsistencyException "[%@ %@]: required argument not
  // supplied: %s, %s:%d" for an empty path. Reads nothing yet.
  explicit BerkleyMessageRepository(std::string path);
  ~BerkleyMessageRepository() override;

  // initWithPath: a new repository over the file, read when it exists.
  static std::shared_ptr<BerkleyMessageRepository> repositoryWithPath(const std::string& path);
  // Observes its headers and reads the file; called once, by the maker.
  virtual void initialize();

  const std::string& path() const { return _path; }
  // The mailbox directory's name without ".mbox" when the file lies in
  // such a directory, otherwise the whole path.
  std::string title() override;

  size_t numberOfMessages() override;
  HeaderList headers() override;
  // Raise NSRangeException "%@ %@: index (%d) beyond bounds (%d)".
  std::shared_ptr<Header> headerAtIndex(size_t index) override;
  std::shared_ptr<Message> messageAtIndex(size_t index) override;
  std::optional<size_t> currentIndexOfHeader(const Header& header) override;

  void appendMessage(const std::shared_ptr<Message>& message) override;
  // Writes all messages with one append; when a write fails the file is cut
  // back, the tables stay as they were and TQFileException is raised.
  void appendMessages(const MessageList& messages) override;
  bool deleteMessageAtIndex(size_t index) override;
  bool deleteMessagesAtIndicesFailureIndex(const IndexList& indices, size_t* failureIndex) override;
  bool markMessageDeletedAtIndex(bool flag, size_t index) override;
  bool shouldDeleteAfterRetrieve() override { return true; }
  // Re-reads the file when it is no longer the one the tables describe.
  bool update() override;

  // Why the last deletion or compaction failed, and the message whose bytes
  // could not be copied; no message when none was at fault (the file was
  // changed by another program, or its lock could not be had).
  struct DeleteFailure {
    std::string reason;
    std::optional<size_t> message;
  };
  DeleteFailure lastDeleteFailure();

  void updateTimeStamp();
  void flushMessageCache();
  void adjustMessagesWithOffsetStartingWithIndex(int64_t delta, size_t index);
  // For a file whose messages are not parted by an empty line (the
  // temporary file of a retrieval, where every message is written as it
  // came): a body then runs to the next message, a last empty line included.
  void setBodiesKeepTheirLastEmptyLine(bool flag);
  // The next appends tell the journal where they write before they write
  // (a fetch journals each part it stores); null for none.
  void setAppendJournal(MboxFile::AppendJournal journal);
  bool notifiesObservers() const { return _notifiesObservers; }
  void setNotifiesObservers(bool flag) { _notifiesObservers = flag; }

  // A header of this repository changed (TQHeaderUpdated).
  void headerUpdated(const tq::Notification& notification);

  // The tables, for tests and the inspect command.
  std::vector<uint64_t> messageOffsets();
  std::vector<uint64_t> bodyOffsets();
  // Whether the file on disk is still the one the tables describe.
  bool fileIsUnchanged();

  // The body of the message with this header, read or replaced under the
  // repository's lock with the offsets as they are now (what the bodies
  // handed out read and write through). Replacing escapes body lines that
  // begin with "From ", keeps a line feed before the next message, rewrites
  // the file whole and moves the later offsets; *written is the new length.
  bool readBodyOfHeader(const std::shared_ptr<Header>& header, std::string& out, std::string* reason) override;
  bool replaceBodyOfHeader(const std::shared_ptr<Header>& header, std::string_view bytes, uint64_t* written,
                           std::string* reason) override;

  // The search over the mailbox file itself (MboxSearch): the offsets are
  // taken under the lock, the file is mapped and searched without it (a
  // rewrite renames a new file into place, so the mapping stays whole),
  // under the mailbox's lock against other programs. Searched again when
  // the file changed meanwhile; the generic search when it cannot be mapped.
  IndexList indicesOfMessagesMatching(const MessageQuery& query, const SearchProgress& progress = nullptr,
                                      bool* cancelled = nullptr) override;

  // The bytes written for a message body: lines that begin with "From "
  // get a ">" in front.
  static std::string escapedBody(std::string_view body);
  // The length of the message's own bytes of a body range read from the
  // file: without the empty line that ends it (the last "\n" of bytes that
  // end with "\n\n", or bytes that are that line alone; "\r\n" the same).
  static size_t bodyLengthWithoutSeparator(std::string_view range);

 protected:
  const char* className() const override { return "BerkleyMessageRepository"; }
  std::shared_ptr<Message> transientMessageAtIndex(size_t index) override;

  // Scans the whole file into the tables and headers.
  virtual void parse();
  // The first reading of the file, at creation: parse when it exists.
  virtual void load();
  // The header object of message i, made on first use by subclasses that
  // keep their headers elsewhere.
  virtual std::shared_ptr<Header> headerAt(size_t index);
  // Writes a changed header back (here: its bytes in the file).
  virtual void writeHeaderBack(size_t index);
  // After the repository changed the file: messages from firstNew were
  // appended; the messages at removed (ascending, old indices) were
  // deleted; the body of message index changed length.
  virtual void didAppend(size_t firstNew) {}
  virtual void didDelete(const IndexList& removed) {}
  virtual void didChangeBody(size_t index) {}
  // Re-reads after an outside change (update's work).
  virtual void reread();
  // For the search: visits the sender and subject texts a table of
  // contents keeps for messages [first, last), under the lock; none here.
  virtual void visitRecordTexts(size_t first, size_t last,
                                const std::function<void(size_t, std::string_view, std::string_view)>& visit) {}
  // The mailbox's lock for one read or change of the file (see above);
  // raises TQFileException when it cannot be had. createMissing makes a
  // missing file first, so that it is locked before it is written.
  virtual std::unique_ptr<MailboxLock::Hold> holdMailbox(bool createMissing = false);

  void checkIndex(size_t index, const char* operation);
  std::shared_ptr<Message> makeMessage(size_t index);
  void observe(const std::shared_ptr<Header>& header);
  void forget(const Header* header);
  void clearTables();
  // Sets a header's size without announcing it.
  static void setSizeQuietly(Header& header, uint64_t size);

  // Columns rather than vectors: a subclass may answer them lazily from its
  // own table; every change first reads them into memory.
  OffsetColumn _messageOffsets{0};
  OffsetColumn _bodyOffsets;
  HeaderList _headers;  // entries may be empty where headerAt makes them lazily
  std::unordered_map<size_t, std::shared_ptr<Message>> _messages;
  std::optional<MboxFile::Identity> _mailboxDate;
  std::string _path;
  bool _notifiesObservers = true;
  bool _bodiesKeepLastEmptyLine = false;
  MboxFile::AppendJournal _appendJournal;
  std::unordered_set<const void*> _observed;   // headers whose changes are written back
  std::unordered_set<const void*> _truncated;  // headers read only in part (too long)
  DeleteFailure _deleteFailure;
};

}  // namespace mirabox
