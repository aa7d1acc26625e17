/*
 * Drives a POP2 mailbox over the port handler as a strict dialogue of one command and one reply.
 * The login steps run in order: the greeting is checked, the user name is vetted, then HELO sends
 * name and password together and yields the message count. Fetching and deleting share one read
 * routine and one acknowledgement routine, so the server is answered the same way in both. What
 * links them is a pair of maps keyed by message number: a fetch fills them, and a delete works
 * only for a number found there. Starting a new retrieval empties them.
 */
#include "retrieval/Pop2Translator.h"

#include <cctype>

#include "foundation/Bundle.h"
#include "foundation/TQString.h"
#include "message/MD5.h"
#include "retrieval/HostObject.h"
#include "retrieval/Imap4Translator.h"

namespace mirabox {

namespace {

// HELO is a single line, so a CR or LF inside the name or password would end it early and turn the
// rest into another command.
bool hasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

// The number is put in by text replacement after translation, so the translated string never
// serves as a printf format. With 7, "Problem fetching message %d." ends in "message 7."
std::string localizedWithNumber(const char* english, int number) {
  std::string text = tq::localized(english);
  tq::replaceAll(text, "%d", std::to_string(number));
  return text;
}

// The decimal number right after the first character of a reply; nothing
// when there is none or it is out of range.
std::optional<uint64_t> numberAfterFirst(std::string_view line) {
  // The first character is skipped unread; callers check it themselves. "#12 messages" gives 12
  // and "= 340" gives 340, while "#" or "#x" gives nothing.
  if (line.size() < 2) return std::nullopt;
  size_t i = 1;
  while (i < line.size() && line[i] == ' ') ++i;
  if (i >= line.size() || !isdigit(static_cast<unsigned char>(line[i]))) return std::nullopt;
  uint64_t value = 0;
  for (; i < line.size() && isdigit(static_cast<unsigned char>(line[i])); ++i) {
    value = value * 10 + static_cast<uint64_t>(line[i] - '0');
    // Testing after every digit keeps the value far below the 64-bit limit, so a long run of
    // digits cannot wrap round to a small number.
    if (value > (1ull << 40)) return std::nullopt;
  }
  return value;
}

}  // namespace

TranslatorClass Pop2Translator::translatorClass() {
  return {"POP2", 109, 0, 2, [] { return std::make_shared<Pop2Translator>(); }};
}

std::string Pop2Translator::replyText(std::string_view line) {
  if (!line.empty()) line.remove_prefix(1);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // Control characters other than tab become "?", since this text ends up in error messages: "-no
  // such user\r\n" comes out as "no such user".
  std::string out(tq::trimmed(line));
  for (char& c : out)
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) c = '?';
  return out;
}

// --- Logging in ------------------------------------------------------------

bool Pop2Translator::negotiateSecurity() {
  // The count of an earlier session must not outlive a login that fails; only an accepted HELO
  // sets it again.
  _numberOfMessages = 0;
  if (!isAcceptable(connectResponse())) {
    setErrorText(replyText(connectResponse()));
    return false;
  }
  if (contextHost()->security() == HostObject::Security::TLS && !portHandler().isEncrypted()) {
    setError("The connection to %s is not encrypted.", hostName().c_str());
    return false;
  }
  return ProtocolTranslator::negotiateSecurity();  // POP2 has no STARTTLS
}

bool Pop2Translator::userLogin() {
  const std::string& user = contextHost()->username();
  // Nothing is sent at this step, because HELO carries both name and password. A space in the name
  // would make the server take the rest of it for the start of the password.
  if (hasLineBreak(user) || user.find(' ') != std::string::npos || user.empty()) {
    setError("The user name for %s cannot be sent with HELO.", hostName().c_str());
    return false;
  }
  setGaugeValue(50);
  return true;
}

// Sends HELO and takes the message count from its reply. Each failure sets an error and closes the
// port, except that a missing password sets no error here.
bool Pop2Translator::passwordLogin() {
  auto password = loginPassword();
  if (!password) {
    portHandler().closePort();
    return false;
  }
  if (hasLineBreak(*password)) {
    setError("The password for %s contains a line break.", hostName().c_str());
    portHandler().closePort();
    return false;
  }
  // Asked before the HELO line is built, so a refused plaintext login puts no password on the
  // wire.
  if (!portHandler().plaintextLoginAllowed(contextHost()->allowsPlaintextLogin())) {
    setErrorText(portHandler().error());
    portHandler().closePort();
    return false;
  }
  std::string text = "HELO " + contextHost()->username() + " " + *password + "\r\n";
  // Password and command line are each overwritten as soon as they have been used, the command
  // line even when sending failed.
  std::fill(password->begin(), password->end(), '\0');
  bool sent = portHandler().sendSecretString(text);
  std::fill(text.begin(), text.end(), '\0');
  auto reply = sent ? portHandler().nextString() : std::nullopt;
  if (!reply) {
    setErrorText(portHandler().error());
    portHandler().closePort();
    return false;
  }
  if (!isAcceptable(*reply)) {
    setErrorText(replyText(*reply));
    portHandler().closePort();
    return false;
  }
  auto count = numberAfterFirst(*reply);
  // Indexing the first character is valid because isAcceptable has already turned down an empty
  // reply. "#0" passes and means an empty mailbox.
  if ((*reply)[0] != '#' || !count || *count > 0x7fffffff) {
    setError("The server did not say how many messages there are: %s", replyText(*reply).c_str());
    portHandler().closePort();
    return false;
  }
  if (*count > static_cast<uint64_t>(kMaximumMessages)) {
    // POP2 cannot list its messages, so nothing bears such a count out.
    setError("The server counts %llu messages; more than %d are not believed.", static_cast<unsigned long long>(*count),
             kMaximumMessages);
    portHandler().closePort();
    return false;
  }
  _numberOfMessages = static_cast<uint32_t>(*count);
  setGaugeValue(100);
  return true;
}

int Pop2Translator::numberOfMessages() { return static_cast<int>(_numberOfMessages); }

// --- Headers ---------------------------------------------------------------

std::shared_ptr<Header> Pop2Translator::mailHeaderAtIndex(int) { return nullptr; }

std::optional<std::vector<std::shared_ptr<Header>>> Pop2Translator::retrieveHeadersFrom(
    const std::shared_ptr<HostObject>& host) {
  // Nothing is sent: the call reports that listing is unsupported, fills the gauge and returns no
  // list, which differs from an empty one.
  setContextHost(host);
  reportCritical(tq::localized("listing of messages is not supported on this host."));
  setGaugeValue(1000);
  return std::nullopt;
}

// --- Messages --------------------------------------------------------------

Pop2Translator::Read Pop2Translator::readMessage(int number, std::string* bytes) {
  // Refused means that the server has no such message and the dialogue is still in step; it is not
  // reported here, so a caller that cares must do so. Failed has already been reported.
  if (!portHandler().sendStringWithFormat("READ %d\r\n", number)) {
    reportError(portHandler().error());
    return Read::Failed;
  }
  auto reply = portHandler().nextString();
  if (!reply) {
    reportError(portHandler().error());
    return Read::Failed;
  }
  if (!isAcceptable(*reply)) return Read::Refused;
  auto length = (*reply)[0] == '=' ? numberAfterFirst(*reply) : std::nullopt;
  if (length && *length == 0) return Read::Refused;  // no such message
  if (!length || *length > kMaximumMessageLength) {
    reportError(localizedWithNumber("Problem fetching message %d.", number));
    // The dialogue cannot go on from an answer it does not understand.
    portHandler().closePort();
    return Read::Failed;
  }
  if (!portHandler().sendString("RETR\r\n")) {
    reportError(portHandler().error());
    return Read::Failed;
  }
  // Exactly the announced bytes: grown as they arrive, never more.
  bytes->clear();
  static thread_local char chunk[65536 + 1];
  while (bytes->size() < *length) {
    // Asking for no more than is still missing leaves the following reply unread. A message of
    // 100000 bytes takes at least two rounds, 65536 and then 34464.
    size_t want = std::min<uint64_t>(*length - bytes->size(), sizeof chunk - 1), got = 0;
    // Zero bytes received counts as a closed connection; otherwise the loop would never end.
    if (!portHandler().receiveBytes(chunk, want, &got) || got == 0) {
      reportError(portHandler().error().empty() ? std::string("the connection was closed") : portHandler().error());
      portHandler().closePort();
      return Read::Failed;
    }
    bytes->append(chunk, got);
  }
  return Read::Message;
}

bool Pop2Translator::acknowledge(bool deleteIt) {
  if (!portHandler().sendString(deleteIt ? "ACKD\r\n" : "ACKS\r\n")) {
    reportError(portHandler().error());
    return false;
  }
  // The reply must be read even if its content is not needed, or the next command would take it
  // for its own answer.
  auto reply = portHandler().nextString();
  if (!reply) {
    reportError(portHandler().error());
    return false;
  }
  return isAcceptable(*reply);
}

void Pop2Translator::willRetrieveMessages(const std::vector<int>&) {
  _retrievedDigests.clear();  // a new retrieval's numbering
  _retrievedSizes.clear();
}

bool Pop2Translator::retrieveMessageAtIndex(int number) {
  // With 10 messages, number 3 sets the gauge to 100 + 90 * 3 = 370; the first 100 belong to the
  // login.
  if (_numberOfMessages > 0)
    setGaugeValue(100 + (900 / _numberOfMessages) * static_cast<uint32_t>(number > 0 ? number : 0));
  std::string bytes;
  if (readMessage(number, &bytes) != Read::Message) return false;
  Imap4Translator::writeMessageText(*this, bytes, true);
  // Kept on the server: the message is not stored yet (the destination is
  // written when the transaction is over). It is deleted afterwards.
  if (!acknowledge(false)) return false;
  // Recorded only after the server accepted the acknowledgement, so a message whose fetch broke
  // off has no digest and deleteMessageAtIndex refuses it.
  _retrievedDigests[number] = stringWithMD5Encoding(bytes);
  _retrievedSizes[number] = bytes.size();
  return true;
}

std::string Pop2Translator::identityOfRetrievedMessage(int number) {
  auto digest = _retrievedDigests.find(number);
  auto size = _retrievedSizes.find(number);
  // Empty for a number that was not fetched, and also after its deletion, which removes the
  // digest.
  if (digest == _retrievedDigests.end() || size == _retrievedSizes.end()) return {};
  return std::to_string(size->second) + "/" + digest->second;
}

// --- Deleting and logging out ------------------------------------------------

bool Pop2Translator::deleteMessageAtIndex(int number) {
  auto known = _retrievedDigests.find(number);
  if (known == _retrievedDigests.end()) {
    reportError(localizedWithNumber("Couldn't delete message %d.", number));
    return false;
  }
  std::string bytes;
  Read read = readMessage(number, &bytes);
  if (read != Read::Message) {
    // Only a refusal is reported here, because readMessage has already reported a failure.
    if (read == Read::Refused) reportError(localizedWithNumber("Couldn't delete message %d.", number));
    return false;
  }
  bool same = stringWithMD5Encoding(bytes) == known->second;
  if (!same)
    reportError(tq::stringWithFormat("Message %d is not the one that was fetched; it was not deleted.", number));
  // The acknowledgement comes first in the condition so that it is sent in both cases: the server
  // waits for one after RETR, and a differing message gets ACKS.
  if (!acknowledge(same) || !same) return false;
  // A second deletion of the same number now fails at the lookup instead of reading the message
  // again.
  _retrievedDigests.erase(known);
  return true;
}

bool Pop2Translator::logOut() {
  // Without a login there is nothing to end, and that counts as success. QUIT is sent without
  // waiting for a reply.
  if (!portHandler().isLoggedIn()) return true;
  if (!portHandler().sendString("QUIT\r\n")) {
    setError("%s: %s", hostName().c_str(), portHandler().error().c_str());
    return false;
  }
  return true;
}

}  // namespace mirabox
