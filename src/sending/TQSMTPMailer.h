// Delivers one finished message to the outgoing mail server over SMTP. One
// mailer is made per delivery: give it the server, hand it the message, and
// read error() when it answers false. The envelope recipients come from To,
// Cc and Bcc, expanded through the address book; the header goes out with
// one X-Mailer field and without Bcc; the text with CR LF line ends, ">From "
// escaping (FromLineEscaping) and dot-stuffing.
//
// The dialogue: the greeting, EHLO with our host name or address literal
// (HELO only when EHLO is refused), STARTTLS when the security setting asks
// for it (never falling back to plain text), AUTH PLAIN or LOGIN with the
// password from the credential store (only over TLS or to loopback), MAIL
// FROM:<...>, one RCPT TO:<...> per address, DATA, QUIT. Every reply is read
// whole (multi-line replies included, up to SMTPReplyReader's bounds, past
// which the connection is given up); any 4xx or 5xx answer fails the
// delivery with the start of the server's text, and the message is kept by
// the caller.
//
// Settings (user defaults): "SMTPPort" (25), "SMTPSecurity" ("starttls":
// required unless the server is on loopback; "tls": implicit TLS, the usual
// port 465; "none"), "SMTPUser" (empty: no AUTH; its password from
// "SMTPPasswordCommand" when set, else the credential store, else asked at
// the terminal), "SMTPCAFile", "SMTPCertificateFingerprint",
// "SMTPAllowPlaintextAuth" (NO), and "ExpandAliases" for the header's
// recipient fields.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "message/Header.h"
#include "message/Message.h"
#include "net/TQPortHandler.h"
#include "sending/SMTPReplyReader.h"
#include "sending/TQAddress.h"

namespace mirabox {

class TQSMTPMailer {
 public:
  TQSMTPMailer();
  ~TQSMTPMailer();

  static int SMTPPort();
  static void setSMTPPort(int port);
  static std::string currentUserEmailAddress();
  // Each address of an address list once, in the order of the text.
  static std::vector<std::string> recipientsWithString(const std::string& text);

  void setMailhost(const std::string& host);
  const std::string& mailhost() const { return _mailhost; }
  const std::string& error() const { return _error; }
  void setError(std::string text) { _error = std::move(text); }
  // The envelope sender (MAIL FROM) of sendMessage, when it is not to be
  // the address of the message's From ("" for that, the default).
  void setEnvelopeSender(const std::string& address) { _envelopeSender = address; }

  // The full delivery; the message itself is not changed.
  bool sendMessage(const Message& message);
  // The header as it went out in the last sendMessage (X-Mailer added,
  // aliases expanded when "ExpandAliases" is on, Bcc kept): what an archive
  // copy should show.
  const std::shared_ptr<Header>& sentHeader() const { return _sentHeader; }

  // A plain text with a minimal header (crash reports).
  bool sendMailToFromSubjectMessage(const std::string& to, const std::string& from, const std::string& subject,
                                    const std::string& text);

  // The transport steps; each sets error() on failure.
  bool connect();
  bool sendFrom(const std::string& address);
  bool sendTo(const std::string& address);
  bool sendBody(const std::string& text);
  bool disconnect();

  // LF becomes CR LF (an existing CR LF stays one), a "." at a line start
  // becomes "..".
  static std::string createRFCBodyWithString(std::string_view text);
  // The X-Mailer field's value.
  static std::string mailerName();

  tq::TQPortHandler& connection() { return *_connection; }

 private:
  SMTPReply readReply();
  bool command(const std::string& line, bool secret, SMTPReply* reply);
  bool expect(const SMTPReply& reply, int firstDigit);
  bool failWithReply(const SMTPReply& reply);
  bool failWithConnection();
  bool greet();
  bool authenticate();
  // The envelope addresses of the header: To, Cc and Bcc expanded, each once.
  bool collectRecipients(Header& header, std::vector<std::string>& recipients);

  std::unique_ptr<tq::TQPortHandler> _connection;
  std::string _mailhost;
  std::string _error;
  std::vector<std::string> _capabilities;  // EHLO lines without the code
  std::shared_ptr<Header> _sentHeader;
  std::string _envelopeSender;
  SMTPReplyReader _replyReader;
};

}  // namespace mirabox
