#include "retrieval/Imap4Translator.h"

#include <map>

#include "foundation/Bundle.h"
#include "foundation/TQException.h"
#include "foundation/TQString.h"
#include "message/Header.h"
#include "retrieval/HostObject.h"
#include "retrieval/ImapResponseParser.h"

namespace mirabox {

namespace {

// The next line of text from pos, its line feed included (a last line
// without one as it is).
std::string_view nextLineOf(std::string_view text, size_t& pos) {
  size_t end = text.find('\n', pos);
  end = end == std::string_view::npos ? text.size() : end + 1;
  std::string_view line = text.substr(pos, end - pos);
  pos = end;
  return line;
}

bool isEmptyLine(std::string_view line) { return line == "\r\n" || line == "\n"; }

// A header line as headers keep it: ending in a single LF.
std::string headerLine(std::string_view line) {
  if (tq::hasSuffix(line, "\r\n")) return std::string(line.substr(0, line.size() - 2)) + "\n";
  if (tq::hasSuffix(line, "\n")) return std::string(line);
  return std::string(line) + "\n";
}

std::string localizedWithNumber(const char* english, int number) {
  std::string text = tq::localized(english);
  tq::replaceAll(text, "%d", std::to_string(number));
  return text;
}

}  // namespace

TranslatorClass Imap4Translator::translatorClass() {
  return {"IMAP4", 143, 993, 0, [] { return std::make_shared<Imap4Translator>(); }};
}

Imap4Translator::Imap4Translator() : Imap4Translator(false) {}
Imap4Translator::Imap4Translator(bool imap2) : _imap2(imap2) {}
Imap4Translator::~Imap4Translator() = default;

void Imap4Translator::setMailbox(const std::string& mailbox) {
  if (mailbox.empty())
    tq::TQException::raise(tq::kInvalidArgumentException, "[%s %s]: required argument not supplied: %s",
                           "Imap4Translator", "setMailbox:", "mailbox");
  _mailbox = mailbox;
}

std::string Imap4Translator::currentAction() const { return _session ? _session->currentTag() : std::string(); }

std::string Imap4Translator::sessionError() const {
  if (!_session) return "no session";
  std::string text = _session->error();
  std::string prefix = hostName() + ": ";
  if (tq::hasPrefix(text, prefix)) text.erase(0, prefix.size());
  return text.empty() ? std::string("the connection failed") : text;
}

// --- Logging in ------------------------------------------------------------

bool Imap4Translator::negotiateSecurity() {
  _session = std::make_unique<Imap4Session>(portHandler(), hostName());
  _session->setIMAP2Subset(_imap2);
  _summaries.clear();
  _pendingDeletions.clear();
  _numberOfMessages = 0;
  // The base read the greeting as a line: it must be one of IMAP's.
  auto greeting = ImapResponseParser::parse(connectResponse());
  if (!greeting || greeting->tag != "*" || (greeting->type != "OK" && greeting->type != "PREAUTH")) {
    std::string text(tq::trimmed(connectResponse()));
    for (char& c : text)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    setError("The server refused the connection: %s", text.c_str());
    return false;
  }
  auto security = contextHost()->security();
  if (security == HostObject::Security::TLS && !portHandler().isEncrypted()) {
    setError("The connection to %s is not encrypted.", hostName().c_str());
    return false;
  }
  // An IMAP2 server knows neither CAPABILITY nor STARTTLS.
  if (_imap2) return ProtocolTranslator::negotiateSecurity();
  // The greeting's own list serves, when it had one (a round trip less).
  _session->takeGreeting(*greeting);
  if (!_session->knowsCapabilities() && !_session->capability()) {
    setErrorText(sessionError());
    return false;
  }
  if (security != HostObject::Security::StartTLS) return true;
  if (!_session->hasCapability("STARTTLS")) {
    // Never falls back to plain text.
    setError("The server does not offer STARTTLS.");
    return false;
  }
  if (!_session->startTLS() || !_session->capability()) {
    auto failure = portHandler().failure();
    bool tls = failure == tq::TQPortHandler::Failure::Certificate || failure == tq::TQPortHandler::Failure::TLS;
    setErrorText(tls ? connectionFailureText() : sessionError());
    return false;
  }
  return true;
}

bool Imap4Translator::userLogin() {
  // Nothing is sent yet: LOGIN carries the user name and the password.
  setGaugeValue(25);
  return true;
}

bool Imap4Translator::passwordLogin() {
  auto password = loginPassword();
  if (!password) {
    portHandler().closePort();
    return false;
  }
  bool ok = _session && _session->login(contextHost()->username(), *password, contextHost()->allowsPlaintextLogin());
  std::fill(password->begin(), password->end(), '\0');
  // What the server offers once logged in (UIDPLUS above all), when its
  // reply to LOGIN did not say.
  if (ok && !_imap2 && !_session->hasCapability("IMAP4rev1")) ok = _session->capability();
  if (!ok) {
    setErrorText(sessionError());
    portHandler().closePort();
    return false;
  }
  setGaugeValue(50);
  return true;
}

// --- Selecting and naming --------------------------------------------------

void Imap4Translator::loadIdentifiers(uint32_t count, uint32_t uidValidity) {
  _summaries.clear();
  setSessionIdentifiers({});
  if (count == 0) return;
  auto summaries = _imap2 ? _session->fetchSummaries(count) : _session->fetchUIDs();
  if (!summaries || summaries->size() != count) {
    if (!summaries) {
      reportError(sessionError());
    } else if (summaries->size() < count) {
      // A count the listing does not bear out is not believed: nothing is
      // asked for messages that may not exist.
      std::string text = tq::stringWithFormat("The server counts %u messages but lists %zu.", count, summaries->size());
      portHandler().failWithProtocolError(text);
      reportError(text);
    }
    return;
  }
  std::vector<std::string> names;
  std::map<std::string, int> seen;
  for (size_t i = 0; i < summaries->size(); ++i) {
    const auto& m = (*summaries)[i];
    if (m.sequence != i + 1) return;  // a listing that skips a message cannot name them
    std::string name;
    if (_imap2) {
      // Without UIDs the arrival time and size tell messages apart; twins
      // are told apart by their order.
      name = m.internalDate + "/" + std::to_string(m.size);
      int twin = seen[name]++;
      if (twin > 0) name += "#" + std::to_string(twin);
    } else {
      // A UID names the same message only while UIDVALIDITY stays.
      if (m.uid == 0) return;
      name = std::to_string(uidValidity) + "." + std::to_string(m.uid);
    }
    names.push_back(std::move(name));
  }
  _summaries = std::move(*summaries);
  setSessionIdentifiers(std::move(names));
}

int Imap4Translator::numberOfMessages() {
  _numberOfMessages = 0;
  if (!_session) return 0;
  uint32_t validity = 0;
  auto count = _session->select(_imap2 ? std::string("INBOX") : _mailbox, &validity);
  if (!count) {
    if (!portHandler().isLoggedIn()) {
      reportError(sessionError());
    } else if (_imap2) {
      reportError(tq::localized("Unable to select the inbox."));
    } else {
      std::string text = tq::localized("Unable to select mailbox %@");
      tq::replaceAll(text, "%@", _mailbox);
      reportError(text);
    }
    return 0;
  }
  _numberOfMessages = *count;
  loadIdentifiers(*count, validity);
  if (!portHandler().isLoggedIn()) {
    _numberOfMessages = 0;
    return 0;
  }
  return static_cast<int>(*count);
}

std::optional<bool> Imap4Translator::isSeen(int number) const {
  if (number < 1 || static_cast<size_t>(number) > _summaries.size()) return std::nullopt;
  return _summaries[static_cast<size_t>(number) - 1].isSeen();
}

// --- Headers ---------------------------------------------------------------

std::shared_ptr<Header> Imap4Translator::headerFromText(std::string_view bytes) {
  auto header = Header::header();
  size_t pos = 0;
  while (pos < bytes.size()) {
    std::string_view line = nextLineOf(bytes, pos);
    if (isEmptyLine(line)) break;
    header->addOther(headerLine(line));
  }
  return header;
}

std::shared_ptr<Header> Imap4Translator::mailHeaderAtIndex(int number) {
  if (!_session || number < 1) return nullptr;
  auto fetched = _session->fetchHeader(static_cast<uint32_t>(number));
  if (!fetched) {
    if (!portHandler().isLoggedIn())
      reportError(sessionError());
    else
      reportError(localizedWithNumber("Problem retrieving header for message %d.", number));
    return nullptr;
  }
  auto header = headerFromText(fetched->bytes);
  header->setSize(fetched->size);
  header->setRead(fetched->isSeen());
  advanceGauge(1);
  correctHeader(*header);
  return header;
}

std::optional<std::vector<std::shared_ptr<Header>>> Imap4Translator::retrieveHeadersFrom(
    const std::shared_ptr<HostObject>& host) {
  uint32_t savedMaximum = gaugeMaximum();
  std::vector<std::shared_ptr<Header>> headers;
  setContextHost(host);
  if (!login(host)) return headers;
  int n = numberOfMessages();
  if (n > 0) {
    setGaugeMaximum(static_cast<uint32_t>(1.2 * n));
    setGaugeValue(static_cast<uint32_t>(0.1 * gaugeMaximum()));
  }
  for (int i = 1; i <= n; ++i) {
    auto header = mailHeaderAtIndex(i);
    if (!header) break;
    headers.push_back(header);
  }
  rememberReferenceNumbering();
  logOut();
  portHandler().closePort();
  setGaugeMaximum(savedMaximum);
  setGaugeValue(1000);
  return headers;
}

// --- Messages --------------------------------------------------------------

void Imap4Translator::writeMessageText(ProtocolTranslator& translator, std::string_view bytes, bool escapeBareFrom) {
  size_t pos = 0;
  auto header = Header::header();
  while (pos < bytes.size()) {
    std::string_view line = nextLineOf(bytes, pos);
    if (isEmptyLine(line)) break;
    header->addOther(headerLine(line));
  }
  translator.writeHeader(header);  // separator, header, empty line
  SpoolFileWriter& writer = translator.tempFileWriter();
  while (pos < bytes.size()) {
    std::string_view line = nextLineOf(bytes, pos);
    if (tq::hasPrefix(line, "From ") || (escapeBareFrom && tq::hasPrefix(line, "From"))) writer.append(">");
    translator.writeLine(line);
    if (line.empty() || line.back() != '\n') writer.append("\n");
    writer.flushIfFull();
  }
}

bool Imap4Translator::retrieveMessageAtIndex(int number) {
  if (!_session || number < 1) return false;
  if (!retrieveReadMessages()) {
    std::optional<bool> seen = isSeen(number);
    if (!seen) {
      auto header = mailHeaderAtIndex(number);
      if (!header) return false;
      seen = header->isRead();
    }
    if (*seen) return false;
  }
  auto fetched = _session->fetchMessage(static_cast<uint32_t>(number));
  if (!fetched) {
    if (!portHandler().isLoggedIn())
      reportError(sessionError());
    else
      reportError(localizedWithNumber("Problem fetching message %d.", number));
    return false;
  }
  writeMessageText(*this, fetched->bytes, false);
  return true;
}

// --- Deleting and logging out ------------------------------------------------

bool Imap4Translator::deleteMessageAtIndex(int number) {
  if (_numberOfMessages > 0)
    setGaugeValue(850 + (100 / _numberOfMessages) * static_cast<uint32_t>(number > 0 ? number : 0));
  bool ok = false;
  if (_session && number >= 1) {
    if (_imap2) {
      ok = _session->markDeleted(static_cast<uint32_t>(number));
    } else if (static_cast<size_t>(number) <= _summaries.size()) {
      // Removed by UID when the session ends, so only this message goes.
      _pendingDeletions.push_back(_summaries[static_cast<size_t>(number) - 1].uid);
      ok = true;
    }
  }
  if (!ok) {
    // Nothing of this session is removed after a failure.
    _pendingDeletions.clear();
    if (_session && !portHandler().isLoggedIn())
      reportError(sessionError());
    else
      reportError(localizedWithNumber("Couldn't delete message %d.", number));
  }
  return ok;
}

bool Imap4Translator::logOut() {
  std::vector<uint32_t> pending;
  pending.swap(_pendingDeletions);
  if (!_session || !portHandler().isLoggedIn()) return true;
  setGaugeValue(975);
  // Every IMAP2 session ends by removing what it marked; an IMAP4 session
  // removes exactly the messages noted for deletion.
  bool removed = _imap2 ? _session->expunge() : _session->deleteMessagesWithUIDs(pending);
  if (!removed) {
    setErrorText(sessionError());
    reportError(error());
    portHandler().closePort();
    return false;
  }
  bool ok = _session->logout();
  portHandler().closePort();
  if (!ok) {
    setErrorText(sessionError());
    return false;
  }
  setGaugeValue(1000);
  return true;
}

// --- Folder operations -----------------------------------------------------

bool Imap4Translator::beginFolderSession() {
  if (_imap2) {
    setError("%s has no folder operations.", protocol().c_str());
    return false;
  }
  setGaugeValue(0);
  if (!contextHost()) {
    setError("No host to log in to.");
    setGaugeValue(1000);
    return false;
  }
  if (!login(contextHost())) {
    logOut();
    setGaugeValue(1000);
    return false;
  }
  return true;
}

void Imap4Translator::endFolderSession() {
  std::string kept = error();
  logOut();
  portHandler().closePort();
  setErrorText(kept);
  setGaugeMaximum(1000);
  setGaugeValue(1000);
}

bool Imap4Translator::hasOpenSession() { return _session && portHandler().isLoggedIn(); }

Imap4Session* Imap4Translator::openSession() {
  if (hasOpenSession()) return _session.get();
  if (!beginFolderSession()) return nullptr;
  return _session.get();
}

void Imap4Translator::closeSession() {
  if (!_session) return;
  if (portHandler().isLoggedIn()) _session->logoutWithoutReply();
  portHandler().closePort();
}

std::optional<std::vector<ImapMailboxEntry>> Imap4Translator::mailboxesAtPathSearchPattern(const std::string& path,
                                                                                           const std::string& pattern) {
  if (!beginFolderSession()) return std::nullopt;
  setGaugeValue(200);
  auto entries = _session->list(path, pattern);
  setErrorText("");
  if (!entries) setErrorText(sessionError());
  endFolderSession();
  return entries;
}

bool Imap4Translator::createMailbox(const std::string& name) {
  if (!beginFolderSession()) return false;
  setGaugeValue(500);
  bool ok = _session->create(name);
  setErrorText("");
  if (!ok) setErrorText(sessionError());
  endFolderSession();
  return ok;
}

bool Imap4Translator::deleteMailbox(const std::string& name) {
  if (!beginFolderSession()) return false;
  setGaugeValue(500);
  bool ok = _session->deleteMailbox(name);
  setErrorText("");
  if (!ok) setErrorText(sessionError());
  endFolderSession();
  return ok;
}

bool Imap4Translator::appendMessageToMailbox(const std::string& message, const std::string& mailbox) {
  if (!beginFolderSession()) return false;
  setGaugeValue(250);
  bool ok = _session->append(mailbox, message);
  setGaugeValue(850);
  setErrorText("");
  if (!ok) setErrorText(sessionError());
  endFolderSession();
  return ok;
}

std::optional<std::string> Imap4Translator::cachePathForMailbox(const std::string& cacheDirectory,
                                                                const std::string& name, const std::string& delimiter) {
  if (cacheDirectory.empty() || name.empty()) return std::nullopt;
  std::vector<std::string> parts;
  if (delimiter.empty()) {
    parts.push_back(name);
  } else {
    size_t start = 0;
    for (;;) {
      size_t at = name.find(delimiter, start);
      parts.push_back(name.substr(start, at == std::string::npos ? std::string::npos : at - start));
      if (at == std::string::npos) break;
      start = at + delimiter.size();
    }
  }
  std::string path = cacheDirectory;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  for (const auto& part : parts) {
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    for (char c : part)
      if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    path += "/" + part;
  }
  return path;
}

}  // namespace mirabox
