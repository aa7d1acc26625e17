// The common base of the protocol translators: one speaks one retrieval
// protocol to one server account and copies messages from the server into
// a local file in Berkeley mailbox form. The base owns the server
// connection, picks the translator class for a host, runs the whole
// retrieval and deletion transactions (log in, count, retrieve or delete
// message by message, log out) and makes the writing safe; a concrete
// translator (PopTranslator, and the IMAP and POP2 ones) supplies only the
// dialogue through the eight virtual operations and a few hooks.
//
// Retrieved messages never go straight into the destination. They are
// written to a temporary mail file in the private temporary directory,
// held under its lock file; a message whose retrieval fails half-way is cut
// off there again. When the transaction is over, the file is appended to
// the destination in one pass under the destination's lock file (with its
// fcntl guard), and fsynced; a failed append is truncated back. Only then are
// the retrieved message numbers handed out (and only those may the caller
// delete at the server): when the destination cannot be written, the
// messages go to a recovery save file beside the temporary one, the user is
// told where, and the transaction answers that nothing was retrieved, so
// nothing is deleted. A destination beginning with "|" is refused before
// anything is fetched.
//
// Message numbers given to retrieveMailFromHost and deleteMailFromHost...
// refer to the numbering of the last retrieval or header listing. Where the
// server names its messages (POP3 UIDL), each number is mapped to the same
// message in the new session, so what is deleted is what was fetched; a
// message that is gone meanwhile is not touched.
//
// A raised stop request (TQStopRequest) ends a retrieval between messages
// (what came whole is delivered) and a deletion before its next message,
// leaving without ending the session so that a POP3 server removes none.
// Failures are reported through the alert service as "HOST: text"; a
// refused or failed connection says what to check (connectionFailureText).
//
// Translators are shared (std::shared_ptr): a remote mailbox keeps one per
// host, and the bodies it hands out use it too. A translator carries one
// dialogue at a time, in its caller's thread; it holds its context host
// (shared) and owns its connection, its files and its lock files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/TQPortHandler.h"
#include "retrieval/SpoolFileWriter.h"

namespace tq {
class CredentialStore;
class TQLockFile;
}  // namespace tq

namespace mirabox {

class Header;
class HostObject;
class ProtocolTranslator;
class SeenMessageRecord;

// A translator class: what a host's protocol field names, its ports and
// how to make one. translators() lists the registered classes by order.
struct TranslatorClass {
  std::string protocol;    // "POP3"
  int defaultPort = 0;     // registered as the user default named like the protocol
  int defaultTLSPort = 0;  // the port of implicit TLS ("Security" "tls"); 0 for none
  int order = 0;           // the place in translators(): IMAP4, IMAP2, POP2, POP3
  std::function<std::shared_ptr<ProtocolTranslator>()> make;

  // The integer value of the user default named like the protocol.
  int protocolPort() const;
};

class ProtocolTranslator {
 public:
  // The separator's sender: the bare address ("user@domain") of a From
  // value, or nothing when it does not parse. The application installs the
  // address parser; without one a plain reading of the value serves.
  using SenderParser = std::function<std::optional<std::string>(std::string_view fromValue)>;

  ProtocolTranslator();
  virtual ~ProtocolTranslator();
  ProtocolTranslator(const ProtocolTranslator&) = delete;
  ProtocolTranslator& operator=(const ProtocolTranslator&) = delete;

  // --- Class level ---------------------------------------------------
  // Registers a class and its port default; a second class for the same
  // protocol replaces the first. The built-in translators are registered
  // by RetrievalBuiltins at start-up.
  static void registerTranslatorClass(TranslatorClass translatorClass);
  static std::vector<TranslatorClass> translators();
  static std::optional<TranslatorClass> translatorClassForProtocol(std::string_view protocol);
  // A new translator for the host, set up from it: its port becomes the
  // host's "Port" setting, else the class's TLS port for "Security" "tls",
  // else protocolPort; the destination is the "MailDirectory" default;
  // deletion and read-message retrieval follow the host's switches. Raises
  // NSInternalInconsistencyException "No ProtocolTranslator found for
  // protocol: %@" for a protocol no class speaks.
  static std::shared_ptr<ProtocolTranslator> translatorForHost(const std::shared_ptr<HostObject>& host);
  static void setSenderParser(SenderParser parser);
  // The shared progress gauge (tq::TQGauge), driven on a scale of 0 to 1000.
  static void setGaugeValue(uint32_t value);
  static uint32_t gaugeValue();
  static void setGaugeMaximum(uint32_t value);
  static uint32_t gaugeMaximum();
  static void advanceGauge(uint32_t by);

  // The protocol of this translator's class.
  virtual std::string protocol() const { return {}; }

  // --- The operations of a concrete translator --------------------------
  // The base answers 0, false or nothing.
  virtual std::shared_ptr<Header> mailHeaderAtIndex(int number);
  virtual std::optional<std::vector<std::shared_ptr<Header>>> retrieveHeadersFrom(
      const std::shared_ptr<HostObject>& host);
  virtual bool deleteMessageAtIndex(int number);
  // The message was written to the temporary mail file.
  virtual bool retrieveMessageAtIndex(int number);
  virtual int numberOfMessages();
  virtual bool logOut();
  virtual bool userLogin();
  virtual bool passwordLogin();

  // --- Hooks ----------------------------------------------------------
  // After the greeting, before userLogin: start TLS the way the host's
  // "Security" setting asks (STARTTLS, STLS) and learn what the server
  // offers. The base refuses "starttls", which it cannot do, and accepts
  // the others. Sets the error on failure; the login then fails.
  virtual bool negotiateSecurity();
  // Before a retrieval loop: the numbers about to be asked for, in order
  // (a translator may pipeline its commands).
  virtual void willRetrieveMessages(const std::vector<int>& numbers);
  // Replies to commands already sent are on their way: the buffered bytes
  // must not be flushed between messages.
  virtual bool hasPendingReplies() const { return false; }
  // The identity the seen-message record keeps for a message this session
  // just retrieved: its name in the session (UIDL, UIDVALIDITY and UID,
  // arrival time and size) by default; empty for none.
  virtual std::string identityOfRetrievedMessage(int number);
  // Whether the identities are known only once a message was retrieved
  // (POP2: its size and digest); such a fetch reads every message, keeps
  // what the record does not hold and ends its session after the last
  // part, so that deleting is a session of its own.
  virtual bool namesMessagesWhenRetrieved() const { return false; }
  // The number, in this session, of the message the last retrieval or
  // listing called `number`: the number itself when the server does not
  // name its messages, 0 when the message is gone, -1 when it cannot be
  // told (the server gave no names this time, or the number is unknown).
  int currentNumberForNumber(int number) const;

  // --- Settings -------------------------------------------------------
  void setContextHost(const std::shared_ptr<HostObject>& host) { _contextHost = host; }
  const std::shared_ptr<HostObject>& contextHost() const { return _contextHost; }
  const std::string& error() const { return _errorMessage; }
  void setError(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // A server's text used as the error as it stands.
  void setErrorText(std::string text) { _errorMessage = std::move(text); }

  const std::string& mailDestination() const { return _mailDestination; }
  // A directory (the destination becomes the directory joined with
  // "SpoolUsername"), or a text beginning with "|", kept as it is.
  void setMailDestination(const std::string& destination);
  // The destination becomes exactly this file.
  void setSpoolFile(const std::string& path);
  // A destination that is only a cache read back at once (a mail source's
  // part on its way to a mailbox, which is fsynced there): neither it nor
  // the temporary file need to reach the disk. Off by default.
  void setDestinationIsScratch(bool on) { _scratchDestination = on; }
  bool deleteMessages() const { return _deleteMessages; }
  void setDeleteMessages(bool on) { _deleteMessages = on; }
  bool retrieveReadMessages() const { return _retrieveReadMessages; }
  void setRetrieveReadMessages(bool on) { _retrieveReadMessages = on; }

  tq::TQPortHandler& portHandler() { return _portHandler; }
  const std::string& connectResponse() const { return _connectResponse; }
  const std::string& tempMailFile() const { return _tempMailFile; }
  // The recovery save file the last transaction wrote; empty when none.
  const std::string& lastSaveFile() const { return _lastSaveFile; }

  // --- Transactions ---------------------------------------------------
  bool login(const std::shared_ptr<HostObject>& host);
  // Answers how many messages reached the destination and, when asked,
  // their numbers; 0 and none when the destination could not be written.
  int retrieveMailFromRetrievedIndices(const std::shared_ptr<HostObject>& host, std::vector<int>* retrievedIndices);
  int retrieveMailFrom(const std::shared_ptr<HostObject>& host) {
    return retrieveMailFromRetrievedIndices(host, nullptr);
  }
  // The given numbers, in the order given, read messages too. Raises
  // NSRangeException "Index (%d) beyond number of messages (%d)".
  int retrieveMailFromHost(const std::vector<int>& numbers, const std::shared_ptr<HostObject>& host);
  void deleteMailFrom(const std::shared_ptr<HostObject>& host);
  // Deletes the given numbers (when deletion is on); the number that failed
  // is handed out, none when the login failed.
  void deleteMailFromHostFailedIndex(const std::vector<int>& numbers, const std::shared_ptr<HostObject>& host,
                                     std::optional<int>* failedIndex);
  void deleteMailFromHost(const std::vector<int>& numbers, const std::shared_ptr<HostObject>& host) {
    deleteMailFromHostFailedIndex(numbers, host, nullptr);
  }
  // Discards lines buffered in the connection.
  void flush() { _portHandler.flush(); }

  // --- A fetch in parts -------------------------------------------------
  // What a mail source runs: one session that retrieves, part by part, the
  // messages whose identity the seen-message record does not hold (every
  // message when the server names none: a POP3 server without UIDL), each
  // part appended to the destination when it is complete. The caller
  // stores a part before it asks for the next one, and may delete in the
  // same session afterwards (deleteMailFromHost... reuses it). A part ends
  // after kPartMessages messages or once it holds kPartBytes.
  static constexpr size_t kPartMessages = 256;
  static constexpr uint64_t kPartBytes = 16ull << 20;
  // Logs in, counts, names the messages and chooses what to retrieve; the
  // session's numbering becomes the one callers use. False (error set)
  // when the account could not be read.
  bool beginFetch(const std::shared_ptr<HostObject>& host, const SeenMessageRecord* record);
  // The next part: how many messages reached the destination, with their
  // numbers and identities (empty for a message the server does not name).
  // 0 when nothing more came; error() then says why, when something failed.
  int fetchNextPart(std::vector<int>* numbers, std::vector<std::string>* identities);
  bool hasMoreToFetch() const { return _fetching && _fetchNext < _fetchQueue.size(); }
  // Messages of this session that the record holds (stored by an earlier
  // fetch) and that are still on the server.
  const std::vector<int>& recordedNumbers() const { return _recordedNumbers; }
  // The identity of every message on the server, when this session could
  // tell them all (not for an empty mailbox, which a failed count looks
  // like); what the record keeps of its account, the rest is gone.
  std::optional<std::vector<std::string>> listedIdentities() const;
  // The identity of a message in the numbering callers use (as the last
  // fetch or listing named it); empty when it has none.
  std::string identityForNumber(int number) const;
  // Logs out when the session is still open, and lets the temporary mail
  // file go.
  void endFetch();
  // Removes the temporary mail file when its lock is ours, and lets the
  // lock go.
  void discardTempFile();

  // --- Writing the temporary mail file --------------------------------
  // The separator first ("From " and mailFromWithHeader), then the
  // header's lines as they are; a header line beginning with "From " is
  // escaped. A null header writes a separator for an unknown sender.
  void writeHeader(const std::shared_ptr<Header>& header);
  // Gives the header its separator value when it has none.
  void correctHeader(Header& header);
  // The separator value, "SENDER DATE\n": the header's own when it has
  // one, else the From field's bare address (else "Mirabox") and its
  // Date (else now) in the C library's fixed local-time form.
  std::string mailFromWithHeader(const Header* header);
  static std::string mailFromWithFields(const std::string& from, const std::string& date);
  // A final "\r\n" becomes "\n".
  void writeLine(std::string_view line);
  void writeLineWithFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // A line longer than one byte that ends in CR LF is written with a line
  // feed instead; anything else unchanged.
  void writeCString(std::string_view line);
  // The temporary mail file's writer, for translators that convert lines
  // straight into its buffer.
  SpoolFileWriter& tempFileWriter() { return _tempWriter; }

  // --- Steps of the transactions ----------------------------------------
  bool openTempFile();
  // Writes out and closes the file, and releases its lock.
  void closeTempFile();
  bool writeMessagesToMailDestination();
  bool attemptToSaveMessages();
  void notifyOfSeriousMailWritingFailure();

 protected:
  // The password for the context host, or nothing with the error set. The
  // first answer is kept in memory (never on disk) for the translator's
  // life, so an account is asked once per run; a refused login forgets it.
  std::optional<std::string> loginPassword();
  void forgetLoginPassword();
  // During a fetch in parts a message's own header tells whether the
  // server marks it read, so a translator need not ask for every header
  // before it retrieves (POP3 reads the Status of the message it got).
  bool judgesReadOnRetrieval() const { return _judgeReadOnRetrieval; }
  // Concrete translators tell the names of this session's messages
  // (index = number - 1) once they know them.
  void setSessionIdentifiers(std::vector<std::string> identifiers);
  const std::vector<std::string>& sessionIdentifiers() const { return _sessionIdentifiers; }
  // This session's numbering becomes the one callers' numbers refer to
  // (after a retrieval, or a header listing).
  void rememberReferenceNumbering() { _referenceIdentifiers = _sessionIdentifiers; }
  // logError / logCritical of the alert service with "HOST: TEXT".
  void reportError(const std::string& text);
  void reportCritical(const std::string& text);
  // The host name for messages.
  std::string hostName() const;
  // The connection's error with what the user can do about it: the host's
  // setting (the "hosts add" option) to check, and for a refused
  // certificate its SHA-256 fingerprint and how to trust or pin it.
  std::string connectionFailureText();

 private:
  enum class Selection { All, Given };
  int runRetrieval(const std::shared_ptr<HostObject>& host, Selection selection, const std::vector<int>& given,
                   std::vector<int>* retrievedIndices);
  // Retrieves the messages numbered into the temporary mail file, one at a
  // time, until a stop request or a failure that ends the session; the
  // numbers of those kept whole.
  std::vector<int> retrieveEach(const std::vector<int>& numbers, uint32_t gaugeStep);
  void endSession();
  // Writes out and closes the file; the lock stays.
  void finishTempFile();
  void refusePipedDestination(const char* operation) const;
  bool askAboutLock(tq::TQLockFile& lock, const std::string& error, const std::string& message);
  bool appendTempFileToDestination(std::string* why);

  tq::TQPortHandler _portHandler;
  std::string _connectResponse;
  std::string _errorMessage;
  std::string _mailDestination;
  std::string _tempMailFile;
  std::string _lastSaveFile;
  std::shared_ptr<HostObject> _contextHost;
  std::optional<std::string> _loginPassword;
  bool _deleteMessages = false;
  bool _retrieveReadMessages = false;
  bool _delivered = false;  // the last writeMessagesToMailDestination reached the destination
  bool _scratchDestination = false;
  SpoolFileWriter _tempWriter;
  std::unique_ptr<tq::TQLockFile> _tempFileLock;
  std::unique_ptr<tq::TQLockFile> _mailFileLock;
  // Message names of this session, and of the numbering callers use.
  std::vector<std::string> _sessionIdentifiers;
  std::vector<std::string> _referenceIdentifiers;
  // The fetch in parts: the numbers to retrieve and how far it got, the
  // record it skips by, the recorded messages found on the server, and the
  // identities read from retrieved messages (namesMessagesWhenRetrieved).
  bool _fetching = false;
  bool _judgeReadOnRetrieval = false;
  bool _fetchWhole = false;  // every message of the session was looked at
  std::vector<int> _fetchQueue;
  size_t _fetchNext = 0;
  int _fetchCount = 0;
  uint32_t _fetchStep = 0;
  const SeenMessageRecord* _fetchRecord = nullptr;
  std::vector<int> _recordedNumbers;
  std::vector<std::string> _retrievedIdentities;
};

}  // namespace mirabox
