/*
 * Runs the client side of an SMTP delivery over a single connection. sendMessage and
 * sendMailToFromSubjectMessage drive the same steps in order: connect, sendFrom, sendTo, sendBody,
 * disconnect. Commands go out through command(), which sends one line and then reads one whole
 * reply, so replies stay matched to commands. A step that fails returns false and leaves its text
 * in _error; as disconnect can write _error too, callers save the first reason and put it back
 * afterwards. greet fills _capabilities, which connect reads for STARTTLS and authenticate for the
 * login methods.
 */
#include "sending/TQSMTPMailer.h"

#include <string.h>

#include <algorithm>
#include <cctype>
#include <functional>

#include "foundation/ProcessInfo.h"
#include "foundation/TQDefaultsHandler.h"
#include "foundation/TQException.h"
#include "foundation/TQString.h"
#include "foundation/TQUserDefaults.h"
#include "foundation/Version.h"
#include "message/Base64.h"
#include "message/FromLineEscaping.h"
#include "net/CredentialStore.h"
#include "net/PasswordCommand.h"
#include "net/TerminalPasswordPrompt.h"
#include "sending/TQAddressBook.h"

namespace mirabox {

namespace {

void registerDefaults() {
  // Both the constructor and SMTPPort come through here, because the static SMTPPort can run
  // before any mailer exists; the flag makes later calls return at once.
  static bool done = false;
  if (done) return;
  done = true;
  tq::TQUserDefaults::standardUserDefaults().registerDefaults({
      {"SMTPPort", tq::PlistValue("25")},
      {"SMTPSecurity", tq::PlistValue("starttls")},
      {"SMTPAllowPlaintextAuth", tq::PlistValue("NO")},
  });
}

// An unset key reads as "", so callers need only test for empty.
std::string setting(const char* key) {
  return tq::TQUserDefaults::standardUserDefaults().stringForKey(key).value_or("");
}

// Envelope addresses go inside angle brackets on a command line of their
// own: a CR, LF or NUL (or a bracket) would end or change the command.
bool isSafeEnvelopeAddress(const std::string& a) {
  // The length 5 is needed: built without it, the string would end at its own NUL, and a NUL in
  // the address would go unnoticed.
  return a.find_first_of(std::string("\r\n<>\0", 5)) == std::string::npos;
}

}  // namespace

TQSMTPMailer::TQSMTPMailer() : _connection(std::make_unique<tq::TQPortHandler>()) {
  registerDefaults();
  // The port is read once, here; a later setSMTPPort does not change the port of a mailer already
  // made.
  _connection->setPort(SMTPPort());
  _connection->setMaximumLineLength(SMTPReplyReader::kMaximumLineLength);
}

TQSMTPMailer::~TQSMTPMailer() = default;

int TQSMTPMailer::SMTPPort() {
  registerDefaults();
  return static_cast<int>(tq::TQUserDefaults::standardUserDefaults().integerForKey("SMTPPort"));
}

void TQSMTPMailer::setSMTPPort(int port) {
  auto& d = tq::TQUserDefaults::standardUserDefaults();
  // Stored as decimal text, the same form as the registered default "25"; SMTPPort converts it on
  // reading.
  d.setObject(tq::PlistValue(tq::stringWithFormat("%d", port)), "SMTPPort");
  d.synchronize();
}

std::string TQSMTPMailer::currentUserEmailAddress() {
  return tq::stringWithFormat("%s@%s", tq::ProcessInfo::loginName().c_str(), tq::ProcessInfo::hostName().c_str());
}

std::vector<std::string> TQSMTPMailer::recipientsWithString(const std::string& text) {
  std::vector<std::string> out;
  for (const auto& a : TQAddress::addressesWithString(text)) {
    std::string simple = a.simpleDescription();
    // Duplicates are judged on the simple form, the text that sendTo puts into RCPT TO. The first
    // occurrence keeps its place.
    if (std::find(out.begin(), out.end(), simple) == out.end()) out.push_back(simple);
  }
  return out;
}

void TQSMTPMailer::setMailhost(const std::string& host) {
  // The name is kept here as well as in the connection, because it starts the error texts and is
  // the key for the password lookup.
  _mailhost = host;
  _connection->setHost(host);
}

std::string TQSMTPMailer::mailerName() {
  return tq::stringWithFormat("Mirabox %s (%s; %s)", tq::kApplicationVersion,
                              tq::ProcessInfo::operatingSystemName().c_str(), tq::ProcessInfo::architecture().c_str());
}

// Feeds lines to the reply reader until it has a whole reply. When the connection ends or the
// reply is malformed, the result is an empty reply with code 0, which command() and failWithReply
// take as "look at the connection's error".
SMTPReply TQSMTPMailer::readReply() {
  _replyReader.begin();
  for (;;) {
    auto line = _connection->nextLine();
    if (!line) return SMTPReply{};
    switch (_replyReader.addLine(*line)) {
      case SMTPReplyReader::State::More:
        break;
      case SMTPReplyReader::State::Done:
        return _replyReader.reply();
      case SMTPReplyReader::State::Failed:
        // Whatever follows cannot be matched to a command any more.
        _connection->failWithProtocolError(_replyReader.error());
        return SMTPReply{};
    }
  }
}

bool TQSMTPMailer::failWithConnection() {
  // Returns false every time, so that a caller can fail and report in a single return statement.
  _error = tq::stringWithFormat("%s: %s", _mailhost.c_str(), _connection->error().c_str());
  return false;
}

bool TQSMTPMailer::failWithReply(const SMTPReply& reply) {
  // Code 0 means that no reply arrived, so there is no server text to show and the reason lies
  // with the connection.
  if (reply.code == 0) return failWithConnection();
  _error = tq::stringWithFormat("%s: %s", _mailhost.c_str(), SMTPReplyReader::shownText(reply.text).c_str());
  return false;
}

bool TQSMTPMailer::expect(const SMTPReply& reply, int firstDigit) {
  // Compares only the class of the answer: 250 / 100 is 2 and 354 / 100 is 3. The code 0 of a
  // missing reply matches neither and so fails.
  if (reply.code / 100 == firstDigit) return true;
  return failWithReply(reply);
}

// True means only that a complete reply came back, even a 4xx or 5xx one; the caller must judge it
// with expect(). With secret set, the line goes through sendSecretString, as it carries the
// password.
bool TQSMTPMailer::command(const std::string& line, bool secret, SMTPReply* reply) {
  bool sent = secret ? _connection->sendSecretString(line + "\r\n") : _connection->sendString(line + "\r\n");
  if (!sent) return failWithConnection();
  *reply = readReply();
  if (reply->code == 0) return failWithConnection();
  return true;
}

bool TQSMTPMailer::greet() {
  std::string name = tq::ProcessInfo::hostName();
  // A name without a dot is no domain a server can check: say where we
  // connect from instead.
  if (name.find('.') == std::string::npos || tq::equalsIgnoringCase(name, "localhost")) {
    std::string literal = _connection->localAddressLiteral();
    if (!literal.empty()) name = literal;
  }
  SMTPReply reply;
  if (!command("EHLO " + name, false, &reply)) return false;
  // Cleared before each greeting, so that what was offered before STARTTLS does not outlive it.
  // After a HELO the list stays empty, and authenticate then finds no method.
  _capabilities.clear();
  if (reply.code / 100 == 2) {
    for (const auto& line : tq::split(reply.text, '\n')) {
      // Drops the code and its separator: "250-starttls" becomes "STARTTLS". Upper case lets
      // connect and authenticate compare names directly.
      if (line.size() > 4) _capabilities.push_back(tq::uppercase(tq::trimmed(line.substr(4))));
    }
    return true;
  }
  // Only a 5xx says that EHLO itself is refused and HELO is worth trying; any other answer, such
  // as a 421, ends the attempt.
  if (reply.code / 100 != 5) return failWithReply(reply);
  if (!command("HELO " + name, false, &reply)) return false;
  return expect(reply, 2);
}

// Opens the connection and brings it to the point where MAIL FROM may be sent: greeting, EHLO,
// encryption, login. The settings are read afresh on each call. On failure it closes what it
// opened, so sendMessage can return at once.
bool TQSMTPMailer::connect() {
  _error.clear();
  std::string security = tq::lowercase(setting("SMTPSecurity"));
  tq::TQTLSOptions tls;
  tls.caFile = setting("SMTPCAFile");
  tls.pinnedFingerprint = setting("SMTPCertificateFingerprint");
  _connection->setTLSOptions(tls);
  _connection->setUsesImplicitTLS(security == "tls");
  if (!_connection->openPort()) {
    // openPort can fail without giving a text; this supplies one so that the error shown is not
    // just the host name.
    if (_connection->error().empty()) _connection->setError("no mail host is set");
    return failWithConnection();
  }
  // The server speaks first in SMTP; its greeting has to be read before EHLO, or every later reply
  // would be matched to the wrong command.
  if (!expect(readReply(), 2)) {
    _connection->closePort();
    return false;
  }
  if (!greet()) {
    _connection->closePort();
    return false;
  }
  bool offersTLS = std::find(_capabilities.begin(), _capabilities.end(), "STARTTLS") != _capabilities.end();
  if (security == "starttls" && !_connection->isEncrypted()) {
    if (!offersTLS) {
      // A loopback server without STARTTLS is accepted, as the mail does not leave the machine;
      // for any other host the delivery stops here.
      if (!_connection->isLoopback()) {
        _error = tq::stringWithFormat(
            "%s: the server does not offer STARTTLS, and the mail would go unencrypted (set SMTPSecurity to \"none\" "
            "to allow that for this server)",
            _mailhost.c_str());
        disconnect();
        return false;
      }
    } else {
      SMTPReply reply;
      if (!command("STARTTLS", false, &reply) || !expect(reply, 2) || !_connection->startTLS()) {
        // A failed command or a refusal has already set _error; a failed TLS handshake has not, so
        // its reason is fetched from the connection.
        if (_error.empty()) failWithConnection();
        std::string why = _error;
        _connection->closePort();  // never go on in plain text
        _error = why;
        return false;
      }
      // The session starts over once it is encrypted: a second EHLO is needed, and servers often
      // offer AUTH only in this second answer.
      if (!greet()) {
        _connection->closePort();
        return false;
      }
    }
  }
  // The login comes after the encryption step, so that the password goes over the encrypted
  // connection where there is one.
  if (!setting("SMTPUser").empty() && !authenticate()) {
    std::string why = _error;
    disconnect();
    _error = why;
    return false;
  }
  return true;
}

bool TQSMTPMailer::authenticate() {
  std::string user = setting("SMTPUser");
  // Asked before the password is looked up, so that no command runs and no prompt appears for a
  // login that would be refused anyway.
  if (!_connection->plaintextLoginAllowed(
          tq::TQUserDefaults::standardUserDefaults().boolForKey("SMTPAllowPlaintextAuth")))
    return failWithConnection();
  // The password as an account's is found: "SMTPPasswordCommand" when set,
  // else the credential store, else a prompt at the terminal.
  std::optional<std::string> password;
  if (std::string passwordCommand = setting("SMTPPasswordCommand"); !passwordCommand.empty()) {
    std::string why;
    password = tq::PasswordCommand::run(passwordCommand, &why);
    // A configured command that fails ends the login; the store and the prompt are not tried in
    // its place.
    if (!password) {
      _error = tq::stringWithFormat("%s: the SMTPPasswordCommand failed: %s", _mailhost.c_str(), why.c_str());
      return false;
    }
  } else {
    std::string storeError, promptError;
    // The host is looked up in lower case, the same form that the message below gives for storing
    // the password.
    password = tq::CredentialStore::defaultStore()->passwordForHost(tq::lowercase(_mailhost), user, &storeError);
    if (!password)
      password = tq::TerminalPasswordPrompt::ask(
          tq::stringWithFormat("SMTP password for %s@%s: ", user.c_str(), _mailhost.c_str()), &promptError);
    if (!password) {
      _error = tq::stringWithFormat(
          "%s: no password for %s is stored%s%s (store one with \"mirabox-cli hosts password %s %s\" or set "
          "SMTPPasswordCommand)",
          _mailhost.c_str(), user.c_str(), storeError.empty() ? "" : ": ", storeError.c_str(),
          tq::lowercase(_mailhost).c_str(), user.c_str());
      return false;
    }
  }
  // Overwrites the password's buffer on every return below, whichever branch is taken.
  // explicit_bzero is used because an ordinary memset of memory about to be freed may be optimized
  // away.
  struct Wipe {
    std::string& s;
    ~Wipe() { explicit_bzero(s.data(), s.size()); }
  } wipe{*password};
  bool plain = false, login = false;
  for (const auto& c : _capabilities) {
    // Some servers write "AUTH=PLAIN" instead of "AUTH PLAIN". Both prefixes are five characters
    // long, so substr(5) leaves the list of methods in either case.
    if (!tq::hasPrefix(c, "AUTH ") && !tq::hasPrefix(c, "AUTH=")) continue;
    for (const auto& m : tq::split(c.substr(5), ' ')) {
      if (m == "PLAIN") plain = true;
      if (m == "LOGIN") login = true;
    }
  }
  SMTPReply reply;
  if (plain) {
    // PLAIN sends NUL, user, NUL, password in one token, with nothing before the first NUL. For
    // "ann" and "pw" that is 7 bytes before encoding. std::string(1, '\0') is needed because the
    // literal "\0" would convert to an empty string.
    std::string token = encodedBase64Value(std::string(1, '\0') + user + std::string(1, '\0') + *password);
    // A line feed left by the encoder would end the command in the middle of the token.
    token.erase(std::remove(token.begin(), token.end(), '\n'), token.end());
    if (!command("AUTH PLAIN " + token, true, &reply)) return false;
    return expect(reply, 2);
  }
  if (login) {
    auto b64 = [](const std::string& s) {
      std::string t = encodedBase64Value(s);
      t.erase(std::remove(t.begin(), t.end(), '\n'), t.end());
      return t;
    };
    // LOGIN takes three exchanges: the server answers 3xx to the command and to the user name, and
    // 2xx only after the password.
    if (!command("AUTH LOGIN", false, &reply) || !expect(reply, 3)) return false;
    if (!command(b64(user), false, &reply) || !expect(reply, 3)) return false;
    if (!command(b64(*password), true, &reply)) return false;
    return expect(reply, 2);
  }
  _error = tq::stringWithFormat("%s: the server offers neither AUTH PLAIN nor AUTH LOGIN", _mailhost.c_str());
  return false;
}

bool TQSMTPMailer::sendFrom(const std::string& address) {
  if (!isSafeEnvelopeAddress(address)) {
    _error = tq::stringWithFormat("%s: the sender address contains a line end or an angle bracket", _mailhost.c_str());
    return false;
  }
  SMTPReply reply;
  if (!command("MAIL FROM:<" + address + ">", false, &reply)) return false;
  return expect(reply, 2);
}

bool TQSMTPMailer::sendTo(const std::string& address) {
  if (!isSafeEnvelopeAddress(address)) {
    _error = tq::stringWithFormat("%s: a recipient address contains a line end or an angle bracket", _mailhost.c_str());
    return false;
  }
  SMTPReply reply;
  if (!command("RCPT TO:<" + address + ">", false, &reply)) return false;
  return expect(reply, 2);
}

// The text must already have CR LF line ends and doubled leading dots, as createRFCBodyWithString
// makes them; otherwise a line holding only "." would end the message early.
bool TQSMTPMailer::sendBody(const std::string& text) {
  SMTPReply reply;
  if (!command("DATA", false, &reply) || !expect(reply, 3)) return false;
  if (!_connection->sendData(text)) return failWithConnection();
  bool endsWithLine = !text.empty() && text.back() == '\n';
  // The closing dot must stand on a line of its own. "Hi\r\n" needs only ".\r\n", while "Hi" first
  // needs its line ended, and so does an empty text.
  if (!_connection->sendString(endsWithLine ? ".\r\n" : "\r\n.\r\n")) return failWithConnection();
  reply = readReply();
  return expect(reply, 2);
}

bool TQSMTPMailer::disconnect() {
  // With no open session this does nothing and succeeds, so failure paths may call it without
  // knowing how far the delivery got.
  if (!_connection->isLoggedIn()) return true;
  bool sent = _connection->sendString("QUIT\r\n");
  if (sent) readReply();  // the farewell, so that the server closes cleanly
  std::string why = _connection->error();
  _connection->closePort();
  if (!sent) {
    _error = tq::stringWithFormat("%s: %s", _mailhost.c_str(), why.c_str());
    return false;
  }
  return true;
}

// Builds the body in one pass. For ".a\nb\r\n" the first dot is doubled, the bare LF gains a CR,
// and the second LF finds the CR already copied, which gives "..a\r\nb\r\n".
std::string TQSMTPMailer::createRFCBodyWithString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32 + 8);
  bool lineStart = true;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (lineStart && c == '.') out += '.';
    if (c == '\n') {
      if (out.empty() || out.back() != '\r') out += '\r';
      out += '\n';
      lineStart = true;
      continue;
    }
    out += c;
    lineStart = false;
  }
  return out;
}

bool TQSMTPMailer::collectRecipients(Header& header, std::vector<std::string>& recipients) {
  bool expandInHeader = tq::TQUserDefaults::standardUserDefaults().boolForKey("ExpandAliases");
  const TQAddressBook& book = TQAddressBook::defaultBook();
  // Adds one header field to the envelope. The addresses are always expanded for the envelope, but
  // written back into the header only when "ExpandAliases" is on. A circular alias raises an
  // exception, which sendMessage catches.
  auto add = [&](const std::optional<std::string>& value, const std::function<void(const std::string&)>& store) {
    if (!value) return;
    std::string text(tq::trimmed(*value));
    if (text.empty()) return;
    auto expanded = book.expandedAddressesWithString(text);
    if (!expanded) return;
    std::string joined = tq::join(*expanded, ", ");
    if (expandInHeader) store(joined);
    for (const auto& a : recipientsWithString(joined))
      if (std::find(recipients.begin(), recipients.end(), a) == recipients.end()) recipients.push_back(a);
  };
  add(header.to(), [&](const std::string& v) { header.setTo(v); });
  add(header.cc(), [&](const std::string& v) { header.setCC(v); });
  // Blind copies are held beside the lines; a message read from a file may
  // carry them as a Bcc line instead.
  std::optional<std::string> bcc;
  if (!header.bcc().empty()) bcc = header.bcc();
  if (auto line = header.substringForKey(Header::keyAtIndex(Header::kBcc))) bcc = bcc ? *bcc + ", " + *line : *line;
  add(bcc, [&](const std::string& v) { header.setBCC(v); });
  return true;
}

bool TQSMTPMailer::sendMessage(const Message& message) {
  // Forgets the header of an earlier delivery. The new one is set before connecting, so a header
  // being present does not show that the delivery succeeded.
  _sentHeader.reset();
  try {
    auto header = message.header()->copy();
    header->setBCC(message.header()->bcc());
    // One X-Mailer field of ours, first, however often the message is sent.
    header->removeKey("X-Mailer");
    header->prependOther("X-Mailer: " + mailerName() + "\n");
    // The mailbox separator line is not part of the message on the wire.
    header->removeKey(Header::keyAtIndex(Header::kMailFrom));

    auto fromText = header->from();
    auto from = fromText ? TQAddress::addressWithString(*fromText) : std::nullopt;
    if (!from)
      tq::TQException::raise(tq::kInternalInconsistencyException, "Unable to parse the from address: %s",
                             fromText.value_or("").c_str());
    std::vector<std::string> recipients;
    collectRecipients(*header, recipients);
    if (recipients.empty()) {
      _error = "The message has no recipients.";
      return false;
    }
    std::string sender = from->simpleDescription();
    if (!_envelopeSender.empty()) {
      auto envelope = TQAddress::addressWithString(_envelopeSender);
      if (!envelope) {
        _error = tq::stringWithFormat("The envelope sender cannot be read: %s", _envelopeSender.c_str());
        return false;
      }
      sender = envelope->simpleDescription();
    }
    _sentHeader = header->copy();

    if (!connect()) return false;
    bool ok = sendFrom(sender);
    // The first refused recipient stops the loop. As DATA has not been sent by then, the
    // recipients accepted before it get nothing either.
    for (size_t i = 0; ok && i < recipients.size(); ++i) ok = sendTo(recipients[i]);
    if (ok) {
      auto wire = header->copy();
      wire->removeKey(Header::keyAtIndex(Header::kBcc));  // a Bcc line, should the header hold one
      std::string text = wire->transmissionString();
      auto body = message.body() ? message.body()->dataValue() : std::nullopt;
      text += createRFCBodyWithString(FromLineEscaping::escaped(body.value_or("")));
      ok = sendBody(text);
    }
    if (!ok) {
      std::string why = _error;
      disconnect();
      _error = why;
      return false;
    }
    return disconnect();
  } catch (const tq::TQException& e) {
    // Disconnects first, because that may overwrite _error, and only then stores the reason of the
    // exception.
    disconnect();
    _error = e.reason();
    return false;
  }
}

bool TQSMTPMailer::sendMailToFromSubjectMessage(const std::string& to, const std::string& from,
                                                const std::string& subject, const std::string& text) {
  auto fromAddress = TQAddress::addressWithString(from);
  auto toAddress = TQAddress::addressWithString(to);
  if (!fromAddress || !toAddress) {
    _error = "The sender or the recipient is not a valid address.";
    return false;
  }
  if (!connect() || !sendFrom(fromAddress->simpleDescription()) || !sendTo(toAddress->simpleDescription())) {
    std::string why = _error;
    disconnect();
    _error = why;
    return false;
  }
  std::string clean = subject;
  // A line end in the subject would start a new header line: "Hi\r\nX: 1" becomes "HiX: 1".
  clean.erase(std::remove_if(clean.begin(), clean.end(), [](char c) { return c == '\r' || c == '\n'; }), clean.end());
  std::string message = tq::stringWithFormat("From: %s\r\nTo: %s\r\n", fromAddress->verboseDescription().c_str(),
                                             toAddress->verboseDescription().c_str());
  // The empty line that ends the header has to be there with or without a subject.
  message += clean.empty() ? "\r\n" : "Subject: " + clean + "\r\n\r\n";
  message += createRFCBodyWithString(FromLineEscaping::escaped(text));
  bool sent = sendBody(message);
  std::string why = _error;
  bool closed = disconnect();
  if (!sent) _error = why;
  return sent && closed;
}

}  // namespace mirabox
