// One IMAP4rev1 dialogue over a connection: greeting, CAPABILITY, STARTTLS,
// LOGIN, SELECT, FETCH of headers and whole messages, UID STORE and EXPUNGE,
// LIST, CREATE, DELETE, APPEND and LOGOUT. Commands carry tags "A000001",
// "A000002", ... from one counter per session (a session is one connection),
// so no tag repeats on a connection; replies are read
// with ImapResponseParser, matched by tag, with untagged responses of any
// kind accepted in any order. Strings (user names, passwords, mailbox names)
// go out quoted, or as literals when they hold bytes a quoted string cannot,
// so nothing from a setting or a server can end or add a command. The
// message count comes from "* n EXISTS".
//
// The session does not own the connection. Failures come back as false or
// nothing, with error() saying why.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/TQPortHandler.h"
#include "retrieval/ImapResponse.h"

namespace mirabox {

struct ImapMailboxEntry {
  std::vector<std::string> flags;  // "\\Noinferiors", "\\HasChildren", ...
  std::string delimiter;           // the server's hierarchy delimiter; empty for a flat namespace
  std::string name;                // as the server names it (modified UTF-7 left as it is)
  bool hasFlag(const char* flag) const;
};

struct ImapFetchedMessage {
  uint32_t sequence = 0;
  uint32_t uid = 0;
  std::vector<std::string> flags;
  uint64_t size = 0;
  std::string bytes;         // the header (or the whole message), exactly as sent
  std::string internalDate;  // INTERNALDATE, when asked for
  uint64_t modSeq = 0;       // MODSEQ, when the server keeps them
  bool isSeen() const;
};

// UIDs as ranges (first, last), as a server names them in a set.
using ImapUIDRanges = std::vector<std::pair<uint32_t, uint32_t>>;

// What SELECT told of a folder. With QRESYNC enabled and the validity and
// HIGHESTMODSEQ of an earlier visit given, the server also names what
// changed since then: the UIDs expunged (VANISHED) and the messages whose
// flags changed or that are new (FETCH of UID, FLAGS, MODSEQ).
struct ImapSelection {
  uint32_t exists = 0;
  uint32_t uidValidity = 0;
  uint64_t highestModSeq = 0;   // 0: the server keeps no modification sequences here
  bool resynchronized = false;  // vanished and changed are all that changed since the visit given
  ImapUIDRanges vanished;
  std::vector<ImapFetchedMessage> changed;
  bool hasVanished(uint32_t uid) const;
};

class Imap4Session {
 public:
  Imap4Session(tq::TQPortHandler& connection, std::string hostName);

  // Reads the greeting; false for BYE or a line that is no IMAP greeting.
  bool readGreeting();
  // Takes the capabilities a greeting read elsewhere names in its code.
  void takeGreeting(const ImapResponse& greeting);
  bool capability();
  bool hasCapability(const std::string& name) const;
  // Whether the server named its capabilities (in its greeting, a CAPABILITY
  // reply or a response code) since they last changed.
  bool knowsCapabilities() const { return !_capabilities.empty(); }
  // STARTTLS and the TLS handshake; any failure closes the connection.
  bool startTLS();
  // Sends the password only when the connection allows a plain-text login
  // (TLS, loopback, or allowed). The tag counter goes on from the commands
  // before it (CAPABILITY, STARTTLS).
  bool login(const std::string& user, const std::string& password, bool allowPlaintext);

  // The number of messages ("* n EXISTS"), or nothing when the folder
  // cannot be selected; *uidValidity is set when the server names it.
  std::optional<uint32_t> select(const std::string& mailbox, uint32_t* uidValidity = nullptr);
  // ENABLE of an extension ("QRESYNC"); true when the server answered that
  // it is enabled.
  bool enable(const std::string& extension);
  bool isEnabled(const std::string& extension) const;
  // SELECT, with QRESYNC (when enabled) asking for the changes since the
  // visit of knownValidity and knownModSeq (both non-zero).
  std::optional<ImapSelection> selectFolder(const std::string& mailbox, uint32_t knownValidity = 0,
                                            uint64_t knownModSeq = 0);
  // A set as "3:7,9" ("*" is the largest UID); nothing for a malformed one.
  static std::optional<ImapUIDRanges> parseUIDSet(std::string_view set);
  std::optional<ImapFetchedMessage> fetchHeader(uint32_t sequence);
  std::optional<ImapFetchedMessage> fetchMessage(uint32_t sequence);
  // Every message's UID and size, in sequence order.
  std::optional<std::vector<ImapFetchedMessage>> fetchUIDs();
  // Messages 1 to count with their INTERNALDATE, size and flags, in
  // sequence order: what an IMAP2 server can tell to name its messages.
  std::optional<std::vector<ImapFetchedMessage>> fetchSummaries(uint32_t count);
  // STORE +FLAGS (\Deleted) of one message by its number in this session,
  // and EXPUNGE of every message so marked.
  bool markDeleted(uint32_t sequence);
  bool expunge();
  // Marks the messages with these UIDs \Deleted (UID STORE), then expunges
  // (UID EXPUNGE where the server offers UIDPLUS, so that only these go).
  bool deleteMessagesWithUIDs(const std::vector<uint32_t>& uids);

  // --- A folder kept open (remote mailboxes) -----------------------------
  // Every message's UID, flags, size, arrival time and the named header
  // fields, in one UID FETCH 1:* whose replies stream in; in sequence order.
  // uids is a UID set ("1:*", or one made by uidSet). Each response is
  // taken as it arrives; none is kept whole.
  std::optional<std::vector<ImapFetchedMessage>> fetchHeaderList(const std::string& fields, const std::string& uids);
  // The UIDs as a set, consecutive runs as ranges ("3:7,9").
  static std::string uidSet(const std::vector<uint32_t>& uids);
  // Every message's UID and flags only (what a kept header list needs to
  // be brought up to date), in sequence order.
  std::optional<std::vector<ImapFetchedMessage>> fetchUIDsAndFlags();
  // The whole message with this UID (BODY.PEEK[]: not marked read); nothing
  // when the server has no such message any more.
  std::optional<ImapFetchedMessage> fetchMessageWithUID(uint32_t uid);
  // UID STORE +FLAGS.SILENT or -FLAGS.SILENT of one flag ("\\Seen").
  bool storeFlagWithUIDs(const std::vector<uint32_t>& uids, bool add, const std::string& flag);
  // Copies the messages into another folder; UID MOVE where the server
  // offers MOVE, else UID COPY, then \Deleted and UID EXPUNGE (or EXPUNGE
  // without UIDPLUS) of exactly these.
  bool moveMessagesWithUIDs(const std::vector<uint32_t>& uids, const std::string& mailbox);
  bool copyMessagesWithUIDs(const std::vector<uint32_t>& uids, const std::string& mailbox);
  bool renameMailbox(const std::string& from, const std::string& to);
  // NOOP: keeps the session alive and tells whether it still is; *changed
  // is set when the server announced new, removed or changed messages.
  bool noop(bool* changed = nullptr);
  // IDLE on the selected folder until the server announces a change (true
  // in *changed), the time given passes, or keepWaiting answers false
  // (asked a few times a second); then DONE. False when the dialogue
  // failed.
  bool idle(std::chrono::milliseconds longest, const std::function<bool()>& keepWaiting, bool* changed);

  std::optional<std::vector<ImapMailboxEntry>> list(const std::string& reference, const std::string& pattern);
  bool create(const std::string& mailbox);
  bool deleteMailbox(const std::string& mailbox);
  bool append(const std::string& mailbox, const std::string& message);
  bool logout();
  // LOGOUT without waiting for the reply, for a session closed for good:
  // nothing the server says to it could change anything.
  void logoutWithoutReply();

  // Only the commands and fetch items an IMAP2 server knows: no UID, and
  // RFC822 instead of BODY.PEEK[] (which marks a fetched message read).
  void setIMAP2Subset(bool on) { _imap2 = on; }
  bool isIMAP2Subset() const { return _imap2; }

  const std::string& error() const { return _error; }
  const std::string& currentTag() const { return _tag; }

 private:
  struct Reply {
    ImapResponse tagged;
    std::vector<ImapResponse> untagged;
  };
  std::string nextTag();
  // Sends a command made of pieces: atoms as they are, strings quoted or as
  // synchronising literals; then reads the reply up to its tagged line.
  bool command(const std::vector<std::pair<int, std::string>>& pieces, Reply& reply);
  bool readResponse(ImapResponse& response);
  // Untagged responses go to the sink, when one is given, as they arrive
  // (not into the reply); BYE is handled here either way.
  using UntaggedSink = std::function<void(ImapResponse&)>;
  bool readUntilTagged(Reply& reply, const UntaggedSink* sink = nullptr);
  bool commandStreaming(const std::string& line, Reply& reply, const UntaggedSink& sink);
  void close();
  bool fail(const std::string& text);
  bool failWithConnection();
  bool refused(const ImapResponse& tagged, const std::string& what);

  tq::TQPortHandler& _connection;
  std::string _hostName;
  uint32_t _counter = 0;
  std::string _tag;
  std::vector<std::string> _capabilities;
  std::vector<std::string> _enabled;
  std::string _error;
  bool _closed = false;
  bool _loggingOut = false;
  bool _imap2 = false;
};

}  // namespace mirabox
