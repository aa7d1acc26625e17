// The translator for the Internet Message Access Protocol version 4
// (IMAP4rev1): retrieves and deletes the messages of one selected mailbox
// ("INBOX" unless set otherwise), and offers the folder operations of the
// server (listing, creating and deleting folders, appending a message).
// The dialogue itself is an Imap4Session on the translator's connection,
// made afresh for each connection: its tags start at A000001 and never
// repeat on it, replies are read by
// a real response parser, and strings go out quoted or as literals.
//
// Every message of the selected mailbox is named by its UIDVALIDITY and
// UID (a message of another UIDVALIDITY counts as gone), so the numbers callers hand back in a later session are mapped to
// the same messages; deletion marks exactly those by UID and expunges them
// when the session ends well (UID EXPUNGE where the server offers UIDPLUS).
// A fetch does not mark a message read on the server.
//
// Fetched messages are written into the framework's temporary mail file:
// CR LF becomes LF, the header gets its "From " separator, and a body line
// beginning with "From " is stored with ">" in front.
//
// One dialogue at a time; made by translatorForHost and shared like every
// translator. The folder operations are sessions of their own with the
// context host; their failures are told by error().
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "retrieval/Imap4Session.h"
#include "retrieval/ProtocolTranslator.h"

namespace mirabox {

class Imap4Translator : public ProtocolTranslator {
 public:
  // "IMAP4", port 143 (the default "IMAP4"), implicit TLS on 993.
  static TranslatorClass translatorClass();

  Imap4Translator();
  ~Imap4Translator() override;
  std::string protocol() const override { return "IMAP4"; }

  std::shared_ptr<Header> mailHeaderAtIndex(int number) override;
  std::optional<std::vector<std::shared_ptr<Header>>> retrieveHeadersFrom(
      const std::shared_ptr<HostObject>& host) override;
  // Notes the message for deletion at the end of the session.
  bool deleteMessageAtIndex(int number) override;
  bool retrieveMessageAtIndex(int number) override;
  // Selects the mailbox; the count of "* n EXISTS".
  int numberOfMessages() override;
  // Expunges what was marked in this session, then LOGOUT.
  bool logOut() override;
  bool userLogin() override;
  bool passwordLogin() override;
  // Reads the greeting's capabilities, and starts TLS for "starttls".
  bool negotiateSecurity() override;

  // The tag of the command last sent in this session ("A000001", ...).
  std::string currentAction() const;

  const std::string& mailbox() const { return _mailbox; }
  // Raises NSInvalidArgumentException for an empty name.
  void setMailbox(const std::string& mailbox);

  // --- Folder operations (each a session of its own) --------------------
  std::optional<std::vector<ImapMailboxEntry>> mailboxesAtPathSearchPattern(const std::string& path,
                                                                           const std::string& pattern);
  std::optional<std::vector<ImapMailboxEntry>> mailboxesAtPath(const std::string& path) {
    return mailboxesAtPathSearchPattern(path, "%");
  }
  bool createMailbox(const std::string& name);
  bool deleteMailbox(const std::string& name);
  // The message text with LF or CR LF line ends.
  bool appendMessageToMailbox(const std::string& message, const std::string& mailbox);

  // --- A session kept open (the remote mailboxes) ------------------------
  // Logs in to the context host (unless a session is open already) and
  // answers the session, which stays open for further commands until
  // closeSession; nothing (error set) when the login failed. The caller
  // keeps to one thread at a time.
  Imap4Session* openSession();
  bool hasOpenSession();
  void closeSession();

  // Where a server folder is kept below a local cache directory: the name
  // split at the server's delimiter, one directory level per part. Nothing
  // for a name that could lead elsewhere (an empty part, ".", "..", a "/"
  // or a control character in a part).
  static std::optional<std::string> cachePathForMailbox(const std::string& cacheDirectory, const std::string& name,
                                                        const std::string& delimiter);

  // Writes one whole message (as the server sent it) into the translator's
  // temporary mail file: the header with its separator, the empty line,
  // the body with "From " lines escaped (every line beginning with "From"
  // when escapeBareFrom). A last line without a line end gets one.
  static void writeMessageText(ProtocolTranslator& translator, std::string_view bytes, bool escapeBareFrom);
  // The header part of a message or header fetch.
  static std::shared_ptr<Header> headerFromText(std::string_view bytes);

 protected:
  // The IMAP2 translator speaks the older protocol's subset over the same
  // session, always on INBOX.
  explicit Imap4Translator(bool imap2);
  bool isIMAP2() const { return _imap2; }
  Imap4Session* session() { return _session.get(); }
  // The session's error without the host name in front (the reports add it).
  std::string sessionError() const;

 private:
  // Login, action, logout of a folder operation; false when the login failed.
  bool beginFolderSession();
  void endFolderSession();
  void loadIdentifiers(uint32_t count, uint32_t uidValidity);
  std::optional<bool> isSeen(int number) const;

  bool _imap2 = false;
  std::string _mailbox = "INBOX";
  std::unique_ptr<Imap4Session> _session;
  uint32_t _numberOfMessages = 0;
  // This session's messages (sequence order) and the UIDs to remove when it ends.
  std::vector<ImapFetchedMessage> _summaries;
  std::vector<uint32_t> _pendingDeletions;
};

}  // namespace mirabox
