/*
 * Runs the client side of POP3 sessions over the port handler. Listing headers, or reading one
 * message by its identity, takes a whole session from login to logout inside one call; fetching
 * goes step by step, with numberOfMessages, willRetrieveMessages, retrieveMessageAtIndex and
 * deleteMessageAtIndex called within a session that logOut ends. Replies carry no tag, so they
 * must be read in the order of the commands and each to its end, even when its content is
 * unwanted. The sizes from LIST, the names from UIDL and the plan of commands sent ahead are
 * shared by these steps and hold for one session.
 */
#include "retrieval/PopTranslator.h"

#include <algorithm>
#include <unordered_set>

#include "foundation/Bundle.h"
#include "foundation/TQLog.h"
#include "foundation/TQString.h"
#include "foundation/TQUserDefaults.h"
#include "message/Header.h"
#include "message/MD5.h"
#include "retrieval/HostObject.h"

namespace mirabox {

namespace {

// Passed to the log calls as the source of the message.
constexpr const char* kClassName = "PopTranslator";

// A server's text fit for an error message: no line end, no control
// characters (which could drive a terminal).
std::string printable(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  std::string out(text);
  // Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable; a tab is kept as well.
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && u != '\t') || u == 0x7f) c = '?';
  }
  return out;
}

// Used on user names and passwords before they go into a command: a line break there would end the
// command early and make the rest a command of its own.
bool hasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

// CR LF at the end becomes LF, as header lines are kept.
std::string headerLine(std::string_view line) {
  if (line.size() > 1 && line[line.size() - 1] == '\n' && line[line.size() - 2] == '\r')
    return std::string(line.substr(0, line.size() - 2)) + "\n";
  return std::string(line);
}

}  // namespace

// Being static, this is one value for all translators in the process. readTopReply turns it off
// when a TOP status line gives no size, and the listing methods turn it on again when they finish.
std::atomic<bool> PopTranslator::s_sizesFromTop{true};

TranslatorClass PopTranslator::translatorClass() {
  // 110 is the standard port for POP3 and 995 the one for POP3 over TLS.
  return {"POP3", 110, 995, 3, [] { return std::make_shared<PopTranslator>(); }};
}

PopTranslator::PopTranslator()
    : _reader([](const std::string& from, const std::string& date) {
        // The lambda captures nothing, so the reader holds no pointer back to this translator.
        return "From " + ProtocolTranslator::mailFromWithFields(from, date);
      }) {}

// Removes any one leading dot, in place. stripDot below differs: it answers a copy and drops a dot
// only where two lead, so ".a" stays ".a" there but becomes "a" here.
std::string& PopTranslator::stripDotFromCString(std::string& line) {
  if (!line.empty() && line[0] == '.') line.erase(0, 1);
  return line;
}

std::string PopTranslator::stripDot(const std::string& line) {
  return tq::hasPrefix(line, "..") ? line.substr(1) : line;
}

void PopTranslator::setErrorFromReply(std::string_view line) {
  setErrorText(printable(PopReplyReader::errorText(line)));
}

bool PopTranslator::command(const std::string& text, std::string_view* reply) {
  // False means only that the connection failed; a "-ERR" reply still answers true, so callers
  // must test the reply with isAcceptable. No error text is set here, which leaves each caller to
  // choose how it is reported.
  if (!portHandler().sendString(text)) return false;
  auto line = portHandler().nextLine();
  if (!line) return false;
  *reply = *line;
  return true;
}

// --- Logging in ------------------------------------------------------------

bool PopTranslator::readCapabilities() {
  // Cleared first because this runs a second time after STLS, and an answer from before must not
  // survive a refusal. _capabilitiesKnown is set only once the whole list has been read:
  // loadIdentifiers takes "known, without UIDL" as a reason not to ask, but still tries UIDL on a
  // server that refused CAPA.
  _capabilitiesKnown = _pipelining = _uidl = false;
  std::string_view reply;
  if (!command("CAPA\r\n", &reply)) {
    setErrorText(portHandler().error());
    return false;
  }
  if (!isAcceptable(reply)) return true;  // an old server: nothing is offered
  for (;;) {
    auto line = portHandler().nextLine();
    if (!line) {
      setErrorText(portHandler().error());
      return false;
    }
    if (PopReplyReader::isTerminator(*line)) break;
    std::string name = PopReplyReader::capabilityName(PopReplyReader::unstuffed(*line));
    if (name == "PIPELINING") _pipelining = true;
    if (name == "UIDL") _uidl = true;
  }
  _capabilitiesKnown = true;
  return true;
}

bool PopTranslator::negotiateSecurity() {
  // Drops any plan left from an earlier session, whose message numbers mean nothing in this one.
  resetPipeline();
  auto security = contextHost()->security();
  if (security == HostObject::Security::TLS && !portHandler().isEncrypted()) {
    setError("The connection to %s is not encrypted.", hostName().c_str());
    return false;
  }
  if (!readCapabilities()) return false;
  // For the other settings the session goes on with the capabilities just read.
  if (security != HostObject::Security::StartTLS) return true;
  std::string_view reply;
  if (!command("STLS\r\n", &reply)) {
    setErrorText(portHandler().error());
    return false;
  }
  if (!isAcceptable(reply)) {
    // Never falls back to plain text.
    setError("The server refused to start TLS: %s", printable(reply).c_str());
    return false;
  }
  if (!portHandler().startTLS()) {
    setErrorText(connectionFailureText());
    return false;
  }
  // What the server offered in plain text no longer counts.
  return readCapabilities();
}

std::optional<std::string> PopTranslator::digestPrefix() {
  // Nothing is answered both when the user did not choose APOP and when the greeting has no time
  // stamp. userLogin asks only after checking the choice, so there it can only mean the stamp is
  // missing.
  if (!contextHost() || !contextHost()->usesAPOP()) return std::nullopt;
  auto stamp = PopReplyReader::timeStamp(connectResponse());
  if (!stamp) TQ_LOG_ERROR(kClassName, "Server (%s) does not support APOP authorization", hostName().c_str());
  return stamp;
}

bool PopTranslator::APOPUserLoginWithDigestPrefix(const std::string& timeStamp) {
  if (timeStamp.empty()) return false;
  // The password stays in _password if the server refuses the digest, so that passwordLogin can
  // use it for a fallback without asking again.
  if (_password.empty()) {
    auto password = loginPassword();
    if (!password) return false;
    _password = *password;
  }
  // The digest is taken over the time stamp, angle brackets included, followed directly by the
  // password.
  std::string digest = stringWithMD5Encoding(timeStamp + _password);
  std::string_view reply;
  if (!command(tq::stringWithFormat("APOP %s %s\r\n", contextHost()->username().c_str(), digest.c_str()), &reply)) {
    setErrorText(portHandler().error());
    return false;
  }
  if (!isAcceptable(reply)) {
    setErrorFromReply(reply);
    return false;
  }
  _usingAPOP = true;
  return true;
}

bool PopTranslator::userLogin() {
  // Both must start clean, since passwordLogin goes by them: _usingAPOP tells it that the login is
  // already complete, and a password left from an earlier login would be sent instead of a fresh
  // one.
  _usingAPOP = false;
  _password.clear();
  const auto& host = contextHost();
  if (hasLineBreak(host->username())) {
    setError("The user name for %s contains a line break.", hostName().c_str());
    return false;
  }
  bool continueAfterFailure = tq::TQUserDefaults::standardUserDefaults().boolForKey("ContinueAfterFailedAPOP");
  if (host->usesAPOP()) {
    auto stamp = digestPrefix();
    if (stamp) {
      if (APOPUserLoginWithDigestPrefix(*stamp)) {
        setGaugeValue(50);
        return true;
      }
      // Going on to USER needs both the user default and a connection that outlived the refusal.
      // The error from the APOP attempt is already set when this answers false.
      if (!continueAfterFailure || !portHandler().isLoggedIn()) return false;
    } else if (!continueAfterFailure) {
      // The password is not sent in the clear because the server did not
      // offer the digest the user chose.
      std::string text = tq::localized("Server (%@) does not support APOP authorization");
      tq::replaceAll(text, "%@", hostName());
      setErrorText(text);
      return false;
    }
  }
  // Reached without APOP and also as its fallback, so both ways pass this check before USER is
  // sent.
  if (!portHandler().plaintextLoginAllowed(host->allowsPlaintextLogin())) {
    setErrorText(portHandler().error());
    return false;
  }
  std::string_view reply;
  if (!command(tq::stringWithFormat("USER %s\r\n", host->username().c_str()), &reply)) {
    setErrorText(portHandler().error());
    return false;
  }
  if (!isAcceptable(reply)) {
    setErrorFromReply(reply);
    return false;
  }
  setGaugeValue(50);
  return true;
}

bool PopTranslator::passwordLogin() {
  // The server accepted the digest in userLogin, so there is no PASS to send; only the stored
  // password has to go.
  if (_usingAPOP) {
    _password.clear();
    return true;
  }
  // Filled already when a failed APOP attempt came before.
  if (_password.empty()) {
    auto password = loginPassword();
    if (!password) {
      portHandler().closePort();
      return false;
    }
    _password = *password;
  }
  if (hasLineBreak(_password)) {
    _password.clear();
    setError("The password for %s contains a line break.", hostName().c_str());
    portHandler().closePort();
    return false;
  }
  std::string text = "PASS " + _password + "\r\n";
  // Cleared before the command is sent, so that neither failure below leaves it in the member.
  // From here on each failure also closes the port, as the earlier ones in this method do, while
  // userLogin leaves the port open.
  _password.clear();
  std::string_view reply;
  bool sent = command(text, &reply);
  std::fill(text.begin(), text.end(), '\0');
  if (!sent) {
    setErrorText(portHandler().error());
    portHandler().closePort();
    return false;
  }
  if (!isAcceptable(reply)) {
    setErrorFromReply(reply);
    portHandler().closePort();
    return false;
  }
  setGaugeValue(100);
  return true;
}

// --- Counting and naming ---------------------------------------------------

void PopTranslator::loadIdentifiers(int count) {
  // Emptied first, so that each early return leaves the session without names instead of with old
  // ones. The names are accepted all together or not at all.
  setSessionIdentifiers({});
  // The count can be -1 here, when STAT answered without a number.
  if (count <= 0 || (_capabilitiesKnown && !_uidl)) return;
  std::string_view reply;
  if (!command("UIDL\r\n", &reply)) {
    reportError(portHandler().error());
    return;
  }
  if (!isAcceptable(reply)) return;
  std::vector<std::string> names(static_cast<size_t>(count));
  bool consistent = true;
  for (;;) {
    auto line = portHandler().nextLine();
    if (!line) {
      reportError(portHandler().error());
      return;
    }
    if (PopReplyReader::isTerminator(*line)) break;
    int number = 0;
    std::string_view name;
    // parseListingLine lets no number below 1 through, so with the test against count the index
    // number - 1 stays inside names. A bad line only marks the listing as unusable; reading goes
    // on to the terminator, or the leftover lines would be taken for the reply to the next
    // command.
    if (!PopReplyReader::parseListingLine(PopReplyReader::unstuffed(*line), &number, &name) || number > count ||
        !names[static_cast<size_t>(number) - 1].empty()) {
      consistent = false;
      continue;
    }
    names[static_cast<size_t>(number) - 1] = std::string(name);
  }
  // A listing that leaves out or repeats a message cannot be trusted to
  // name the right one.
  std::unordered_set<std::string> seen;
  // With two messages, "1 a" and "2 a" fill both places, but the second insert fails and no names
  // are set.
  for (const auto& name : names)
    if (name.empty() || !seen.insert(name).second) consistent = false;
  if (consistent) setSessionIdentifiers(std::move(names));
}

bool PopTranslator::loadSizes(int count) {
  // Stays empty unless the whole listing agrees with the count. It is empty also when this answers
  // true for a server that refuses LIST, so users of _sizes must check its length and treat a
  // missing size as unknown.
  _sizes.clear();
  std::string_view reply;
  if (!command("LIST\r\n", &reply)) {
    reportError(portHandler().error());
    return false;
  }
  if (!isAcceptable(reply)) {
    // An old server that cannot list: its count is believed up to a cap.
    if (count <= kMaximumUnlistedMessages) return true;
    std::string text = tq::stringWithFormat(
        "The server counts %d messages but does not list them (%s); more than %d are not believed.", count,
        printable(reply).c_str(), kMaximumUnlistedMessages);
    portHandler().failWithProtocolError(text);
    reportError(text);
    return false;
  }
  std::vector<uint64_t> sizes;
  std::vector<bool> seen;
  std::string problem;
  for (;;) {
    auto line = portHandler().nextLine();
    if (!line) {
      reportError(portHandler().error());
      return false;
    }
    if (PopReplyReader::isTerminator(*line)) break;
    if (!problem.empty()) continue;  // read to the end, to say how many came
    int number = 0;
    std::string_view size;
    if (!PopReplyReader::parseListingLine(PopReplyReader::unstuffed(*line), &number, &size) || number > count) {
      problem = tq::stringWithFormat("The server's message listing does not match its count of %d messages: \"%s\".",
                                     count, printable(*line).c_str());
      continue;
    }
    // Grown as lines arrive, never to the claimed count up front.
    if (sizes.size() < static_cast<size_t>(number)) {
      sizes.resize(static_cast<size_t>(number));
      seen.resize(static_cast<size_t>(number));
    }
    // Looked at only after the arrays have grown to hold number.
    if (seen[static_cast<size_t>(number) - 1]) {
      problem = tq::stringWithFormat("The server lists message %d twice.", number);
      continue;
    }
    seen[static_cast<size_t>(number) - 1] = true;
    sizes[static_cast<size_t>(number) - 1] = static_cast<uint64_t>(tq::integerPrefix(size));
  }
  // Numbers are unique and none is above count by now, so an equal total proves that 1 to count
  // all came. With a count of 3 and only the lines for 1 and 3, seen has three places but two are
  // set, and the listing is refused.
  size_t listed = static_cast<size_t>(std::count(seen.begin(), seen.end(), true));
  if (problem.empty() && listed != static_cast<size_t>(count))
    problem = tq::stringWithFormat("The server counts %d messages but lists %zu.", count, listed);
  if (!problem.empty()) {
    portHandler().failWithProtocolError(problem);
    reportError(problem);
    return false;
  }
  _sizes = std::move(sizes);
  return true;
}

int PopTranslator::numberOfMessages() {
  // Answers 0 on failure with the error reported, and -1 when the server accepts STAT but names no
  // number, so callers must not use the result as a size unchecked. "+OK 3 1200" gives 3. LIST and
  // UIDL follow in the same call, which makes this the step that fills _sizes and the identifiers
  // for everything after it.
  _sizes.clear();
  std::string_view reply;
  if (!command("STAT\r\n", &reply)) {
    reportError(portHandler().error());
    return 0;
  }
  if (!isAcceptable(reply)) {
    reportError(tq::localized("Couldn't determine the number of messages.") + " " + printable(reply));
    return 0;
  }
  int count = PopReplyReader::firstInteger(reply).value_or(-1);
  if (count > 0 && !loadSizes(count)) return 0;
  loadIdentifiers(count);
  return count;
}

// --- Headers ---------------------------------------------------------------

std::shared_ptr<Header> PopTranslator::readTopReply(int number) {
  // Reads the reply to one TOP that was sent earlier, alone or in a batch. A refusal has no lines
  // after it, so the next reply can be read straight away.
  auto status = portHandler().nextLine();
  if (!status) {
    reportError(portHandler().error());
    return nullptr;
  }
  if (!isAcceptable(*status)) {
    setErrorFromReply(*status);
    return nullptr;
  }
  auto header = Header::header();
  // "+OK 1200 octets" gives 1200. A status line without a number gives 0 and turns the switch off,
  // which makes retrieveHeadersFrom ask for the sizes with LIST afterwards.
  if (sizesFromTop()) {
    int size = PopReplyReader::firstInteger(*status).value_or(0);
    if (size == 0) setSizesFromTop(false);
    header->setSize(static_cast<uint64_t>(size));
  }
  size_t length = 0;
  for (;;) {
    auto line = portHandler().nextLine();
    if (!line) {
      reportError(portHandler().error());
      break;
    }
    if (PopReplyReader::isTerminator(*line)) break;
    std::string_view text = PopReplyReader::unstuffed(*line);
    length += text.size();
    // Past the limit lines are still read but no longer kept, so memory stays bounded and the next
    // reply starts where it should.
    if (length <= PopReplyReader::kMaximumHeaderLength) header->addOther(headerLine(text));
  }
  advanceGauge(1);
  correctHeader(*header);
  return header;
}

std::shared_ptr<Header> PopTranslator::mailHeaderAtIndex(int number) {
  // One command and its reply at a time; no replies to earlier commands may be outstanding, or the
  // first of them would be read as this header.
  if (!portHandler().sendStringWithFormat("TOP %d 0\r\n", number)) {
    reportError(portHandler().error());
    return nullptr;
  }
  return readTopReply(number);
}

std::optional<std::vector<PopTranslator::ListedMessage>> PopTranslator::listMessages(
    const std::shared_ptr<HostObject>& host, const std::function<bool(const ListedMessage&)>& wanted) {
  setContextHost(host);
  // Must be cleared before logging in: further down the error text decides whether the count can
  // be used.
  setErrorText("");
  if (!login(host)) {
    if (error().empty()) setError("Unable to log in to %s.", hostName().c_str());
    return std::nullopt;
  }
  int n = numberOfMessages();
  // A count of 0 stands for an empty maildrop as well as for a failed STAT or LIST; only the error
  // text tells them apart.
  if (!error().empty()) {
    logOut();
    portHandler().closePort();
    return std::nullopt;
  }
  // A count of -1 would become a huge size without the max.
  std::vector<ListedMessage> listed(static_cast<size_t>(std::max(n, 0)));
  std::vector<int> asked;
  for (int i = 1; i <= n; ++i) {
    ListedMessage& m = listed[static_cast<size_t>(i - 1)];
    m.number = i;
    if (static_cast<size_t>(i) <= sessionIdentifiers().size())
      m.identity = sessionIdentifiers()[static_cast<size_t>(i - 1)];
    if (static_cast<size_t>(i) <= _sizes.size()) m.size = _sizes[static_cast<size_t>(i - 1)];
    // All questions are asked before the first TOP goes out. The caller sees number, identity and
    // size, each of the last two possibly unset, and no header yet.
    if (wanted(m)) asked.push_back(i);
  }
  // The TOP commands go ahead of their replies (a window at a time) where
  // the server pipelines; every reply is read, to keep the dialogue in step.
  size_t sent = 0;
  bool failed = false;
  // sent runs ahead of k by up to one window: the first round sends a full window and each later
  // one adds a single command for the reply just read. Without pipelining the window is 1, so each
  // command waits for the reply before it.
  for (size_t k = 0; k < asked.size() && portHandler().isLoggedIn(); ++k) {
    std::string batch;
    size_t window = _pipelining ? kPipelineWindow : 1;
    while (sent < asked.size() && sent < k + window) batch += tq::stringWithFormat("TOP %d 0\r\n", asked[sent++]);
    if (!batch.empty() && !portHandler().sendString(batch)) {
      reportError(portHandler().error());
      failed = true;
      break;
    }
    auto header = readTopReply(asked[k]);
    // The replies to the commands already sent are still coming, so the loop goes on although the
    // listing as a whole has failed.
    if (!header) {
      failed = true;
      continue;
    }
    std::string text;
    for (const auto& line : header->lines())
      if (!tq::hasPrefix(line, "From ")) text += line;  // the separator correctHeader may add
    listed[static_cast<size_t>(asked[k] - 1)].header = std::move(text);
  }
  setSizesFromTop(true);  // the sizes came from LIST; a TOP without one turned the switch off
  logOut();
  portHandler().closePort();
  if (failed && error().empty()) setError("Unable to read the headers of %s.", hostName().c_str());
  if (failed) return std::nullopt;
  return listed;
}

// Message numbers hold only within a session, so the number is looked up again by UIDL in this
// one. The text comes back with LF line ends but, unlike what readRetrieveReply stores, with no
// separator line and no "From " escaping. An empty identity finds nothing, because loadIdentifiers
// accepts no empty name.
std::optional<std::string> PopTranslator::messageWithIdentity(const std::shared_ptr<HostObject>& host,
                                                              const std::string& identity) {
  setContextHost(host);
  setErrorText("");
  if (!login(host)) return std::nullopt;
  int n = numberOfMessages();
  int number = 0;
  for (int i = 1; i <= n && static_cast<size_t>(i) <= sessionIdentifiers().size(); ++i)
    if (sessionIdentifiers()[static_cast<size_t>(i - 1)] == identity) number = i;
  // Filled only at the terminator, so a message cut off by a lost connection is not returned in
  // part.
  std::optional<std::string> text;
  if (number == 0) {
    setError("The message is no longer on %s.", hostName().c_str());
  } else if (!portHandler().sendStringWithFormat("RETR %d\r\n", number)) {
    reportError(portHandler().error());
  } else if (auto status = portHandler().nextLine(); !status || !isAcceptable(*status)) {
    if (status)
      setErrorFromReply(*status);
    else
      reportError(portHandler().error());
  } else {
    std::string out;
    for (;;) {
      auto line = portHandler().nextLine();
      if (!line) {
        reportError(portHandler().error());
        break;
      }
      if (PopReplyReader::isTerminator(*line)) {
        text = std::move(out);
        break;
      }
      std::string_view l = PopReplyReader::unstuffed(*line);
      if (l.size() >= 2 && l.substr(l.size() - 2) == "\r\n")
        l.remove_suffix(2);
      else if (!l.empty() && l.back() == '\n')
        l.remove_suffix(1);
      out.append(l);
      out += '\n';
    }
  }
  logOut();
  portHandler().closePort();
  return text;
}

std::optional<std::vector<std::shared_ptr<Header>>> PopTranslator::retrieveHeadersFrom(
    const std::shared_ptr<HostObject>& host) {
  uint32_t savedMaximum = gaugeMaximum();
  std::vector<std::shared_ptr<Header>> headers;
  setContextHost(host);
  // A failed login answers an empty list, not nullopt.
  if (!login(host)) return headers;
  int n = numberOfMessages();
  if (n > 0) {
    // Leaves room before and after the headers: 10 messages give a maximum of 12 and a start of 1,
    // and the step of 1 for each header then leads to 11.
    setGaugeMaximum(static_cast<uint32_t>(1.2 * n));
    setGaugeValue(static_cast<uint32_t>(0.1 * gaugeMaximum()));
  }
  if (n > 0 && _pipelining) {
    // Every reply is read, also after one that failed, to keep the dialogue
    // in step; the list still ends at the first header that failed.
    bool stopped = false;
    size_t sent = 0;
    for (int i = 1; i <= n && portHandler().isLoggedIn(); ++i) {
      std::string batch;
      // Here sent is also the number of the last message asked for, so ++sent gives the next one.
      while (sent < static_cast<size_t>(n) && sent < static_cast<size_t>(i - 1) + kPipelineWindow)
        batch += tq::stringWithFormat("TOP %zu 0\r\n", ++sent);
      if (!batch.empty() && !portHandler().sendString(batch)) {
        reportError(portHandler().error());
        break;
      }
      auto header = readTopReply(i);
      if (!header) stopped = true;
      // The list stops growing at the first gap, which keeps message i at index i - 1. The size
      // pass below relies on that.
      if (!stopped) headers.push_back(header);
    }
  } else {
    for (int i = 1; i <= n; ++i) {
      auto header = mailHeaderAtIndex(i);
      if (!header) break;
      headers.push_back(header);
    }
  }
  // Needed only when a TOP status line came without a size. Sizes for messages beyond the end of
  // the list are read and dropped.
  if (!sizesFromTop() && n != 0 && portHandler().isLoggedIn()) {
    std::string_view reply;
    if (!command("LIST\r\n", &reply)) {
      reportError(portHandler().error());
    } else if (!isAcceptable(reply)) {
      setErrorFromReply(reply);
    } else {
      for (;;) {
        auto line = portHandler().nextLine();
        if (!line) {
          reportError(portHandler().error());
          break;
        }
        if (PopReplyReader::isTerminator(*line)) break;
        int number = 0;
        std::string_view size;
        if (PopReplyReader::parseListingLine(*line, &number, &size) && static_cast<size_t>(number) <= headers.size())
          headers[static_cast<size_t>(number) - 1]->setSize(static_cast<uint64_t>(tq::integerPrefix(size)));
      }
    }
  }
  setSizesFromTop(true);
  rememberReferenceNumbering();
  logOut();
  portHandler().closePort();
  setGaugeMaximum(savedMaximum);
  setGaugeValue(1000);
  return headers;
}

// --- Messages --------------------------------------------------------------

void PopTranslator::resetPipeline() {
  // _pipelining is left alone: it tells what the server offers, not what has been sent.
  _pipelineActive = false;
  _plan.clear();
  _sent = _nextReply = 0;
  _checkedRead = false;
  _skip.clear();
}

void PopTranslator::willRetrieveMessages(const std::vector<int>& numbers) {
  // Optional for the caller: without it, or on a server that does not pipeline,
  // retrieveMessageAtIndex sends one RETR at a time. No RETR leaves from here; the first batch
  // goes out with the first message asked for.
  resetPipeline();
  if (!_pipelining || numbers.empty()) return;
  std::vector<int> wanted;
  if (!retrieveReadMessages() && !judgesReadOnRetrieval()) {
    // First every header, pipelined: which messages have been read.
    size_t sent = 0;
    for (size_t i = 0; i < numbers.size() && portHandler().isLoggedIn(); ++i) {
      std::string batch;
      while (sent < numbers.size() && sent < i + kPipelineWindow)
        batch += tq::stringWithFormat("TOP %d 0\r\n", numbers[sent++]);
      if (!batch.empty() && !portHandler().sendString(batch)) {
        reportError(portHandler().error());
        break;
      }
      auto header = readTopReply(numbers[i]);
      // A message whose header could not be read is left out along with the read ones, so no RETR
      // is planned for it.
      if (!header || header->isRead())
        _skip.insert(numbers[i]);
      else
        wanted.push_back(numbers[i]);
    }
    // Lets retrieveMessageAtIndex go by _skip instead of sending a TOP of its own between the
    // planned RETR commands.
    _checkedRead = true;
  } else {
    wanted = numbers;
  }
  _plan = std::move(wanted);
  _pipelineActive = !_plan.empty() && portHandler().isLoggedIn();
}

void PopTranslator::topUpPipeline() {
  // Refilled half a window at a time: one send for many commands.
  if (_sent < _plan.size() && _sent > _nextReply + kPipelineWindow / 2) return;
  std::string batch;
  while (_sent < _plan.size() && _sent < _nextReply + kPipelineWindow)
    batch += tq::stringWithFormat("RETR %d\r\n", _plan[_sent++]);
  if (!batch.empty() && !portHandler().sendString(batch)) reportError(portHandler().error());
}

bool PopTranslator::skipMultiline() {
  for (;;) {
    auto line = portHandler().nextLine();
    if (!line) return false;
    if (PopReplyReader::isTerminator(*line)) return true;
  }
}

void PopTranslator::drainPipeline() {
  // Gives up the plan: replies to all commands sent so far are read and thrown away, and later
  // messages are asked for singly. A refusal is one line only, so the text is skipped just after
  // an accepted status.
  while (_nextReply < _sent && portHandler().isLoggedIn()) {
    ++_nextReply;
    auto status = portHandler().nextLine();
    if (!status || (isAcceptable(*status) && !skipMultiline())) break;
  }
  _pipelineActive = false;
}

bool PopTranslator::readRetrieveReply(int number) {
  auto status = portHandler().nextLine();
  if (!status) {
    reportError(portHandler().error());
    return false;
  }
  if (!isAcceptable(*status)) {
    // A plain refusal costs this one message. Any other text means the place in the dialogue is
    // lost, and each later reply could be stored under the wrong number, so the connection is
    // given up.
    if (status->substr(0, 4) == "-ERR") {
      // The server stays in step: the other messages are still read.
      reportError(tq::stringWithFormat("The server refused message %d: %s", number, printable(*status).c_str()));
      return false;
    }
    // Not a status line: the rest of an earlier reply, or no POP3 at all.
    std::string text = tq::stringWithFormat("The server's reply to RETR %d is out of step: \"%s\".", number,
                                            printable(status->substr(0, 200)).c_str());
    portHandler().failWithProtocolError(text);
    reportError(text);
    return false;
  }
  SpoolFileWriter& writer = tempFileWriter();
  // The reader appends straight into the writer's buffer, which is flushed after a line when full,
  // so a large message need not be held in memory whole.
  _reader.begin(&writer.buffer());
  // The message's size as the server sends it: CR LF line ends and the
  // stuffed dots counted, which is at least what LIST counted.
  uint64_t sent = 0;
  for (;;) {
    auto line = portHandler().nextLine();
    if (!line) {
      reportError(portHandler().error());
      return false;
    }
    PopReplyReader::State state = _reader.addLine(*line);
    writer.flushIfFull();
    if (state == PopReplyReader::State::Done) {
      uint64_t listed = static_cast<size_t>(number) <= _sizes.size() ? _sizes[static_cast<size_t>(number) - 1] : 0;
      // A size that is not known counts as 0 and passes. The terminator itself is not counted, as
      // this is reached before the line is added to sent.
      if (sent >= listed) return true;
      // Ended early: most likely a line of a single "." the server did not
      // stuff. What follows it would be read as the next replies.
      std::string text = tq::stringWithFormat(
          "Message %d ended after %llu of the %llu bytes the server listed (a line of a single \".\" in it?); it "
          "was not stored.",
          number, static_cast<unsigned long long>(sent), static_cast<unsigned long long>(listed));
      portHandler().failWithProtocolError(text);
      reportError(text);
      return false;
    }
    size_t length = line->size();
    // Each line end counts as two bytes even if only LF came: "a\n" and "a\r\n" both count 3.
    if (length > 0 && (*line)[length - 1] == '\n') {
      --length;
      if (length > 0 && (*line)[length - 1] == '\r') --length;
      length += 2;
    }
    sent += length;
    // A failed reader no longer reports the terminator, so it is looked for here. The rest of the
    // reply has to be read for the next message to start at its own status line.
    if (state == PopReplyReader::State::Failed && PopReplyReader::isTerminator(*line)) break;
  }
  reportError(tq::stringWithFormat("%s (message %d)", _reader.error().c_str(), number));
  return false;
}

bool PopTranslator::retrieveMessageAtIndex(int number) {
  // False means that nothing is to be stored, whether the message was skipped as read or could not
  // be fetched. Skipped messages are not in the plan either, so leaving one out does not disturb
  // the order of the replies.
  if (!retrieveReadMessages() && !judgesReadOnRetrieval()) {
    if (_checkedRead) {
      if (_skip.count(number)) return false;
    } else {
      auto header = mailHeaderAtIndex(number);
      if (!header || header->isRead()) return false;
    }
  }
  bool ok;
  // Works only while messages are asked for in the order of the plan. With a plan of 3, 5, 7,
  // asking for 5 first takes the other branch, which drains the replies already under way and ends
  // pipelining.
  if (_pipelineActive && _nextReply < _plan.size() && _plan[_nextReply] == number) {
    ++_nextReply;
    topUpPipeline();
    ok = readRetrieveReply(number);
  } else {
    if (_pipelineActive) drainPipeline();
    if (!portHandler().sendStringWithFormat("RETR %d\r\n", number)) {
      reportError(portHandler().error());
      return false;
    }
    ok = readRetrieveReply(number);
  }
  // Read by its own header: left out like one a TOP showed read.
  if (ok && judgesReadOnRetrieval() && !retrieveReadMessages() && _reader.markedRead()) return false;
  return ok;
}

// --- Deleting and logging out ------------------------------------------------

bool PopTranslator::deleteMessageAtIndex(int number) {
  std::string_view reply;
  // DELE only marks the message; the server removes it when QUIT ends the session. No RETR reply
  // may be outstanding, since command would take its status line for the answer to DELE.
  if (!command(tq::stringWithFormat("DELE %d\r\n", number), &reply)) {
    reportError(portHandler().error());
    portHandler().closePort();
    return false;
  }
  if (isAcceptable(reply)) return true;
  std::string text = tq::localized("Couldn't delete message %d.");
  // The translated text is filled in by replacement, not used as a format string.
  tq::replaceAll(text, "%d", std::to_string(number));
  reportError(text);
  return false;
}

bool PopTranslator::logOut() {
  if (!portHandler().isLoggedIn()) {
    resetPipeline();
    return true;
  }
  // Asked before resetPipeline, which sets the counts of sent commands and read replies to zero.
  if (hasPendingReplies()) {
    // Replies to commands sent ahead are still coming: leave without QUIT,
    // which also leaves every message on the server.
    resetPipeline();
    portHandler().closePort();
    return true;
  }
  resetPipeline();
  std::string_view reply;
  // QUIT is the step that makes deletions take effect, so false warns the caller that they may not
  // have happened. After an accepted QUIT the port is not closed here; the methods that run a
  // whole session do that themselves.
  if (!command("QUIT\r\n", &reply)) {
    reportError(portHandler().error());
  } else if (isAcceptable(reply)) {
    return true;
  } else {
    // After DELE this means the messages may not have been removed.
    reportError("The server refused to end the session: " + printable(reply));
  }
  portHandler().closePort();
  return false;
}

}  // namespace mirabox
