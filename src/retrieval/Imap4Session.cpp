/*
 * Speaks the client side of IMAP over one connection: it sends a tagged command, reads responses
 * until the one bearing that tag, and turns the untagged data into values for the caller. Most
 * operations go through command(), which quotes strings or sends them as literals; the two list
 * fetches that can grow large stream their responses to a sink instead. One tag, one capability
 * list and one closed flag are shared by all calls, so a single command runs at a time.
 * readGreeting() comes first, then capability() and login(), then a select before anything that
 * names messages. Failures come back as false or nothing, and once the session is closed later
 * commands fail at once.
 */
#include "retrieval/Imap4Session.h"

#include <algorithm>
#include <cstring>

#include "foundation/TQStopRequest.h"
#include "foundation/TQString.h"
#include "retrieval/ImapResponseParser.h"

namespace mirabox {

namespace {
// The kinds tell command() how to write each piece. Atom text goes out unchecked, so a mailbox
// name or other free text must be passed as kString, otherwise a space or quote in it would break
// the command line.
constexpr int kAtom = 0;     // sent as it is
constexpr int kString = 1;   // quoted, or a literal when quoting cannot hold it
constexpr int kLiteral = 2;  // always a literal (message text)

bool containsIgnoringCase(const std::vector<std::string>& list, const std::string& item) {
  for (const auto& x : list)
    if (tq::equalsIgnoringCase(x, item)) return true;
  return false;
}

// Gives an empty list when the item is absent or is not a list. Elements that are not atoms are
// skipped.
std::vector<std::string> flagList(const ImapValue* v) {
  std::vector<std::string> out;
  if (!v || v->kind != ImapValue::List) return out;
  for (const auto& f : v->items)
    if (f.kind == ImapValue::Atom) out.push_back(f.text);
  return out;
}

// The message of a FETCH response, from its data list.
ImapFetchedMessage fetchedFrom(const ImapResponse& r, const char* bytesItem) {
  // Items the server did not send keep the defaults of the struct. A uid of 0 therefore means that
  // no UID was named, and callers test for that. With a null bytesItem the message text is not
  // looked for at all.
  ImapFetchedMessage m;
  m.sequence = static_cast<uint32_t>(r.number.value_or(0));
  if (r.values.empty()) return m;
  const ImapValue& data = r.values[0];
  if (const ImapValue* uid = data.fetchItem("UID")) m.uid = static_cast<uint32_t>(uid->number);
  if (const ImapValue* size = data.fetchItem("RFC822.SIZE")) m.size = size->number;
  m.flags = flagList(data.fetchItem("FLAGS"));
  if (const ImapValue* date = data.fetchItem("INTERNALDATE")) m.internalDate = date->stringValue().value_or("");
  // MODSEQ carries its number inside parentheses: "MODSEQ (917)" is a list with one item, and
  // modSeq becomes 917.
  if (const ImapValue* modSeq = data.fetchItem("MODSEQ"))
    if (modSeq->kind == ImapValue::List && !modSeq->items.empty()) m.modSeq = modSeq->items[0].number;
  if (bytesItem)
    if (const ImapValue* b = data.fetchItem(bytesItem))
      if (auto s = b->stringValue()) m.bytes = *s;
  return m;
}

// The value of the first item whose name begins with prefix ("BODY["), as
// HEADER.FIELDS answers name themselves after the fields asked for.
const ImapValue* fetchItemWithPrefix(const ImapValue& data, const char* prefix) {
  // A FETCH data list alternates names and values, hence the step of two. The bound i + 1 keeps a
  // trailing name without a value from being read past the end. With the prefix "BODY[", an item
  // named "BODY[HEADER.FIELDS (FROM TO)]" matches, and the element after it is returned as a
  // pointer into data, valid only as long as data is.
  if (data.kind != ImapValue::List) return nullptr;
  size_t n = strlen(prefix);
  for (size_t i = 0; i + 1 < data.items.size(); i += 2)
    if (data.items[i].kind == ImapValue::Atom && data.items[i].text.size() >= n &&
        tq::equalsIgnoringCase(data.items[i].text.substr(0, n), prefix))
      return &data.items[i + 1];
  return nullptr;
}

}  // namespace

std::string Imap4Session::uidSet(const std::vector<uint32_t>& uids) {
  // Runs of consecutive UIDs as ranges, so a long selection stays short.
  std::vector<uint32_t> sorted(uids);
  // The run search below needs ascending UIDs without duplicates. For 7, 3, 4, 5, 3 the sorted
  // list is 3, 4, 5, 7, and the result is "3:5,7". An empty input gives an empty string, which is
  // no valid set, so callers return before sending one.
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::string set;
  for (size_t i = 0; i < sorted.size();) {
    size_t j = i;
    while (j + 1 < sorted.size() && sorted[j + 1] == sorted[j] + 1) ++j;
    if (!set.empty()) set += ',';
    set += std::to_string(sorted[i]);
    if (j > i) {
      set += ':';
      set += std::to_string(sorted[j]);
    }
    i = j + 1;
  }
  return set;
}

bool ImapMailboxEntry::hasFlag(const char* flag) const { return containsIgnoringCase(flags, flag); }

bool ImapFetchedMessage::isSeen() const { return containsIgnoringCase(flags, "\\Seen"); }

Imap4Session::Imap4Session(tq::TQPortHandler& connection, std::string hostName)
    : _connection(connection), _hostName(std::move(hostName)) {}

// Records the reason with the host name in front and always returns false, so a caller can write
// "return fail(...)". The last text set is the one that stays.
bool Imap4Session::fail(const std::string& text) {
  _error = tq::stringWithFormat("%s: %s", _hostName.c_str(), text.c_str());
  return false;
}

bool Imap4Session::failWithConnection() {
  return fail(_connection.error().empty() ? "the connection failed" : _connection.error());
}

// Builds the error from the server's own words. A tagged NO with code TRYCREATE and text "No such
// mailbox" for "COPY to Work" reads "host: COPY to Work: NO [TRYCREATE] No such mailbox". It
// always returns false, which is what makes "isOK() || refused(...)" yield the result of a command
// in one expression.
bool Imap4Session::refused(const ImapResponse& tagged, const std::string& what) {
  std::string text = tagged.type + (tagged.code.empty() ? "" : " [" + tagged.code + "]") + " " + tagged.text;
  return fail(what + ": " + std::string(tq::trimmed(text)));
}

// The new tag is also kept in _tag, the one readUntilTagged() waits for. Taking another tag before
// the reply has been read would make that reply look like a stranger's and be skipped. Six digits
// are a minimum width; larger counts simply make the tag longer.
std::string Imap4Session::nextTag() {
  _tag = tq::stringWithFormat("A%06u", ++_counter);
  return _tag;
}

// Reads one complete response. The parser pulls its input through two callbacks: the first
// supplies a line, the second exactly n raw bytes of a literal. A literal may hold line breaks of
// its own, so it has to be read by count and not by line.
bool Imap4Session::readResponse(ImapResponse& response) {
  ImapResponseParser parser(
      [this](std::string& line) {
        auto l = _connection.nextString();
        if (!l) return false;
        line = std::move(*l);
        return true;
      },
      [this](size_t n, std::string& out) {
        out.clear();
        out.reserve(n);
        char buffer[65536 + 1];
        while (out.size() < n) {
          // Each read asks for no more than what the literal still lacks, so the bytes that follow
          // it stay in the connection for the next line. A literal of 150000 bytes takes at least
          // three reads, of up to 65536, 65536 and 18928 bytes. A read that yields nothing ends
          // the literal as a failure instead of looping forever.
          size_t want = std::min(n - out.size(), sizeof buffer - 1), got = 0;
          if (!_connection.receiveBytes(buffer, want, &got) || got == 0) return false;
          out.append(buffer, got);
        }
        return true;
      });
  ImapParseError error;
  auto r = parser.read(&error);
  if (!r) {
    // A lost connection keeps the connection's own error text. Other parse errors also close the
    // session, because the position in the stream is no longer known.
    if (error.kind == "connection") return failWithConnection();
    close();  // the dialogue is out of step: nothing after this can be trusted
    return fail(tq::stringWithFormat("the server sent a malformed response (%s at byte %zu)", error.kind.c_str(),
                                     error.offset));
  }
  response = std::move(*r);
  return true;
}

// Collects untagged responses until the reply with the current tag arrives. With a sink they are
// handed over one by one and reply.untagged stays empty; without one they gather there in the
// order they came. True only means that the tagged reply was read: it may still be NO or BAD, so
// callers check isOK() themselves.
bool Imap4Session::readUntilTagged(Reply& reply, const UntaggedSink* sink) {
  for (;;) {
    ImapResponse r;
    if (!readResponse(r)) return false;
    if (r.tag == _tag) {
      reply.tagged = std::move(r);
      return true;
    }
    if (r.tag == "*" && r.type == "BYE") {
      // The server says BYE before it answers LOGOUT. Without this exception each orderly logout
      // would be reported as a session closed by the server.
      if (_loggingOut) continue;  // the farewell before LOGOUT's own reply
      close();
      return fail("the server closed the session: " + r.text);
    }
    if (r.tag == "*") {
      if (sink)
        (*sink)(r);
      else
        reply.untagged.push_back(std::move(r));
    }
    // A stray continuation or another tag's reply is not ours: skip it.
  }
}

// Sends the line as it stands, without quoting or literals, so it suits only commands built from
// atoms. The sink runs during this call and may move data out of the response it is given. On a
// closed session the result is false and error() keeps the earlier reason.
bool Imap4Session::commandStreaming(const std::string& line, Reply& reply, const UntaggedSink& sink) {
  if (_closed) return false;
  if (!_connection.sendString(nextTag() + " " + line + "\r\n")) return failWithConnection();
  return readUntilTagged(reply, &sink);
}

// Only readGreeting() clears the flag again, so until a new greeting has been read every command
// is turned away before it touches the connection.
void Imap4Session::close() {
  _closed = true;
  _connection.closePort();
}

bool Imap4Session::command(const std::vector<std::pair<int, std::string>>& pieces, Reply& reply) {
  // Once closed, the session stays closed: a reopened connection would
  // answer with a fresh greeting, not with the reply to this command.
  if (_closed) return false;
  // The pieces are joined by single spaces: SELECT as an atom and INBOX as a string become a line
  // like A000007 SELECT "INBOX". The text stays in line until a literal or the end of the command
  // forces it out.
  std::string line = nextTag();
  for (const auto& [kind, text] : pieces) {
    line += ' ';
    if (kind == kAtom) {
      line += text;
      continue;
    }
    if (kind == kString && imapIsQuotable(text)) {
      line += imapQuoted(text);
      continue;
    }
    // A synchronising literal: the count, the server's "+", then the bytes.
    line += tq::stringWithFormat("{%zu}\r\n", text.size());
    // Everything up to and including the byte count has to go out now, since the server must agree
    // before the literal's bytes may follow. Any answer but "+" ends the command here, with the
    // literal unsent.
    if (!_connection.sendString(line)) return failWithConnection();
    ImapResponse go;
    if (!readResponse(go)) return false;
    if (go.tag != "+") {
      reply.tagged = go;
      return refused(go, "the server did not accept a literal");
    }
    // The literal's bytes become the start of the next stretch to send. Further pieces, or the
    // closing CR LF, are appended directly behind them, as the protocol wants.
    line = text;
  }
  line += "\r\n";
  if (!_connection.sendString(line)) return failWithConnection();
  return readUntilTagged(reply);
}

// Must be the first read on a new connection, and is what opens the session for commands. PREAUTH
// is accepted like OK; anything else closes the session.
bool Imap4Session::readGreeting() {
  _closed = false;
  ImapResponse r;
  if (!readResponse(r)) return false;
  if (r.tag != "*" || (r.type != "OK" && r.type != "PREAUTH")) {
    close();
    return fail("the server refused the connection: " + std::string(tq::trimmed(r.type + " " + r.text)));
  }
  takeGreeting(r);
  return true;
}

void Imap4Session::takeGreeting(const ImapResponse& greeting) {
  // A server may list its capabilities within the greeting, as in "CAPABILITY IMAP4REV1 UIDPLUS";
  // the 11 characters cut off are the word and its space. If the greeting has no such code the
  // list stays as it was, and capability() has to ask.
  if (tq::hasPrefix(tq::uppercase(greeting.code), "CAPABILITY "))
    _capabilities = tq::split(tq::uppercase(greeting.code.substr(11)), ' ');
}

bool Imap4Session::capability() {
  Reply reply;
  if (!command({{kAtom, "CAPABILITY"}}, reply)) return false;
  if (!reply.tagged.isOK()) return refused(reply.tagged, "CAPABILITY");
  // The old list is dropped only after the server answered OK, so a refused request leaves the
  // known capabilities in place. Names are gathered from every CAPABILITY response in the reply.
  _capabilities.clear();
  for (const auto& u : reply.untagged)
    if (u.type == "CAPABILITY")
      for (const auto& v : u.values)
        if (v.kind == ImapValue::Atom) _capabilities.push_back(tq::uppercase(v.text));
  return true;
}

bool Imap4Session::hasCapability(const std::string& name) const { return containsIgnoringCase(_capabilities, name); }

// A refusal ends the session, so the dialogue cannot go on unencrypted by accident. After success
// the capability list is empty and hasCapability() says no to every name, LOGINDISABLED included,
// so capability() must be called again before login() for its check to mean anything.
bool Imap4Session::startTLS() {
  Reply reply;
  if (!command({{kAtom, "STARTTLS"}}, reply)) {
    close();
    return false;
  }
  if (!reply.tagged.isOK()) {
    close();
    return refused(reply.tagged, "STARTTLS");
  }
  if (!_connection.startTLS()) {
    _closed = true;
    return failWithConnection();
  }
  _capabilities.clear();  // what was said in plain text no longer counts
  return true;
}

bool Imap4Session::login(const std::string& user, const std::string& password, bool allowPlaintext) {
  if (_closed) return false;
  // Both checks come before a tag is taken or a byte is sent, so neither name nor password leaves
  // when one of them fails.
  if (!_connection.plaintextLoginAllowed(allowPlaintext)) return failWithConnection();
  if (hasCapability("LOGINDISABLED")) return fail("the server does not allow LOGIN on this connection");
  // The whole command is masked in the transaction log: it holds the password.
  std::string line = nextTag() + " LOGIN";
  Reply reply;
  // The same quoting and literal exchange as in command(), written out here because each part has
  // to go through sendSecretString(). A name that can be quoted and a password that cannot make
  // two sends: the line up to the password's byte count, then the password with CR LF.
  for (const std::string* s : {&user, &password}) {
    line += ' ';
    if (imapIsQuotable(*s)) {
      line += imapQuoted(*s);
      continue;
    }
    line += tq::stringWithFormat("{%zu}\r\n", s->size());
    if (!_connection.sendSecretString(line)) return failWithConnection();
    ImapResponse go;
    if (!readResponse(go)) return false;
    if (go.tag != "+") return refused(go, "LOGIN");
    line = *s;
  }
  if (!_connection.sendSecretString(line + "\r\n")) return failWithConnection();
  if (!readUntilTagged(reply)) return false;
  if (!reply.tagged.isOK()) {
    close();
    return refused(reply.tagged, "the login was refused");
  }
  // Capabilities can change with the login. A list within the OK reply replaces the old one;
  // without it the list is emptied, and features such as UIDPLUS or MOVE count as missing until
  // capability() is called.
  if (tq::hasPrefix(tq::uppercase(reply.tagged.code), "CAPABILITY "))
    _capabilities = tq::split(tq::uppercase(reply.tagged.code.substr(11)), ' ');
  else
    _capabilities.clear();
  return true;
}

std::optional<uint32_t> Imap4Session::select(const std::string& mailbox, uint32_t* uidValidity) {
  Reply reply;
  if (!command({{kAtom, "SELECT"}, {kString, mailbox}}, reply)) return std::nullopt;
  if (!reply.tagged.isOK()) {
    refused(reply.tagged, "Unable to select mailbox " + mailbox);
    return std::nullopt;
  }
  std::optional<uint32_t> count;
  for (const auto& u : reply.untagged) {
    // EXISTS is the message count of the folder; if it comes more than once, the last one counts.
    // The value behind uidValidity is left untouched when the server names none, so the caller
    // should set it beforehand.
    if (u.type == "EXISTS" && u.number) count = static_cast<uint32_t>(*u.number);
    if (u.type == "OK" && uidValidity && tq::hasPrefix(tq::uppercase(u.code), "UIDVALIDITY "))
      *uidValidity = static_cast<uint32_t>(tq::integerPrefix(u.code.substr(12)));
  }
  if (!count) {
    fail("Unable to select mailbox " + mailbox + ": the server named no message count");
    return std::nullopt;
  }
  return count;
}

// Both ends of a range belong to it: after "3:7,9" the UIDs 3, 7 and 9 have vanished and 8 has
// not.
bool ImapSelection::hasVanished(uint32_t uid) const {
  for (const auto& [first, last] : vanished)
    if (uid >= first && uid <= last) return true;
  return false;
}

// Reads a set such as "3:7,9" into the pairs 3-7 and 9-9. Ends in reverse order are legal, so
// "9:3" gives 3-9, and "*" stands for the largest UID possible. One bad part voids the whole set,
// since a half-read set would pass for a complete answer.
std::optional<ImapUIDRanges> Imap4Session::parseUIDSet(std::string_view set) {
  ImapUIDRanges out;
  auto number = [](std::string_view n) -> std::optional<uint32_t> {
    if (n == "*") return UINT32_MAX;
    // Ten digits hold the largest 32-bit number, 4294967295, and cannot overflow the 64-bit sum.
    // Zero is refused further down because it is no valid UID.
    if (n.empty() || n.size() > 10) return std::nullopt;
    uint64_t v = 0;
    for (char c : n) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v == 0 || v > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(v);
  };
  for (const auto& part : tq::split(set, ',')) {
    size_t colon = part.find(':');
    auto a = number(std::string_view(part).substr(0, colon));
    auto b = colon == std::string::npos ? a : number(std::string_view(part).substr(colon + 1));
    if (!a || !b) return std::nullopt;
    out.emplace_back(std::min(*a, *b), std::max(*a, *b));
  }
  return out;
}

// Returns false without setting an error when the server does not offer ENABLE or the extension;
// that is an answer, not a failure. Even after OK, the extension counts only if the server named
// it in an ENABLED response.
bool Imap4Session::enable(const std::string& extension) {
  if (!hasCapability("ENABLE") || !hasCapability(extension)) return false;
  Reply reply;
  if (!command({{kAtom, "ENABLE " + extension}}, reply)) return false;
  if (!reply.tagged.isOK()) return refused(reply.tagged, "ENABLE " + extension);
  for (const auto& u : reply.untagged)
    if (u.type == "ENABLED")
      for (const auto& v : u.values)
        if (v.kind == ImapValue::Atom && !containsIgnoringCase(_enabled, v.text))
          _enabled.push_back(tq::uppercase(v.text));
  return isEnabled(extension);
}

bool Imap4Session::isEnabled(const std::string& extension) const { return containsIgnoringCase(_enabled, extension); }

std::optional<ImapSelection> Imap4Session::selectFolder(const std::string& mailbox, uint32_t knownValidity,
                                                        uint64_t knownModSeq) {
  // Zero in either value means there is no earlier visit to build on. The server accepts the
  // QRESYNC parameter only after enable("QRESYNC") succeeded, so in other cases a plain SELECT is
  // sent. For validity 12 and mod-sequence 917 the command ends in "(QRESYNC (12 917))".
  bool resync = knownValidity != 0 && knownModSeq != 0 && isEnabled("QRESYNC");
  std::vector<std::pair<int, std::string>> pieces{{kAtom, "SELECT"}, {kString, mailbox}};
  if (resync)
    pieces.push_back({kAtom, tq::stringWithFormat("(QRESYNC (%u %llu))", knownValidity,
                                                  static_cast<unsigned long long>(knownModSeq))});
  Reply reply;
  if (!command(pieces, reply)) return std::nullopt;
  if (!reply.tagged.isOK()) {
    refused(reply.tagged, "Unable to select mailbox " + mailbox);
    return std::nullopt;
  }
  ImapSelection selection;
  bool counted = false, noModSeq = false;
  for (auto& u : reply.untagged) {
    if (u.type == "EXISTS" && u.number) {
      selection.exists = static_cast<uint32_t>(*u.number);
      counted = true;
    }
    std::string code = tq::uppercase(u.code);
    if (u.type == "OK" && tq::hasPrefix(code, "UIDVALIDITY "))
      selection.uidValidity = static_cast<uint32_t>(tq::integerPrefix(code.substr(12)));
    if (u.type == "OK" && tq::hasPrefix(code, "HIGHESTMODSEQ "))
      selection.highestModSeq = static_cast<uint64_t>(tq::integerPrefix(code.substr(14)));
    if (u.type == "OK" && code == "NOMODSEQ") noModSeq = true;
    if (u.type == "VANISHED" && !u.values.empty()) {
      // "(EARLIER) 3:7,9": the set is the last value.
      const ImapValue& set = u.values.back();
      auto ranges = parseUIDSet(set.text);
      if (set.kind == ImapValue::List || !ranges) {
        fail("the server sent a malformed VANISHED response");
        return std::nullopt;
      }
      selection.vanished.insert(selection.vanished.end(), ranges->begin(), ranges->end());
    }
    if (u.type == "FETCH" && !u.values.empty()) {
      ImapFetchedMessage m = fetchedFrom(u, nullptr);
      // A change without a UID cannot be matched to a kept message, so it is passed over.
      if (m.uid != 0) selection.changed.push_back(std::move(m));
    }
  }
  if (!counted) {
    fail("Unable to select mailbox " + mailbox + ": the server named no message count");
    return std::nullopt;
  }
  // Applied after the loop, so NOMODSEQ wins wherever it stands among the responses. A
  // highestModSeq of 0 tells the caller that this folder offers nothing to resume from.
  if (noModSeq) selection.highestModSeq = 0;
  // The changes are worth something only if they were asked for, the UIDs still mean the same
  // messages and the folder keeps mod-sequences. Otherwise both lists are emptied, and the caller
  // must list the folder anew; empty lists with resynchronized false do not mean that nothing
  // changed.
  selection.resynchronized = resync && selection.uidValidity == knownValidity && selection.highestModSeq != 0;
  if (!selection.resynchronized) {
    selection.vanished.clear();
    selection.changed.clear();
  }
  return selection;
}

std::optional<ImapFetchedMessage> Imap4Session::fetchHeader(uint32_t sequence) {
  Reply reply;
  // The _imap2 form leaves out UID, so messages fetched that way have uid 0 and are known by
  // sequence number alone.
  const char* items = _imap2 ? "FLAGS RFC822.SIZE RFC822.HEADER" : "UID FLAGS RFC822.SIZE RFC822.HEADER";
  if (!command({{kAtom, tq::stringWithFormat("FETCH %u (%s)", sequence, items)}}, reply)) return std::nullopt;
  if (!reply.tagged.isOK()) {
    refused(reply.tagged, tq::stringWithFormat("Problem retrieving header for message %u.", sequence));
    return std::nullopt;
  }
  // A server may slip in FETCH responses of its own, for instance a flag change of another
  // message. Only one with the right sequence number and the header item is the answer; an OK
  // without it is reported as a failure.
  for (const auto& u : reply.untagged)
    if (u.type == "FETCH" && u.number == sequence && !u.values.empty() && u.values[0].fetchItem("RFC822.HEADER"))
      return fetchedFrom(u, "RFC822.HEADER");
  fail(tq::stringWithFormat("Problem retrieving header for message %u.", sequence));
  return std::nullopt;
}

std::optional<ImapFetchedMessage> Imap4Session::fetchMessage(uint32_t sequence) {
  Reply reply;
  // BODY.PEEK[] leaves \Seen alone: a fetch must not mark mail read on the server.
  const char* items = _imap2 ? "FLAGS RFC822.SIZE RFC822" : "UID FLAGS RFC822.SIZE BODY.PEEK[]";
  // The answer to BODY.PEEK[] is named BODY[], so the name to look for differs from the one asked
  // for.
  const char* bytesItem = _imap2 ? "RFC822" : "BODY[]";
  if (!command({{kAtom, tq::stringWithFormat("FETCH %u (%s)", sequence, items)}}, reply)) return std::nullopt;
  if (!reply.tagged.isOK()) {
    refused(reply.tagged, tq::stringWithFormat("Problem fetching message %u.", sequence));
    return std::nullopt;
  }
  for (const auto& u : reply.untagged)
    if (u.type == "FETCH" && u.number == sequence && !u.values.empty() && u.values[0].fetchItem(bytesItem))
      return fetchedFrom(u, bytesItem);
  fail(tq::stringWithFormat("Problem fetching message %u.", sequence));
  return std::nullopt;
}

std::optional<std::vector<ImapFetchedMessage>> Imap4Session::fetchUIDs() {
  Reply reply;
  if (!command({{kAtom, "FETCH 1:* (UID RFC822.SIZE FLAGS)"}}, reply)) return std::nullopt;
  std::vector<ImapFetchedMessage> out;
  if (!reply.tagged.isOK()) {
    // An empty folder answers "1:*" with an error on some servers.
    if (reply.untagged.empty()) return out;
    refused(reply.tagged, "FETCH");
    return std::nullopt;
  }
  for (const auto& u : reply.untagged)
    if (u.type == "FETCH") out.push_back(fetchedFrom(u, nullptr));
  // Responses may arrive in any order; callers get the list in folder order.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.sequence < b.sequence; });
  return out;
}

std::optional<std::vector<ImapFetchedMessage>> Imap4Session::fetchSummaries(uint32_t count) {
  std::vector<ImapFetchedMessage> out;
  // Message numbers begin at 1, so an empty folder has no valid range to ask for.
  if (count == 0) return out;
  Reply reply;
  if (!command({{kAtom, tq::stringWithFormat("FETCH 1:%u (INTERNALDATE RFC822.SIZE FLAGS)", count)}}, reply))
    return std::nullopt;
  if (!reply.tagged.isOK()) {
    refused(reply.tagged, "FETCH");
    return std::nullopt;
  }
  for (const auto& u : reply.untagged)
    if (u.type == "FETCH") out.push_back(fetchedFrom(u, nullptr));
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.sequence < b.sequence; });
  return out;
}

bool Imap4Session::markDeleted(uint32_t sequence) {
  Reply reply;
  if (!command({{kAtom, tq::stringWithFormat("STORE %u +FLAGS (\\Deleted)", sequence)}}, reply)) return false;
  return reply.tagged.isOK() || refused(reply.tagged, tq::stringWithFormat("Couldn't delete message %u.", sequence));
}

// Later messages move down to fill the gaps, so sequence numbers obtained before this call no
// longer fit. UIDs stay as they are.
bool Imap4Session::expunge() {
  Reply reply;
  if (!command({{kAtom, "EXPUNGE"}}, reply)) return false;
  return reply.tagged.isOK() || refused(reply.tagged, "EXPUNGE");
}

// Works in two steps: the messages are flagged, then expunged. If the flagging is refused, nothing
// is expunged; if only the second step fails, the messages stay in the folder with \Deleted set.
bool Imap4Session::deleteMessagesWithUIDs(const std::vector<uint32_t>& uids) {
  if (uids.empty()) return true;
  std::vector<std::string> parts;
  for (uint32_t u : uids) parts.push_back(tq::stringWithFormat("%u", u));
  std::string set = tq::join(parts, ",");
  Reply reply;
  if (!command({{kAtom, "UID STORE " + set + " +FLAGS.SILENT (\\Deleted)"}}, reply)) return false;
  if (!reply.tagged.isOK()) return refused(reply.tagged, "Couldn't delete the messages");
  Reply expunged;
  std::string expunge = hasCapability("UIDPLUS") ? "UID EXPUNGE " + set : "EXPUNGE";
  if (!command({{kAtom, expunge}}, expunged)) return false;
  if (!expunged.tagged.isOK()) return refused(expunged.tagged, "EXPUNGE");
  return true;
}

std::optional<std::vector<ImapFetchedMessage>> Imap4Session::fetchHeaderList(const std::string& fields,
                                                                             const std::string& uids) {
  // No INTERNALDATE: nothing shows it, and a Maildir server reads every
  // message file's time for it.
  std::vector<ImapFetchedMessage> out;
  Reply reply;
  // Each response is reduced to one entry as it arrives, so a long folder is never held in parsed
  // form as a whole. The header text is moved out of the response instead of copied, which is why
  // the constness of the lookup is cast away; the response itself is not const.
  UntaggedSink sink = [&out](ImapResponse& u) {
    if (u.type != "FETCH" || u.values.empty()) return;
    ImapValue* header = const_cast<ImapValue*>(fetchItemWithPrefix(u.values[0], "BODY["));
    // A flag change the server announced on its own carries no header.
    if (!header) return;
    ImapFetchedMessage m = fetchedFrom(u, nullptr);
    if (m.uid == 0) return;
    // NIL, or a list where text is expected, leaves the bytes empty, but the message still appears
    // in the result.
    if (header->kind != ImapValue::List && header->kind != ImapValue::Nil) m.bytes = std::move(header->text);
    out.push_back(std::move(m));
  };
  if (!commandStreaming("UID FETCH " + uids + " (UID FLAGS RFC822.SIZE BODY.PEEK[HEADER.FIELDS (" + fields + ")])",
                        reply, sink))
    return std::nullopt;
  if (!reply.tagged.isOK()) {
    if (out.empty()) return out;  // an empty folder, on some servers
    refused(reply.tagged, "FETCH");
    return std::nullopt;
  }
  // Being stable, the sort keeps entries with the same sequence number in the order they arrived.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.sequence < b.sequence; });
  return out;
}

// The light form of the listing, without sizes or headers, for a caller that already holds the
// headers of most messages. It streams like fetchHeaderList().
std::optional<std::vector<ImapFetchedMessage>> Imap4Session::fetchUIDsAndFlags() {
  std::vector<ImapFetchedMessage> out;
  Reply reply;
  UntaggedSink sink = [&out](ImapResponse& u) {
    if (u.type == "FETCH") out.push_back(fetchedFrom(u, nullptr));
  };
  if (!commandStreaming("UID FETCH 1:* (UID FLAGS)", reply, sink)) return std::nullopt;
  if (!reply.tagged.isOK()) {
    if (out.empty()) return out;
    refused(reply.tagged, "FETCH");
    return std::nullopt;
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.sequence < b.sequence; });
  return out;
}

std::optional<ImapFetchedMessage> Imap4Session::fetchMessageWithUID(uint32_t uid) {
  Reply reply;
  if (!command({{kAtom, tq::stringWithFormat("UID FETCH %u (UID FLAGS RFC822.SIZE BODY.PEEK[])", uid)}}, reply))
    return std::nullopt;
  if (!reply.tagged.isOK()) {
    refused(reply.tagged, tq::stringWithFormat("Problem fetching message %u.", uid));
    return std::nullopt;
  }
  for (const auto& u : reply.untagged) {
    if (u.type != "FETCH" || u.values.empty()) continue;
    const ImapValue* body = u.values[0].fetchItem("BODY[]");
    const ImapValue* id = u.values[0].fetchItem("UID");
    // The UID has to match as well as the body. Asking for a UID that no longer exists is no error
    // to an IMAP server: it answers OK without data, and the loop then ends in the message below.
    if (body && id && id->number == uid) return fetchedFrom(u, "BODY[]");
  }
  fail(tq::stringWithFormat("the message with UID %u is no longer on the server", uid));
  return std::nullopt;
}

bool Imap4Session::storeFlagWithUIDs(const std::vector<uint32_t>& uids, bool add, const std::string& flag) {
  if (uids.empty()) return true;
  Reply reply;
  // With .SILENT the server does not send the new flags back for each message. The flag goes out
  // as an atom, so a system flag needs its backslash, as in "\\Seen".
  std::string line = "UID STORE " + uidSet(uids) + (add ? " +FLAGS.SILENT (" : " -FLAGS.SILENT (") + flag + ")";
  if (!command({{kAtom, line}}, reply)) return false;
  return reply.tagged.isOK() || refused(reply.tagged, "STORE " + flag);
}

bool Imap4Session::copyMessagesWithUIDs(const std::vector<uint32_t>& uids, const std::string& mailbox) {
  if (uids.empty()) return true;
  Reply reply;
  if (!command({{kAtom, "UID COPY " + uidSet(uids)}, {kString, mailbox}}, reply)) return false;
  return reply.tagged.isOK() || refused(reply.tagged, "COPY to " + mailbox);
}

bool Imap4Session::moveMessagesWithUIDs(const std::vector<uint32_t>& uids, const std::string& mailbox) {
  if (uids.empty()) return true;
  if (hasCapability("MOVE")) {
    Reply reply;
    if (!command({{kAtom, "UID MOVE " + uidSet(uids)}, {kString, mailbox}}, reply)) return false;
    return reply.tagged.isOK() || refused(reply.tagged, "MOVE to " + mailbox);
  }
  // Without MOVE the copy must succeed before anything is deleted, so a refused copy leaves the
  // source whole. If the deletion fails afterwards, the messages are in both folders.
  return copyMessagesWithUIDs(uids, mailbox) && deleteMessagesWithUIDs(uids);
}

bool Imap4Session::renameMailbox(const std::string& from, const std::string& to) {
  Reply reply;
  if (!command({{kAtom, "RENAME"}, {kString, from}, {kString, to}}, reply)) return false;
  return reply.tagged.isOK() || refused(reply.tagged, "RENAME " + from);
}

namespace {
// The untagged responses that tell of new, removed or altered messages. Others, such as an OK with
// some text, do not count as a change.
bool announcesChange(const ImapResponse& r) {
  return r.tag == "*" && (r.type == "EXISTS" || r.type == "EXPUNGE" || r.type == "FETCH" || r.type == "VANISHED");
}
}  // namespace

// *changed is only ever set to true here, never cleared, so the caller must initialise it; idle()
// clears its own.
bool Imap4Session::noop(bool* changed) {
  Reply reply;
  if (!command({{kAtom, "NOOP"}}, reply)) return false;
  if (changed)
    for (const auto& u : reply.untagged)
      if (announcesChange(u)) *changed = true;
  return reply.tagged.isOK() || refused(reply.tagged, "NOOP");
}

bool Imap4Session::idle(std::chrono::milliseconds longest, const std::function<bool()>& keepWaiting, bool* changed) {
  *changed = false;
  if (_closed) return false;
  std::string tag = nextTag();
  if (!_connection.sendString(tag + " IDLE\r\n")) return failWithConnection();
  ImapResponse r;
  // Until the continuation; what the server says before it counts too.
  for (;;) {
    if (!readResponse(r)) return false;
    if (r.tag == "+") break;
    if (r.tag == tag) return refused(r, "IDLE");
    if (announcesChange(r)) *changed = true;
  }
  // The time runs from the moment the server accepted IDLE. A change announced before that already
  // ends the loop below without any waiting.
  auto until = std::chrono::steady_clock::now() + longest;
  while (!*changed && keepWaiting() && std::chrono::steady_clock::now() < until) {
    // Waiting in slices of 200 ms lets keepWaiting, the deadline, a stop request and a lost
    // connection be noticed soon even when the server stays silent.
    if (!_connection.waitForInput(std::chrono::milliseconds(200))) {
      if (tq::TQStopRequest::isRaised()) return fail("Stopped.");
      if (!_connection.isLoggedIn()) return failWithConnection();
      continue;
    }
    _connection.beginStep();  // a long wait is not the server's slowness
    if (!readResponse(r)) return false;
    if (r.tag == "*" && r.type == "BYE") {
      close();
      return fail("the server closed the session: " + r.text);
    }
    if (announcesChange(r)) *changed = true;
  }
  // DONE carries no tag. The reply that follows bears the tag of the IDLE command, which is still
  // in _tag because no other command was started meanwhile. Changes announced up to that reply are
  // counted too.
  if (!_connection.sendString("DONE\r\n")) return failWithConnection();
  Reply reply;
  if (!readUntilTagged(reply)) return false;
  for (const auto& u : reply.untagged)
    if (announcesChange(u)) *changed = true;
  return reply.tagged.isOK() || refused(reply.tagged, "IDLE");
}

std::optional<std::vector<ImapMailboxEntry>> Imap4Session::list(const std::string& reference,
                                                                const std::string& pattern) {
  Reply reply;
  if (!command({{kAtom, "LIST"}, {kString, reference}, {kString, pattern}}, reply)) return std::nullopt;
  if (!reply.tagged.isOK()) {
    refused(reply.tagged, "LIST");
    return std::nullopt;
  }
  std::vector<ImapMailboxEntry> out;
  for (const auto& u : reply.untagged) {
    // A LIST response holds flags, delimiter and name, in that order. A delimiter without a string
    // value becomes empty, while an entry without a usable name is left out.
    if (u.type != "LIST" || u.values.size() < 3) continue;
    ImapMailboxEntry e;
    e.flags = flagList(&u.values[0]);
    e.delimiter = u.values[1].stringValue().value_or("");
    auto name = u.values[2].stringValue();
    if (!name) continue;
    e.name = *name;
    out.push_back(std::move(e));
  }
  return out;
}

bool Imap4Session::create(const std::string& mailbox) {
  Reply reply;
  if (!command({{kAtom, "CREATE"}, {kString, mailbox}}, reply)) return false;
  return reply.tagged.isOK() || refused(reply.tagged, "CREATE " + mailbox);
}

bool Imap4Session::deleteMailbox(const std::string& mailbox) {
  Reply reply;
  if (!command({{kAtom, "DELETE"}, {kString, mailbox}}, reply)) return false;
  return reply.tagged.isOK() || refused(reply.tagged, "DELETE " + mailbox);
}

bool Imap4Session::append(const std::string& mailbox, const std::string& message) {
  // The message goes as a literal of its exact byte count, in CR LF lines.
  std::string wire;
  wire.reserve(message.size() + message.size() / 32);
  for (size_t i = 0; i < message.size(); ++i) {
    // A lone LF gets a CR in front and an existing CR LF stays as it is: "a\nb\r\n", 5 bytes,
    // becomes "a\r\nb\r\n", 6 bytes. This has to happen before command() announces the literal,
    // since the count must match the bytes sent.
    if (message[i] == '\n' && (i == 0 || message[i - 1] != '\r')) wire += '\r';
    wire += message[i];
  }
  Reply reply;
  // The empty parentheses are the flag list, so the message is stored with no flags set.
  if (!command({{kAtom, "APPEND"}, {kString, mailbox}, {kAtom, "()"}, {kLiteral, wire}}, reply)) return false;
  return reply.tagged.isOK() || refused(reply.tagged, "APPEND to " + mailbox);
}

// For a quick end: the server is told, but its answer is not waited for, and a failed send makes
// no difference.
void Imap4Session::logoutWithoutReply() {
  if (!_closed && _connection.isLoggedIn()) _connection.sendString(nextTag() + " LOGOUT\r\n");
  close();
}

bool Imap4Session::logout() {
  if (_closed || !_connection.isLoggedIn()) return true;
  Reply reply;
  // Set just for this command, so that readUntilTagged() passes over the BYE, and cleared before
  // the connection is closed. A session already closed or not logged in has nothing to end and
  // counts as success.
  _loggingOut = true;
  bool ok = command({{kAtom, "LOGOUT"}}, reply) && reply.tagged.isOK();
  _loggingOut = false;
  close();
  return ok;
}

}  // namespace mirabox
