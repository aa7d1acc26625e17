// The translator for the Post Office Protocol version 3 (RFC 1939), with
// the APOP login (an MD5 digest of the greeting's time stamp and the
// password), STLS (RFC 2595) as the host's "Security" setting asks, UIDL so
// that the numbers callers use are mapped to the same messages in a later
// session, and pipelined commands (RFC 2449 PIPELINING) where the server's
// CAPA offers them. Retrieved messages are converted by a PopReplyReader
// straight into the temporary mail file of the framework.
//
// Logging in: with APOP chosen for the host, the greeting must carry a
// time stamp; without one, or when APOP is refused, the login fails unless
// "ContinueAfterFailedAPOP" lets USER and PASS follow. USER and PASS go
// only over TLS, to a server on loopback, or to a host whose
// "AllowPlaintextLogin" allows it.
//
// One dialogue at a time; made by translatorForHost and shared like every
// translator.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "retrieval/PopReplyReader.h"
#include "retrieval/ProtocolTranslator.h"

namespace mirabox {

class PopTranslator : public ProtocolTranslator {
 public:
  // Commands sent ahead of their replies when the server pipelines: more
  // than a fetch's part, so that the server goes on sending while a part
  // is being stored (the commands are a few bytes each; the replies wait
  // in the connection's buffers).
  static constexpr size_t kPipelineWindow = 512;
  // The most messages a mailbox that cannot be listed is believed to hold;
  // a listed one holds what its LIST names.
  static constexpr int kMaximumUnlistedMessages = 1000000;

  // "POP3", port 110 (the default "POP3"), implicit TLS on 995.
  static TranslatorClass translatorClass();

  PopTranslator();
  std::string protocol() const override { return "POP3"; }

  std::shared_ptr<Header> mailHeaderAtIndex(int number) override;
  std::optional<std::vector<std::shared_ptr<Header>>> retrieveHeadersFrom(
      const std::shared_ptr<HostObject>& host) override;
  bool deleteMessageAtIndex(int number) override;
  bool retrieveMessageAtIndex(int number) override;
  int numberOfMessages() override;
  bool logOut() override;
  bool userLogin() override;
  bool passwordLogin() override;

  bool negotiateSecurity() override;
  void willRetrieveMessages(const std::vector<int>& numbers) override;
  bool hasPendingReplies() const override { return _pipelineActive && _nextReply < _sent; }

  static bool isAcceptable(std::string_view line) { return PopReplyReader::isAcceptable(line); }
  // --- Browsing the account without fetching ------------------------------
  struct ListedMessage {
    int number = 0;
    std::string identity;               // UIDL; empty when the server names none
    uint64_t size = 0;                  // as LIST gives it
    std::optional<std::string> header;  // TOP n 0's lines (LF ends), when asked for
  };
  // Logs in, names every message with its size (STAT, LIST, UIDL), reads
  // the header (TOP n 0, pipelined where the server offers PIPELINING) of
  // each one wanted answers true for, and logs out. Nothing, with error()
  // set, when the account could not be read.
  std::optional<std::vector<ListedMessage>> listMessages(const std::shared_ptr<HostObject>& host,
                                                         const std::function<bool(const ListedMessage&)>& wanted);
  // Logs in, reads the whole message the server names identity (RETR; dots
  // unstuffed, LF line ends) and logs out; nothing when it is gone.
  std::optional<std::string> messageWithIdentity(const std::shared_ptr<HostObject>& host, const std::string& identity);

  // The greeting's APOP time stamp when the host uses APOP; logs an error
  // record when the greeting has none.
  std::optional<std::string> digestPrefix();
  bool APOPUserLoginWithDigestPrefix(const std::string& timeStamp);
  // A line without its leading ".", in place; and a string without its
  // first character when it begins with "..".
  static std::string& stripDotFromCString(std::string& line);
  static std::string stripDot(const std::string& line);

  bool usingAPOP() const { return _usingAPOP; }
  // What the last CAPA said.
  bool offersPipelining() const { return _pipelining; }
  bool offersUIDL() const { return _uidl; }

  // The process-wide switch: sizes are read from TOP replies.
  static bool sizesFromTop() { return s_sizesFromTop.load(); }
  static void setSizesFromTop(bool on) { s_sizesFromTop = on; }

 private:
  // Sends and reads one status line; false on a connection failure.
  bool command(const std::string& text, std::string_view* reply);
  void setErrorFromReply(std::string_view line);
  bool readCapabilities();
  void loadIdentifiers(int count);
  // LIST after STAT: the size of every message. A listing that does not
  // name exactly the STAT count of messages is a protocol error (the
  // connection is given up); memory follows the lines that arrive.
  bool loadSizes(int count);
  // The rest of a TOP reply after sending; nothing on failure.
  std::shared_ptr<Header> readTopReply(int number);
  // The rest of a RETR reply after sending.
  bool readRetrieveReply(int number);
  // Reads (and drops) the lines of a multi-line reply up to its end.
  bool skipMultiline();
  void topUpPipeline();
  void drainPipeline();
  void resetPipeline();

  PopReplyReader _reader;
  bool _usingAPOP = false;
  std::string _password;
  bool _capabilitiesKnown = false, _pipelining = false, _uidl = false;
  // Pipelined RETR commands: _plan[_nextReply .. _sent) are on their way.
  bool _pipelineActive = false;
  std::vector<int> _plan;
  size_t _sent = 0, _nextReply = 0;
  // Messages the pipelined TOP pass found read (or could not read).
  bool _checkedRead = false;
  std::set<int> _skip;
  // What LIST gave (index = number - 1); empty when the server did not list.
  std::vector<uint64_t> _sizes;

  static std::atomic<bool> s_sizesFromTop;
};

}  // namespace mirabox
