/*
 * Runs the protocol-independent part of moving mail from a server to a local mailbox, leaving the
 * protocol's own steps to virtual methods. A run logs in, asks numberOfMessages, collects messages
 * in a temporary file through retrieveMessageAtIndex, finishes that file and appends it to the
 * destination. beginFetch, repeated fetchNextPart calls and endFetch do the same in parts over a
 * session that stays open between them. The temporary file's lock is held from openTempFile until
 * the file is unlinked. _referenceIdentifiers holds the names behind the numbers callers use,
 * _sessionIdentifiers those of the current session; deletion maps one to the other.
 */
#include "retrieval/ProtocolTranslator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

#include "foundation/Bundle.h"
#include "foundation/ErrorHandler.h"
#include "foundation/FileDescriptor.h"
#include "foundation/FileManager.h"
#include "foundation/ProcessInfo.h"
#include "foundation/ScopeExit.h"
#include "foundation/TQException.h"
#include "foundation/TQGauge.h"
#include "foundation/TQLockFile.h"
#include "foundation/TQLog.h"
#include "foundation/TQStopRequest.h"
#include "foundation/TQString.h"
#include "foundation/TQUserDefaults.h"
#include "message/Header.h"
#include "message/TQGetDate.h"
#include "net/TQPortHandlerEnumerator.h"
#include "retrieval/HostObject.h"
#include "retrieval/SeenMessageRecord.h"

namespace mirabox {

namespace {

constexpr const char* kClassName = "ProtocolTranslator";

// A function-local static is built at its first use, so a registration made during static
// initialisation finds the lock ready, whichever source file is initialised first.
std::mutex& registryLock() {
  static std::mutex lock;
  return lock;
}

// Keyed by protocol name: registering the same protocol again replaces the earlier entry, and
// iteration runs in name order.
std::map<std::string, TranslatorClass>& registry() {
  static std::map<std::string, TranslatorClass> classes;
  return classes;
}

// Guards only senderParser(), apart from the registry's lock, so the two are never held together
// here.
std::mutex& parserLock() {
  static std::mutex lock;
  return lock;
}

// Empty until setSenderParser is called; mailFromWithFields then falls back to plainSender.
ProtocolTranslator::SenderParser& senderParser() {
  static ProtocolTranslator::SenderParser parser;
  return parser;
}

// Fills "%@", "%d" and "%s" of a (translated) text with the arguments in
// order, in one pass, so that an argument is never read as a placeholder.
std::string fill(const std::string& text, std::initializer_list<std::string> args) {
  std::string out;
  auto arg = args.begin();
  for (size_t i = 0; i < text.size(); ++i) {
    // Once the arguments are used up, later placeholders are copied as they stand: "%@ in %@" with
    // the single argument "a%d" becomes "a%d in %@".
    if (text[i] == '%' && i + 1 < text.size() && arg != args.end() &&
        (text[i + 1] == '@' || text[i + 1] == 'd' || text[i + 1] == 's')) {
      out += *arg++;
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

// The text is looked up by its English wording before the arguments go in, so their values never
// affect which translation is found.
std::string localizedFill(const char* english, std::initializer_list<std::string> args) {
  return fill(tq::localized(english), args);
}

// The separator's sender without a parser: the address in angle brackets,
// else the first word with an at-sign.
std::optional<std::string> plainSender(std::string_view from) {
  size_t close = from.rfind('>');
  // Without a '>' the npos is carried over to open, which skips the bracket case. For "Ann <a@b>"
  // close is 8 and open is 4, so the part inside is the 3 characters from index 5.
  size_t open = close == std::string_view::npos ? close : from.rfind('<', close);
  if (open != std::string_view::npos) {
    std::string_view inside = from.substr(open + 1, close - open - 1);
    if (inside.find('@') != std::string_view::npos) return std::string(tq::trimmed(inside));
  }
  // Blank-separated words are tried in order, with quotes, brackets and commas peeled off both
  // ends: "(a@b)," loses the bracket in front, then the comma and the bracket behind.
  for (const auto& word : tq::split(from, ' ')) {
    std::string_view w = tq::trimmed(word);
    while (!w.empty() && (w.front() == '"' || w.front() == '(' || w.front() == '<')) w.remove_prefix(1);
    while (!w.empty() && (w.back() == '"' || w.back() == ')' || w.back() == ',' || w.back() == '>')) w.remove_suffix(1);
    if (w.find('@') != std::string_view::npos) return std::string(w);
  }
  return std::nullopt;
}

// A sender that cannot break the separator line: no blanks, no control
// characters (a line feed there would start a message of its own).
std::string separatorSafe(std::string sender) {
  for (char& c : sender) {
    // The cast matters where char is signed: a byte above 0x7f would be negative, compare below
    // 0x20 and be replaced. As it is, non-ASCII bytes pass unchanged.
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) c = '_';
  }
  return sender;
}

// Copies every byte of one descriptor, from its start, to another at its
// file offset; false with the errno of the failed call.
bool copyAll(int from, int to, int* error) {
  if (tq::FileManager::copyRange(from, 0, tq::FileManager::kToEnd, to, std::nullopt)) return true;
  *error = errno;
  return false;
}

// An fsync of a file need not make its new directory entry durable, so the directory is synced as
// well. This is best effort: a directory that cannot be opened is passed over.
void syncDirectoryOf(const std::string& path) {
  tq::FileDescriptor dir(open(tq::deletingLastPathComponent(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) fsync(dir.get());
}

// Strips the whole run of trailing line ends, so "a\r\n\n" gives "a"; line ends inside the text
// stay.
std::string withoutLineEnd(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

// The port comes from the user default named like the protocol. A value outside 1 to 65535, such
// as 0 or 70000, gives way to defaultPort.
int TranslatorClass::protocolPort() const {
  auto value = tq::TQUserDefaults::standardUserDefaults().stringForKey(protocol);
  long long port = value ? tq::integerPrefix(*value) : defaultPort;
  return port > 0 && port <= 65535 ? static_cast<int>(port) : defaultPort;
}

// --- Class level -----------------------------------------------------------

void ProtocolTranslator::registerTranslatorClass(TranslatorClass translatorClass) {
  // Registered as a default only, under the key protocolPort reads, so that a port the user has
  // set can still take its place.
  tq::TQUserDefaults::standardUserDefaults().registerDefaults(
      {{translatorClass.protocol, tq::PlistValue(std::to_string(translatorClass.defaultPort))}});
  std::lock_guard<std::mutex> g(registryLock());
  // std::move is only a cast here: the index expression has copied the protocol name as the key
  // before the assignment moves the members out.
  registry()[translatorClass.protocol] = std::move(translatorClass);
}

std::vector<TranslatorClass> ProtocolTranslator::translators() {
  // The entries are copied under the lock and sorted after it is released, so callers can walk the
  // list, and call make, without holding the registry.
  std::vector<TranslatorClass> list;
  {
    std::lock_guard<std::mutex> g(registryLock());
    for (const auto& [name, c] : registry()) list.push_back(c);
  }
  // Stable, so classes with an equal order keep the name order the map gave them.
  std::stable_sort(list.begin(), list.end(),
                   [](const TranslatorClass& a, const TranslatorClass& b) { return a.order < b.order; });
  return list;
}

std::optional<TranslatorClass> ProtocolTranslator::translatorClassForProtocol(std::string_view protocol) {
  // Matches the name exactly, case included. The entry returned is a copy, so a later registration
  // does not change it.
  for (auto& c : translators())
    if (c.protocol == protocol) return c;
  return std::nullopt;
}

std::shared_ptr<ProtocolTranslator> ProtocolTranslator::translatorForHost(const std::shared_ptr<HostObject>& host) {
  // The lines below use host unchecked and rely on raise throwing.
  if (!host)
    tq::TQException::raise(tq::kInternalInconsistencyException, "[%s %s]: required argument not supplied: %s, %s:%d",
                           kClassName, "translatorForHost:", "host", "ProtocolTranslator.cpp", __LINE__);
  auto translatorClass = translatorClassForProtocol(host->protocol());
  // A class registered without a make function is refused like an unknown protocol, since there is
  // nothing to build the translator with.
  if (!translatorClass || !translatorClass->make)
    tq::TQException::raise(tq::kInternalInconsistencyException, "No ProtocolTranslator found for protocol: %s",
                           host->protocol().c_str());
  // The port configured for the host wins, then the class's TLS port when the host asks for
  // implicit TLS, then protocolPort. With 110 and 995 as the class's ports, a TLS host without a
  // port of its own gets 995, even if the user default names another.
  int port = translatorClass->protocolPort();
  if (auto configured = host->configuredPort())
    port = *configured;
  else if (host->security() == HostObject::Security::TLS && translatorClass->defaultTLSPort > 0)
    port = translatorClass->defaultTLSPort;
  // Written back to the host because login and connectionFailureText read the port from there.
  host->setPort(port);
  auto translator = translatorClass->make();
  translator->setContextHost(host);
  // Without a "MailDirectory" setting the constructor's spool path stays in force.
  if (auto directory = tq::TQUserDefaults::standardUserDefaults().stringForKey("MailDirectory"))
    translator->setMailDestination(*directory);
  translator->setDeleteMessages(host->deleteAfterReceipt());
  translator->setRetrieveReadMessages(host->retrieveAll());
  return translator;
}

void ProtocolTranslator::setSenderParser(SenderParser parser) {
  std::lock_guard<std::mutex> g(parserLock());
  senderParser() = std::move(parser);
}

// One gauge serves the whole process, not one per translator. The sessions below move it from 0 to
// 1000, of which at most 800 is shared out among the messages.
void ProtocolTranslator::setGaugeValue(uint32_t value) { tq::TQGauge::sharedGauge().setCurrentValue(value); }
uint32_t ProtocolTranslator::gaugeValue() { return tq::TQGauge::sharedGauge().currentValue(); }
void ProtocolTranslator::setGaugeMaximum(uint32_t value) { tq::TQGauge::sharedGauge().setMaximumValue(value); }
uint32_t ProtocolTranslator::gaugeMaximum() { return tq::TQGauge::sharedGauge().maximumValue(); }
void ProtocolTranslator::advanceGauge(uint32_t by) { setGaugeValue(gaugeValue() + by); }

// --- Instance --------------------------------------------------------------

ProtocolTranslator::ProtocolTranslator() {
  // The default is the same for each translator of the process, so it is registered once;
  // setMailDestination reads it back.
  static std::once_flag once;
  std::call_once(once, [] {
    tq::TQUserDefaults::standardUserDefaults().registerDefaults(
        {{"SpoolUsername", tq::PlistValue(tq::ProcessInfo::loginName())}});
  });
  _mailDestination =
      tq::standardizePath(tq::stringWithFormat("%s/%s", "/usr/spool/mail", tq::ProcessInfo::loginName().c_str()));
  // The name holds the user and the process id, but nothing of the translator. Two translators of
  // one process therefore share the path, and the lock below is what keeps their messages apart.
  _tempMailFile = tq::standardizePath(
      tq::stringWithFormat("%s/.%s.Mirabox.%d", tq::ProcessInfo::temporaryDirectory().c_str(),
                           tq::ProcessInfo::loginName().c_str(), tq::ProcessInfo::processIdentifier()));
  // Both lock objects have to exist before translatorForHost goes on, because setMailDestination
  // uses _mailFileLock without a check.
  _tempFileLock = std::make_unique<tq::TQLockFile>(_tempMailFile);
  _mailFileLock = std::make_unique<tq::TQLockFile>(_mailDestination);
}

ProtocolTranslator::~ProtocolTranslator() {
  // The password is wiped first. The writer is let go before the locks, so that the temporary file
  // is no longer in use here when another translator can lock it.
  forgetLoginPassword();
  _tempWriter.abandon();
  if (_tempFileLock) _tempFileLock->unlock();
  if (_mailFileLock) _mailFileLock->unlock();
}

// The base versions of the protocol steps report failure or an empty mailbox. A subclass that
// leaves out userLogin or passwordLogin thus never gets through login.
std::shared_ptr<Header> ProtocolTranslator::mailHeaderAtIndex(int) { return nullptr; }
std::optional<std::vector<std::shared_ptr<Header>>> ProtocolTranslator::retrieveHeadersFrom(
    const std::shared_ptr<HostObject>&) {
  return std::nullopt;
}
bool ProtocolTranslator::deleteMessageAtIndex(int) { return false; }
bool ProtocolTranslator::retrieveMessageAtIndex(int) { return false; }
int ProtocolTranslator::numberOfMessages() { return 0; }
bool ProtocolTranslator::logOut() { return false; }
bool ProtocolTranslator::userLogin() { return false; }
bool ProtocolTranslator::passwordLogin() { return false; }

bool ProtocolTranslator::negotiateSecurity() {
  // A host that asks for STARTTLS is refused instead of being served in the clear; a protocol with
  // such a command overrides this. Implicit TLS passes, because openPort is set up for it
  // beforehand.
  if (_contextHost && _contextHost->security() == HostObject::Security::StartTLS) {
    setError("%s cannot start TLS on a plain connection: set the host's security to \"tls\" or \"none\".",
             protocol().c_str());
    return false;
  }
  return true;
}

// A hook for sending commands ahead. It is called once before the retrieval loop, with the numbers
// in the order retrieveMessageAtIndex will be asked for them.
void ProtocolTranslator::willRetrieveMessages(const std::vector<int>&) {}

// Turns a caller's number into this session's: a positive result is the place now, 0 means the
// message is gone, and -1 means it cannot be told. With reference names a, b, c, d and a session
// listing b, d, number 4 gives 2 and number 3 gives 0. Without reference names the number comes
// back unchecked, so callers test the range themselves.
int ProtocolTranslator::currentNumberForNumber(int number) const {
  if (_referenceIdentifiers.empty()) return number;  // messages without names: numbers are all there is
  if (number < 1 || static_cast<size_t>(number) > _referenceIdentifiers.size() || _sessionIdentifiers.empty())
    return -1;
  const std::string& name = _referenceIdentifiers[static_cast<size_t>(number) - 1];
  // Messages only ever move down: look from the old place downwards first.
  size_t start = std::min(static_cast<size_t>(number), _sessionIdentifiers.size());
  // The test comes before the decrement, so the unsigned index ends at 0 instead of wrapping.
  for (size_t i = start; i-- > 0;)
    if (_sessionIdentifiers[i] == name) return static_cast<int>(i) + 1;
  // Reached only when the name is not at or below its old place, for a server that lists messages
  // in another order.
  for (size_t i = start; i < _sessionIdentifiers.size(); ++i)
    if (_sessionIdentifiers[i] == name) return static_cast<int>(i) + 1;
  return 0;
}

void ProtocolTranslator::setSessionIdentifiers(std::vector<std::string> identifiers) {
  // Index 0 names message 1. login empties the list for a new session, so the protocol has to
  // supply the names again each time.
  _sessionIdentifiers = std::move(identifiers);
}

void ProtocolTranslator::setError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The new text is complete before the old one is replaced, so the previous _errorMessage may be
  // among the arguments.
  _errorMessage = tq::stringWithFormatV(format, args);
  va_end(args);
}

void ProtocolTranslator::setMailDestination(const std::string& destination) {
  // A piped destination is kept as given; refusePipedDestination raises on it later, before
  // messages are fetched.
  if (tq::hasPrefix(destination, "|")) {
    _mailDestination = destination;
  } else {
    // The destination is a directory, and the mailbox in it is named after the user: "/var/mail"
    // with the SpoolUsername "user1" gives "/var/mail/user1".
    auto user = tq::TQUserDefaults::standardUserDefaults().stringForKey("SpoolUsername");
    _mailDestination =
        tq::standardizePath(tq::appendPathComponent(destination, user ? *user : tq::ProcessInfo::loginName()));
  }
  // The lock has to follow the path, or it would guard the former mailbox while the new one is
  // written.
  _mailFileLock->setFile(_mailDestination);
}

void ProtocolTranslator::setSpoolFile(const std::string& path) {
  // Takes the path of the mailbox itself: no user name is appended, unlike in setMailDestination.
  _mailDestination = tq::standardizePath(path);
  _mailFileLock->setFile(_mailDestination);
}

std::string ProtocolTranslator::hostName() const { return _contextHost ? _contextHost->host() : std::string(); }

void ProtocolTranslator::reportError(const std::string& text) {
  // The text may be a server's reply with its line end still on, which would break the log record
  // in two.
  tq::ErrorHandler::mainHandler().logError(
      tq::stringWithFormat("%s: %s", hostName().c_str(), withoutLineEnd(text).c_str()));
}

void ProtocolTranslator::reportCritical(const std::string& text) {
  tq::ErrorHandler::mainHandler().logCritical(
      tq::stringWithFormat("%s: %s", hostName().c_str(), withoutLineEnd(text).c_str()));
}

// Builds the text from what the port handler remembers of the failure, so login asks for it before
// closing the port. The connection's own error comes first, then a hint chosen by the kind of
// failure.
std::string ProtocolTranslator::connectionFailureText() {
  using Failure = tq::TQPortHandler::Failure;
  std::string error = withoutLineEnd(_portHandler.error());
  if (error.empty()) error = "The connection failed.";
  // Closes the first sentence, since a hint is added after a blank; a closing bracket counts as an
  // end too.
  if (error.back() != '.' && error.back() != ')') error += '.';
  int port = _contextHost ? _contextHost->port() : _portHandler.port();
  const char* security = "";
  if (_contextHost) {
    switch (_contextHost->security()) {
      case HostObject::Security::TLS:
        security = "tls";
        break;
      case HostObject::Security::StartTLS:
        security = "starttls";
        break;
      case HostObject::Security::None:
        security = "none";
        break;
    }
  }
  switch (_portHandler.failure()) {
    case Failure::Lookup:
      return tq::stringWithFormat("%s The host name %s was not found: check the name (\"hosts list\" shows it).",
                                  error.c_str(), hostName().c_str());
    case Failure::Refused:
      return tq::stringWithFormat(
          "%s Nothing answers on port %d: check that the server is running, and the host's port "
          "(\"hosts add ... --port N\").",
          error.c_str(), port);
    case Failure::Unreachable:
      return tq::stringWithFormat("%s Check the network and the host's name (\"hosts list\" shows it).", error.c_str());
    case Failure::TimedOut:
      return tq::stringWithFormat(
          "%s No answer from port %d in time: check the host's port and security (\"hosts add ... --port N "
          "--security tls|starttls|none\"; it is %s now), or the \"TimeoutMilliseconds\" and \"TimeoutRetries\" "
          "settings.",
          error.c_str(), port, security);
    case Failure::Certificate: {
      // When the handler has the fingerprint it is quoted in full, so the user can compare it
      // before pinning. Without one only the general advice is given.
      std::string fingerprint = _portHandler.rejectedCertificateFingerprint();
      if (fingerprint.empty())
        return error +
               " Trust the server's certificate authority with \"--ca-file FILE\", or pin its certificate "
               "with \"--fingerprint SHA256\" (hosts add).";
      return tq::stringWithFormat(
          "%s The server's certificate has the SHA-256 fingerprint %s. If it is the right one, trust its authority "
          "with \"--ca-file FILE\" or pin it with \"--fingerprint %s\" (hosts add).",
          error.c_str(), fingerprint.c_str(), fingerprint.c_str());
    }
    case Failure::TLS:
      return tq::stringWithFormat(
          "%s Check the host's security and port (\"hosts add ... --security tls|starttls|none --port N\"; it is "
          "%s on port %d now).",
          error.c_str(), security, port);
    // For other failures there is no setting to point at, so the error stands alone.
    default:
      return error;
  }
}

std::optional<std::string> ProtocolTranslator::loginPassword() {
  if (!_contextHost) {
    setError("No host to log in to.");
    return std::nullopt;
  }
  // Asked once per translator (one account for the run): a deletion
  // session after the retrieval must not ask again.
  if (_loginPassword) return _loginPassword;
  std::string why;
  auto password = _contextHost->loginPassword(&why);
  if (!password) setErrorText(why);
  // A failed lookup leaves the cache empty, so the next call asks the host again.
  _loginPassword = password;
  return password;
}

void ProtocolTranslator::forgetLoginPassword() {
  // The characters are overwritten before the string is released. This reaches only the cached
  // copy; copies loginPassword handed out belong to their callers.
  if (_loginPassword) std::fill(_loginPassword->begin(), _loginPassword->end(), '\0');
  _loginPassword.reset();
}

// --- Logging in ------------------------------------------------------------

bool ProtocolTranslator::login(const std::shared_ptr<HostObject>& host) {
  // Opens the port, reads the greeting, then runs negotiateSecurity, userLogin and passwordLogin
  // in that order. On failure the error is already reported and the port closed, so callers only
  // need to clean up what is their own.
  setContextHost(host);
  // An open session is used again as it is, with its names and without a new greeting.
  if (_portHandler.isLoggedIn()) return true;
  _sessionIdentifiers.clear();
  _errorMessage.clear();
  // Both TLS settings have to be in place before openPort, which makes the connection with them.
  _portHandler.setTLSOptions(host->tlsOptions());
  _portHandler.setUsesImplicitTLS(host->security() == HostObject::Security::TLS);
  auto reader = _portHandler.objectEnumerator();
  if (!_portHandler.openPort(host->port(), host->host())) {
    reportError(connectionFailureText());
    _portHandler.closePort();
    return false;
  }
  auto greeting = reader.nextObject();
  if (!greeting) {
    reportError(connectionFailureText());
    _portHandler.closePort();
    return false;
  }
  // Kept for the login steps: a protocol can need something from the greeting, as APOP needs its
  // time stamp.
  _connectResponse = *greeting;
  // The short circuit matters: when security cannot be negotiated, userLogin never runs and no
  // user name is sent.
  if (!negotiateSecurity() || !userLogin()) {
    forgetLoginPassword();  // an APOP login that was refused
    // Reported before logOut, which is protocol code and may put another text into _errorMessage.
    reportError(_errorMessage);
    logOut();
    _portHandler.closePort();
    return false;
  }
  if (!passwordLogin()) {
    // A refused password is not offered again.
    forgetLoginPassword();
    // A refused password is logged as critical, while the earlier failures are plain errors.
    reportCritical(_errorMessage);
    logOut();
    _portHandler.closePort();
    return false;
  }
  return true;
}

void ProtocolTranslator::endSession() {
  // The result is dropped here; a deletion calls logOut itself because it depends on it. After a
  // failed login this is the second logOut, on a closed port, so overrides must cope with having
  // no session.
  logOut();
  _portHandler.closePort();
}

// --- Retrieval ---------------------------------------------------------------

void ProtocolTranslator::refusePipedDestination(const char* operation) const {
  // Raised before a session starts, so that messages are not downloaded with nowhere to go.
  if (tq::hasPrefix(_mailDestination, "|"))
    tq::TQException::raise(tq::kInternalInconsistencyException, "%s %s: piped destinations not supported on WIN32",
                           kClassName, operation);
}

int ProtocolTranslator::retrieveMailFromRetrievedIndices(const std::shared_ptr<HostObject>& host,
                                                         std::vector<int>* retrievedIndices) {
  // The indices handed back are this session's numbers, which runRetrieval also makes the
  // reference numbering.
  return runRetrieval(host, Selection::All, {}, retrievedIndices);
}

int ProtocolTranslator::retrieveMailFromHost(const std::vector<int>& numbers, const std::shared_ptr<HostObject>& host) {
  // The numbers are in the reference numbering of an earlier listing and are mapped to the new
  // session before use.
  return runRetrieval(host, Selection::Given, numbers, nullptr);
}

int ProtocolTranslator::runRetrieval(const std::shared_ptr<HostObject>& host, Selection selection,
                                     const std::vector<int>& given, std::vector<int>* retrievedIndices) {
  // The count returned is of messages delivered to the mailbox. A lock not obtained, a failed
  // login and a failed delivery all give 0 and leave the indices empty.
  if (retrievedIndices) retrievedIndices->clear();
  setGaugeValue(0);
  setContextHost(host);
  _lastSaveFile.clear();
  // Nothing is fetched for a destination that cannot be written.
  refusePipedDestination(selection == Selection::All ? "retrieveMailFrom:retrievedIndices:" : "retrieveMail:fromHost:");
  // However the session ends: the gauge full, the server let go, and
  // once the temporary mail file is ours, that file removed (what it held
  // was delivered or saved; otherwise every message is still on the
  // server) and the read setting a given list overrides put back.
  tq::ScopeExit sessionEnds([this] {
    setGaugeValue(1000);
    endSession();
  });
  // The guards run in reverse order of declaration: the read setting is put back, then the
  // temporary file is removed and unlocked, and the session ends last.
  tq::ScopeExit tempFileGoes([this] { discardTempFile(); });
  if (!openTempFile()) {
    tempFileGoes.dismiss();  // not ours to remove
    return 0;
  }
  const bool readSetting = _retrieveReadMessages;
  bool restoreReadSetting = false;
  tq::ScopeExit readSettingBack([&] {
    if (restoreReadSetting) _retrieveReadMessages = readSetting;
  });
  if (!login(host)) return 0;
  int n = numberOfMessages();
  std::vector<int> numbers;
  if (selection == Selection::All) {
    for (int i = 1; i <= n; ++i) numbers.push_back(i);
  } else {
    for (int number : given) {
      int current = currentNumberForNumber(number);
      // With 3 messages now, number 5 is fine if its name is found at place 2, but raises if there
      // are no names and it stands for itself. A number below 1 always raises. A message that is
      // gone (0), or cannot be told apart while its number is within n, is left out quietly.
      if (number < 1 || current > n || (current < 0 && number > n))
        tq::TQException::raise(tq::kRangeException, "Index (%d) beyond number of messages (%d)", number, n);
      if (current > 0) numbers.push_back(current);
    }
    // The flag is raised first so that the guard restores the setting. Messages asked for by
    // number are wanted even if they were read before.
    restoreReadSetting = true;
    _retrieveReadMessages = true;
  }
  // 50 messages move the gauge by 16 each; above 800 messages the step is 0 and the gauge stands
  // still until the end.
  std::vector<int> retrieved = retrieveEach(numbers, n > 0 ? static_cast<uint32_t>(800 / n) : 0);
  // The lock stays held until the file is gone, so that no other
  // translator can put its messages into it before they are delivered.
  finishTempFile();
  // What a failed write left whole in the file is all that was retrieved.
  if (retrieved.size() > _tempWriter.durableMessages()) retrieved.resize(_tempWriter.durableMessages());
  // Only a full retrieval defines new numbers. After a given list the old numbering stays, because
  // the caller's numbers still refer to it.
  if (selection == Selection::All) rememberReferenceNumbering();
  if (retrieved.empty()) return 0;
  // The result of writeMessagesToMailDestination is also true when the messages only reached a
  // recovery file, so _delivered decides. Without it the caller would take the messages for
  // delivered and could delete them from the server.
  _delivered = false;
  writeMessagesToMailDestination();
  if (!_delivered) return 0;
  if (retrievedIndices) *retrievedIndices = retrieved;
  return static_cast<int>(retrieved.size());
}

std::vector<int> ProtocolTranslator::retrieveEach(const std::vector<int>& numbers, uint32_t step) {
  std::vector<int> retrieved;
  // Has to come before the first retrieval, so that a pipelining protocol can send its commands
  // ahead.
  willRetrieveMessages(numbers);
  for (int number : numbers) {
    // A stop request ends the session between messages: what came whole
    // is delivered, nothing more is asked for.
    if (tq::TQStopRequest::isRaised()) break;
    // Marks where the message begins, so that discardMessage can drop one that broke off without
    // touching those before it.
    _tempWriter.markMessageStart();
    bool ok = retrieveMessageAtIndex(number);
    // Both are checked: a message can arrive whole from the server and still fail to reach the
    // file.
    if (ok && !_tempWriter.failed()) {
      _tempWriter.commitMessage();
      retrieved.push_back(number);
    } else {
      _tempWriter.discardMessage();
    }
    advanceGauge(step);
    // Not while replies to commands sent ahead are due: those belong to the messages that come
    // next.
    if (!hasPendingReplies()) flush();
    // Nothing more can come over a connection that failed, nor be kept
    // in a file that cannot be written.
    if (_tempWriter.failed() || (!ok && !_portHandler.isLoggedIn())) break;
  }
  return retrieved;
}

// --- A fetch in parts ---------------------------------------------------------

std::string ProtocolTranslator::identityOfRetrievedMessage(int number) {
  // Takes the 1-based session number. An empty result means there is no name for it, which callers
  // treat as unknown and never look up in the record.
  if (number < 1 || static_cast<size_t>(number) > _sessionIdentifiers.size()) return {};
  return _sessionIdentifiers[static_cast<size_t>(number) - 1];
}

bool ProtocolTranslator::beginFetch(const std::shared_ptr<HostObject>& host, const SeenMessageRecord* record) {
  // Everything left from an earlier fetch is cleared before the first step that can fail, so
  // listedIdentities and identityForNumber never mix two fetches.
  _fetching = false;
  _fetchWhole = false;
  _fetchQueue.clear();
  _fetchNext = 0;
  _fetchCount = 0;
  _recordedNumbers.clear();
  _retrievedIdentities.clear();
  // Only the pointer is kept, and fetchNextPart uses it again, so the record has to outlive the
  // fetch; endFetch drops it.
  _fetchRecord = record;
  _judgeReadOnRetrieval = true;
  _lastSaveFile.clear();
  setGaugeValue(0);
  setContextHost(host);
  refusePipedDestination("beginFetch:");
  // An exception from a protocol step goes through endFetch, so the lock, the file and the session
  // are given up before the caller sees it.
  try {
    if (!openTempFile()) {
      // A more exact message already set is kept.
      if (_errorMessage.empty()) setError("The temporary mail file cannot be used.");
      _judgeReadOnRetrieval = false;
      setGaugeValue(1000);
      endSession();
      return false;
    }
    if (!login(host)) {
      endFetch();
      return false;
    }
    int n = numberOfMessages();
    _fetchCount = n;
    // Done before messages are handed out, so the numbers fetchNextPart gives can be used later
    // for a deletion in a new session.
    rememberReferenceNumbering();
    // The record can be consulted up front only when the listing named each message. With fewer or
    // more names than messages a name could belong to another number, so nothing is skipped and
    // all are queued.
    bool named = !namesMessagesWhenRetrieved() && _sessionIdentifiers.size() == static_cast<size_t>(n);
    for (int i = 1; i <= n; ++i) {
      // A message the record holds was stored by an earlier fetch: it is
      // never retrieved again, whatever the read-message setting says.
      if (named && record && record->contains(_sessionIdentifiers[static_cast<size_t>(i) - 1]))
        _recordedNumbers.push_back(i);
      else
        _fetchQueue.push_back(i);
    }
    // One empty slot per message, filled as fetchNextPart learns the names. The test keeps a
    // negative count from turning into a huge size.
    if (namesMessagesWhenRetrieved()) _retrievedIdentities.assign(static_cast<size_t>(n > 0 ? n : 0), std::string());
    // A queue of 200 gives 4 per message; the test avoids a division by zero.
    _fetchStep = _fetchQueue.empty() ? 0 : static_cast<uint32_t>(800 / _fetchQueue.size());
    // The login counts for 100 and the messages for up to 800; endFetch supplies the rest.
    setGaugeValue(100);
    willRetrieveMessages(_fetchQueue);
    _fetching = true;
    // With nothing queued no part will run to set this, and the listing is already complete.
    _fetchWhole = _fetchQueue.empty();
    return true;
  } catch (...) {
    endFetch();
    throw;
  }
}

int ProtocolTranslator::fetchNextPart(std::vector<int>* numbers, std::vector<std::string>* identities) {
  // Both lists run in step, one name for each number. They are filled only after delivery, so a
  // part that failed gives the caller nothing to record or delete.
  numbers->clear();
  identities->clear();
  if (!hasMoreToFetch()) return 0;
  try {
    // The first part uses the file beginFetch opened; later parts open a fresh one, since each
    // part ends by unlinking it. The lock is kept across the parts.
    if (!_tempWriter.isOpen() && !_tempWriter.open(_tempMailFile)) {
      setErrorText(_tempWriter.error());
      // Moving _fetchNext to the end of the queue is how a fetch is stopped early. _fetchWhole
      // stays false then, which keeps listedIdentities from answering.
      _fetchNext = _fetchQueue.size();
      return 0;
    }
    std::vector<int> retrieved;
    std::vector<std::string> names;
    bool broken = false;
    // The limits are checked before a message, not during it, so the last one may carry a part
    // beyond kPartBytes. Discarded messages count towards neither limit.
    while (_fetchNext < _fetchQueue.size() && retrieved.size() < kPartMessages &&
           _tempWriter.committedLength() < kPartBytes) {
      // Advanced before the attempt, so a message that fails is not tried twice in one fetch; it
      // stays on the server for a later one.
      int number = _fetchQueue[_fetchNext++];
      _tempWriter.markMessageStart();
      bool ok = retrieveMessageAtIndex(number);
      if (ok && !_tempWriter.failed()) {
        // Asked only after the retrieval, because some protocols learn the name from the message
        // itself.
        std::string identity = identityOfRetrievedMessage(number);
        if (namesMessagesWhenRetrieved() && static_cast<size_t>(number) <= _retrievedIdentities.size())
          _retrievedIdentities[static_cast<size_t>(number) - 1] = identity;
        // An empty identity is never looked up: a message without a name is stored rather than
        // taken for one already seen.
        if (namesMessagesWhenRetrieved() && _fetchRecord && !identity.empty() && _fetchRecord->contains(identity)) {
          // Read only to be told apart: stored by an earlier fetch.
          _tempWriter.discardMessage();
          _recordedNumbers.push_back(number);
        } else {
          _tempWriter.commitMessage();
          retrieved.push_back(number);
          names.push_back(std::move(identity));
        }
      } else {
        _tempWriter.discardMessage();
      }
      advanceGauge(_fetchStep);
      if (!hasPendingReplies()) flush();
      // Nothing more can come over a connection that failed, nor be kept
      // in a file that cannot be written.
      if (_tempWriter.failed() || (!ok && !_portHandler.isLoggedIn())) {
        broken = true;
        break;
      }
    }
    // Only a fetch that worked through the whole queue counts as whole. After a break the
    // remaining messages are left for another fetch.
    if (broken)
      _fetchNext = _fetchQueue.size();
    else if (_fetchNext >= _fetchQueue.size())
      _fetchWhole = true;
    finishTempFile();
    // If 10 messages were committed but only 7 are durable after finishing, the last 3 are cut
    // off, numbers and names alike, and are not reported as fetched.
    if (retrieved.size() > _tempWriter.durableMessages()) {
      retrieved.resize(_tempWriter.durableMessages());
      names.resize(retrieved.size());
    }
    bool delivered = false;
    if (!retrieved.empty()) {
      // Cleared first, and read back instead of the call's result, because a save to a recovery
      // file also returns true.
      _delivered = false;
      writeMessagesToMailDestination();
      delivered = _delivered;
      if (!delivered) {
        // Kept in a recovery save file (or the user was told where they
        // are): nothing of this part is handed out, nothing more fetched.
        _fetchNext = _fetchQueue.size();
        _fetchWhole = false;
        if (_errorMessage.empty())
          setError("The retrieved messages could not be written to %s.", _mailDestination.c_str());
      }
    }
    // Removed after a failed delivery too: by then the messages are in the save file or the user
    // has been told. The lock stays for the next part.
    unlink(_tempMailFile.c_str());
    // A protocol whose deletion is a session of its own ends this one
    // after the last part.
    if (!hasMoreToFetch() && namesMessagesWhenRetrieved()) endSession();
    if (!delivered) return 0;
    *numbers = std::move(retrieved);
    *identities = std::move(names);
    // The size is taken from the caller's list, since retrieved has been moved from.
    return static_cast<int>(numbers->size());
  } catch (...) {
    endFetch();
    throw;
  }
}

std::optional<std::vector<std::string>> ProtocolTranslator::listedIdentities() const {
  // An empty mailbox tells nothing: a count that failed reads as one too.
  if (_fetchCount <= 0) return std::nullopt;
  if (!namesMessagesWhenRetrieved()) {
    // With a count that does not match, the names cannot stand for the whole mailbox, so none are
    // given.
    if (_sessionIdentifiers.size() != static_cast<size_t>(_fetchCount)) return std::nullopt;
    return _sessionIdentifiers;
  }
  // Known only when every message was read in this fetch.
  if (!_fetchWhole) return std::nullopt;
  // One unnamed message withholds the whole list, because a name missing from it would read as a
  // message gone from the server.
  for (const auto& identity : _retrievedIdentities)
    if (identity.empty()) return std::nullopt;
  return _retrievedIdentities;
}

std::string ProtocolTranslator::identityForNumber(int number) const {
  if (number < 1) return {};
  size_t i = static_cast<size_t>(number) - 1;
  // The two kinds of protocol keep their names in different lists; a number outside the list gives
  // an empty string.
  if (namesMessagesWhenRetrieved()) return i < _retrievedIdentities.size() ? _retrievedIdentities[i] : std::string();
  return i < _referenceIdentifiers.size() ? _referenceIdentifiers[i] : std::string();
}

void ProtocolTranslator::endFetch() {
  // Serves both as the normal end and as the cleanup for a failed start or an exception. The
  // recorded numbers and identities are kept, so listedIdentities and identityForNumber still
  // answer afterwards.
  _fetching = false;
  _judgeReadOnRetrieval = false;
  _fetchRecord = nullptr;
  discardTempFile();
  endSession();
  setGaugeValue(1000);
}

void ProtocolTranslator::discardTempFile() {
  // Only a file whose lock is ours: another translator may be filling it.
  if (_tempFileLock->hasLock()) {
    if (_tempWriter.isOpen()) finishTempFile();
    // Unlinked while the lock is still ours; closeTempFile gives it up afterwards. The other way
    // round, another translator could lock and fill the file just before it is removed.
    unlink(_tempMailFile.c_str());
  }
  closeTempFile();
}

// --- Deletion --------------------------------------------------------------

void ProtocolTranslator::deleteMailFromHostFailedIndex(const std::vector<int>& numbers,
                                                       const std::shared_ptr<HostObject>& host,
                                                       std::optional<int>* failedIndex) {
  if (failedIndex) failedIndex->reset();
  // With deletion turned off for the host, nothing is sent and no failure is reported.
  if (numbers.empty() || !_deleteMessages) return;
  setGaugeValue(0);
  tq::ScopeExit gaugeFull([] { setGaugeValue(1000); });
  try {
    setContextHost(host);
    if (!login(host)) {
      endSession();
      return;
    }
    uint32_t step = static_cast<uint32_t>(800 / numbers.size());
    // Called for its effect, not its count: the protocol's listing supplies the session names that
    // login cleared and that currentNumberForNumber compares.
    numberOfMessages();
    std::vector<int> deleted;
    bool sentDeletions = false;
    for (int number : numbers) {
      if (tq::TQStopRequest::isRaised()) {
        // Leaves without ending the session, so a server that removes
        // messages only at a good end (POP3) removes none of them.
        _portHandler.closePort();
        if (failedIndex) *failedIndex = number;
        return;
      }
      int current = currentNumberForNumber(number);
      if (current == 0) {  // gone from the server already
        // Counts as deleted so that its name leaves the reference list as well.
        deleted.push_back(number);
        continue;
      }
      if (current < 0) {
        // Which message the number meant cannot be told: delete nothing.
        TQ_LOG_ERROR(kClassName, "%s: message %d cannot be told apart from the others any more; not deleted",
                     hostName().c_str(), number);
      }
      // Set before the command goes out, so that even a deletion whose reply is lost makes the end
      // of the session count.
      sentDeletions = sentDeletions || current > 0;
      if (current < 0 || !deleteMessageAtIndex(current)) {
        if (failedIndex) *failedIndex = number;
        endSession();
        return;
      }
      deleted.push_back(number);
      if (!hasPendingReplies()) flush();
      advanceGauge(step);
    }
    // The server removes what was marked only when the session ends well.
    bool committed = !sentDeletions || (_portHandler.isLoggedIn() && logOut());
    _portHandler.closePort();
    if (!committed) {
      // The server may not have removed anything: say so, and the caller
      // lists the messages again.
      if (failedIndex) *failedIndex = numbers.front();
      return;
    }
    // The numbering callers use now lacks the deleted messages.
    std::sort(deleted.begin(), deleted.end());
    // A number given twice would otherwise erase a second entry, one belonging to another message.
    deleted.erase(std::unique(deleted.begin(), deleted.end()), deleted.end());
    // Erased from the highest number down, so the lower positions stay valid. Taking 2 and 4 out
    // of a, b, c, d, e removes d, then b, and leaves a, c, e; going upwards, the second step would
    // hit e.
    for (auto it = deleted.rbegin(); it != deleted.rend(); ++it)
      if (*it >= 1 && static_cast<size_t>(*it) <= _referenceIdentifiers.size())
        _referenceIdentifiers.erase(_referenceIdentifiers.begin() + (*it - 1));
  } catch (...) {
    endSession();
    throw;
  }
}

void ProtocolTranslator::deleteMailFrom(const std::shared_ptr<HostObject>& host) {
  setGaugeValue(0);
  setContextHost(host);
  if (!login(host)) {
    endSession();
    setGaugeValue(1000);
    return;
  }
  int n = numberOfMessages();
  // The whole mailbox is meant, so session numbers are used directly without comparing names.
  // Counting upwards needs a protocol that keeps its numbers until the session ends. The test for
  // n also guards the division below.
  if (_deleteMessages && n > 0) {
    uint32_t step = static_cast<uint32_t>(800 / n);
    for (int i = 1; i <= n; ++i) {
      deleteMessageAtIndex(i);
      if (!hasPendingReplies()) flush();
      advanceGauge(step);
    }
    _referenceIdentifiers.clear();
  }
  endSession();
  setGaugeValue(1000);
}

// --- Writing the temporary mail file -----------------------------------------

std::string ProtocolTranslator::mailFromWithFields(const std::string& from, const std::string& date) {
  // Returns the separator line without its leading "From ", ending in a line feed. A date that is
  // missing or gives a negative time, which includes dates before 1970, is replaced by the current
  // time.
  int64_t when = date.empty() ? -1 : TQGetDate(date);
  if (when < 0) when = static_cast<int64_t>(time(nullptr));
  std::optional<std::string> sender;
  if (!from.empty()) {
    SenderParser parser;
    {
      std::lock_guard<std::mutex> g(parserLock());
      // The parser is copied out and called after the lock is released, so a slow one does not
      // hold up setSenderParser, and one that calls it does not deadlock.
      parser = senderParser();
    }
    try {
      sender = parser ? parser(from) : plainSender(from);
    } catch (const std::exception&) {
      // A parser that throws costs only the sender's name, not the message.
      sender.reset();
    }
  }
  if (!sender || sender->empty()) sender = "Mirabox";
  time_t t = static_cast<time_t>(when);
  char text[64];
  // ctime_r returns null for a year it cannot express. The replacement has the same layout, line
  // feed included, so that callers can rely on both.
  if (!ctime_r(&t, text)) snprintf(text, sizeof text, "Thu Jan  1 00:00:00 1970\n");
  return separatorSafe(*sender) + " " + text;
}

std::string ProtocolTranslator::mailFromWithHeader(const Header* header) {
  if (header) {
    // A separator the header already carries wins over its From and Date fields, so the envelope
    // sender and time are not replaced.
    if (auto mailFrom = header->mailFrom()) return *mailFrom;
    auto from = header->from();
    auto date = header->date();
    return mailFromWithFields(from ? std::string(tq::trimmed(*from)) : std::string(),
                              date ? std::string(tq::trimmed(*date)) : std::string());
  }
  return mailFromWithFields({}, {});
}

void ProtocolTranslator::correctHeader(Header& header) {
  // Fills in only what is missing, so calling it twice changes nothing.
  if (!header.mailFrom()) header.setMailFrom(mailFromWithHeader(&header));
}

void ProtocolTranslator::writeHeader(const std::shared_ptr<Header>& header) {
  if (!header) {
    // The text already ends in a line feed, so the next write makes the blank line that ends an
    // empty header.
    writeLineWithFormat("From %s", mailFromWithHeader(nullptr).c_str());
    writeCString("\n");
    return;
  }
  // Has to come first: it fixes the sender and the time in the header, so the line written below
  // matches what the header says from then on.
  correctHeader(*header);
  std::string separator = "From " + mailFromWithHeader(header.get());
  if (separator.back() != '\n') separator += '\n';
  _tempWriter.append(separator);
  // The separator line was written first; any other line that would read
  // as one is escaped.
  bool separatorSeen = false;
  // Lines "From x", "To: y", "From z" come out as "To: y" and ">From z", because the first one
  // stands for the separator already written.
  for (const auto& line : header->lines()) {
    if (tq::hasPrefix(line, "From ")) {
      if (!separatorSeen) {
        separatorSeen = true;
        continue;
      }
      _tempWriter.append(">");
    }
    writeCString(line);
  }
  // The blank line that ends the header; the body is written after it.
  writeCString("\n");
}

void ProtocolTranslator::writeCString(std::string_view line) {
  // Only a CR directly before the final LF is dropped: "ab\r\n" is written as "ab\n", while a CR
  // elsewhere stays. The length test keeps the second index in range for an empty or one-byte
  // line.
  if (line.size() > 1 && line[line.size() - 1] == '\n' && line[line.size() - 2] == '\r') {
    _tempWriter.buffer().append(line.data(), line.size() - 2);
    _tempWriter.append("\n");
  } else {
    _tempWriter.append(line);
  }
}

void ProtocolTranslator::writeLine(std::string_view line) {
  if (tq::hasSuffix(line, "\r\n")) {
    _tempWriter.buffer().append(line.data(), line.size() - 2);
    _tempWriter.append("\n");
    return;
  }
  writeCString(line);
}

void ProtocolTranslator::writeLineWithFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The format is read printf style, so text from a server or a message must come in as an
  // argument, never as the format.
  std::string text = tq::stringWithFormatV(format, args);
  va_end(args);
  if (tq::hasSuffix(text, "\r\n")) text.replace(text.size() - 2, 2, "\n");
  _tempWriter.append(text);
}

// --- Steps of the transaction ----------------------------------------------

bool ProtocolTranslator::askAboutLock(tq::TQLockFile& lock, const std::string& error, const std::string& message) {
  for (;;) {
    // Tried without force before the user is asked, so a free lock raises no question.
    if (lock.lockWithForce(false)) return true;
    int answer = tq::ErrorHandler::mainHandler().requestResponseForError(error, tq::ProcessInfo::processName(), message,
                                                                         tq::localized("Yes"), tq::localized("No"),
                                                                         tq::localized("Force"));
    // 0 gives up, a positive answer goes round to try again, and a negative one forces the lock.
    // If forcing fails, the user is asked once more.
    if (answer == 0) return false;
    if (answer < 0 && lock.lockWithForce(true)) return true;
  }
}

bool ProtocolTranslator::openTempFile() {
  // The lock comes before the open, so that a file another translator is filling is not touched.
  if (!askAboutLock(*_tempFileLock,
                    tq::localized("Unable to obtain a lock on the temporary mail file.  Aborting the requested "
                                  "transaction."),
                    localizedFill("Temporary mail file %@ is currently locked.  Would you like to attempt to obtain "
                                  "the lock again?",
                                  {_tempMailFile}))) {
    tq::ErrorHandler::mainHandler().logError(
        tq::localized("Unable to obtain a lock on the temporary mail file.  Aborting the requested transaction."));
    return false;
  }
  if (!_tempWriter.open(_tempMailFile)) {
    TQ_LOG_ERROR(kClassName, "%s", _tempWriter.error().c_str());
    tq::ErrorHandler::mainHandler().logCritical(tq::localized("Unable to open temporary mail file."));
    return false;
  }
  return true;
}

void ProtocolTranslator::finishTempFile() {
  // Does nothing once the writer is closed, so it can be called again on the way out. A failure is
  // only logged here; callers find out from durableMessages how much can be used.
  if (_tempWriter.isOpen() && !_tempWriter.finish(!_scratchDestination))
    tq::ErrorHandler::mainHandler().logCritical(
        localizedFill("Unable to write the temporary mail file: %@", {_tempWriter.error()}));
}

void ProtocolTranslator::closeTempFile() {
  finishTempFile();
  if (_tempFileLock->hasLock() && !_tempFileLock->unlock()) {
    // The error text is made before the unlink below, which could change errno. The lock file is
    // then removed by hand, so that it does not block later runs.
    tq::ErrorHandler::mainHandler().logError(
        localizedFill("Problem unlocking temporary mail file: %s", {strerror(errno)}));
    unlink(_tempFileLock->lockFilePath().c_str());
  }
}

bool ProtocolTranslator::appendTempFileToDestination(std::string* why) {
  // Not O_APPEND: the kernel copies only into a plain descriptor. The locks
  // keep every other writer out, and the end is looked up under them.
  tq::FileDescriptor destination(tq::FileManager::openMailboxFile(_mailDestination, O_RDWR | O_CREAT, 0600, why));
  const int dest = destination.get();
  bool created = false;
  if (!destination) {
    tq::ErrorHandler::mainHandler().logCritical(tq::localized("Unable to open mail destination."));
    return false;
  }
  struct stat st {};
  // A directory, pipe or device cannot be measured and cut back like a file, so it is refused
  // before anything is written.
  if (fstat(dest, &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = tq::stringWithFormat("%s is not a regular file", _mailDestination.c_str());
    tq::ErrorHandler::mainHandler().logCritical(tq::localized("Unable to open mail destination."));
    return false;
  }
  // Also true for a mailbox that existed but was empty; syncing the directory once more does no
  // harm.
  created = st.st_size == 0;
  if (!_tempFileLock->lock()) {
    *why = "temporary mail file locked";
    tq::ErrorHandler::mainHandler().logCritical(
        localizedFill("Temporary mail file is locked by another process (pid %d)",
                      {std::to_string(_tempFileLock->lockingProcess())}));
    return false;
  }
  tq::FileDescriptor temp(open(_tempMailFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!temp) {
    *why = tq::stringWithFormat("%s: %s", _tempMailFile.c_str(), strerror(errno));
    tq::ErrorHandler::mainHandler().logCritical(tq::localized("Unable to open temporary mail file."));
    return false;
  }
  // Leaves the descriptor at the end, where the writes below go on, and remembers the length to
  // cut back to on failure.
  off_t original = lseek(dest, 0, SEEK_END);
  int error = 0;
  bool ok = original >= 0;
  if (!ok) error = errno;
  // A mailbox that does not end with a line feed gets one first, so the
  // separator line starts a line.
  if (ok && original > 0) {
    char last = '\n';
    // pread leaves the file offset alone, so the next write still lands at the end. With 100 bytes
    // the last one is at 99; if it is not a line feed, one goes to 100 and the messages start at
    // 101. A failure cuts back to 100, which removes the added line feed too.
    if (pread(dest, &last, 1, original - 1) != 1) {
      ok = false;
      error = errno;
    } else if (last != '\n' && write(dest, "\n", 1) != 1) {
      ok = false;
      error = errno ? errno : ENOSPC;
    }
  }
  if (ok) ok = copyAll(temp.get(), dest, &error);
  // The data has to be on disk before delivery is reported, because the temporary file is unlinked
  // next and the server's copies may then be deleted.
  if (ok && !_scratchDestination && fsync(dest) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    // Nothing half-written stays behind.
    if (original >= 0 && ftruncate(dest, original) == 0) fsync(dest);
    *why = tq::stringWithFormat("%s: %s", _mailDestination.c_str(), strerror(error));
  }
  temp.reset();
  // Some file systems report a write error only on close, so this still counts as a failed
  // delivery. An earlier error keeps its own text.
  if (!destination.close() && ok) {
    ok = false;
    *why = tq::stringWithFormat("%s: %s", _mailDestination.c_str(), strerror(errno));
  }
  if (ok && created && !_scratchDestination) syncDirectoryOf(_mailDestination);
  if (!ok) tq::ErrorHandler::mainHandler().logCritical(tq::localized("Unable to open mail destination."));
  return ok;
}

bool ProtocolTranslator::writeMessagesToMailDestination() {
  // _delivered becomes true only when the append succeeded. The method itself also returns true
  // when the messages went to a recovery file, so the two must not be confused.
  _delivered = false;
  refusePipedDestination("writeMessagesToMailDestination");
  if (!askAboutLock(*_mailFileLock,
                    tq::localized("Unable to obtain a lock on the spool file.  Aborting the requested transaction."),
                    localizedFill("Mail destination %@ is locked by another process.  Would you like to attempt to "
                                  "obtain the lock again?",
                                  {_mailDestination})))
    return attemptToSaveMessages();
  std::string why;
  bool ok = appendTempFileToDestination(&why);
  if (!ok) TQ_LOG_ERROR(kClassName, "%s", why.c_str());
  // Released before a rescue is tried: the save file is a separate file and does not need the
  // mailbox held.
  _mailFileLock->unlock();
  if (!ok) return attemptToSaveMessages();
  _delivered = true;
  return true;
}

bool ProtocolTranslator::attemptToSaveMessages() {
  std::string stem = tq::standardizePath(tq::stringWithFormat(
      "%s/Mirabox.%s.%d.%ld", tq::ProcessInfo::temporaryDirectory().c_str(), tq::ProcessInfo::loginName().c_str(),
      tq::ProcessInfo::processIdentifier(), static_cast<long>(time(nullptr))));
  // A second save in the same second gets a number of its own.
  tq::FileDescriptor save;
  std::string candidate = stem + ".save";
  for (int i = 1; i < 100 && !save; ++i) {
    // O_EXCL makes sure an earlier save is never overwritten. If the name is taken, "-1", "-2" and
    // so on are tried; another error, such as a missing directory, ends the loop at once because a
    // new name would not help.
    save.reset(open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!save && errno != EEXIST) break;
    if (!save) candidate = tq::stringWithFormat("%s-%d.save", stem.c_str(), i);
  }
  tq::FileDescriptor temp(open(_tempMailFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  int error = 0;
  // Noted before the close, after which the descriptor no longer tells whether this call created
  // the file. Only a file made here may be unlinked on failure.
  const bool made = save.valid();
  // The steps stop at the first that fails, and the sync belongs to them: the temporary file is
  // removed later, which leaves this copy as the one to recover from.
  bool ok = save && temp && copyAll(temp.get(), save.get(), &error) && fsync(save.get()) == 0;
  temp.reset();
  if (!save.close()) ok = false;
  if (!ok) {
    if (made) unlink(candidate.c_str());
    notifyOfSeriousMailWritingFailure();
    return false;
  }
  // Set only for a complete copy, so a non-empty _lastSaveFile names a file that holds the
  // messages.
  _lastSaveFile = candidate;
  tq::ErrorHandler::mainHandler().logCritical(localizedFill(
      "Mirabox was unable to write your mail messages to %@.  Mirabox has saved the downloaded messages in %@.  You "
      "should attempt to recover these messages in the near future.",
      {_mailDestination, candidate}));
  // True means the messages were kept, not delivered: _delivered is still false, so callers report
  // nothing as retrieved.
  return true;
}

void ProtocolTranslator::notifyOfSeriousMailWritingFailure() {
  std::string text = localizedFill(
      "Mirabox was unable to write your mail messages to %@.  You should attempt to recover the messages that have "
      "been downloaded in %@ BEFORE clicking OK.",
      {_mailDestination, _tempMailFile});
  // Waits until the user has read it: the file is removed afterwards.
  tq::ErrorHandler::mainHandler().requestResponseForError(text, tq::ProcessInfo::processName(), text,
                                                          tq::localized("OK"), "", "");
}

}  // namespace mirabox
