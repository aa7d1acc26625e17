// Header: field look-up by linear scan over the stored lines, the flag lines,
// folding and unfolding for files and the wire, and the derived views
// (dates, the sender as lists show it, reply subjects, sort orders).
#include "message/Header.h"

#include <atomic>
#include <cstring>
#include <sys/time.h>

#include "foundation/Bundle.h"
#include "foundation/NotificationQueue.h"
#include "foundation/ProcessInfo.h"
#include "foundation/TQException.h"
#include "foundation/TQString.h"
#include "foundation/TQUserDefaults.h"
#include "message/EncodedWords.h"
#include "message/TQGetDate.h"

namespace mirabox {
namespace {

// Indexed by the key constants such as kFrom and kTo, so the order here has to follow theirs; too
// few entries would leave null pointers at the end. Each entry brings its own end for the prefix
// match in lineBelongsToKey: a colon, or the blank that tells the envelope line "From " from the
// field "From:".
const char* const kKeys[Header::kKeyCount] = {
    "From:",         "To:",           "Subject:",        "Date:",         "Cc:",
    "Bcc:",          "Organization:", "Path:",           "Newsgroups:",   "Expires:",
    "Reply-To:",     "Return-Receipt-To:", "Followup-To:", "References:",  "In-Reply-To:",
    "Distribution:", "Message-ID:",   "Lines:",          "Sender:",       "Next-Attachment:",
    "Next-Reference:", "Mime-Version:", "Content-Type:", "Content-Transfer-Encoding:", "Content-Disposition:",
    "Content-ID:",   "Status:",       "X-Status:",       "Xref:",         "From ",
};

// Bytes of the whitespace character at s[i] (space, tab, CR, LF, and the
// UTF-8 forms of U+2028 and U+2029), or 0.
size_t whitespaceLength(std::string_view s, size_t i) {
  char c = s[i];
  if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return 1;
  // Both characters take three bytes, E2 80 A8 and E2 80 A9; the bound comes first so that a
  // sequence cut off at the end of s is not read past it.
  if (c == '\xE2' && i + 2 < s.size() && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) return 3;
  return 0;
}

// Tells a continuation line from a new field. The test for empty is needed because
// whitespaceLength reads s[i] unchecked.
bool beginsWithWhitespace(std::string_view s) { return !s.empty() && whitespaceLength(s, 0) > 0; }

std::string_view withoutLeadingWhitespace(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t n = whitespaceLength(s, i);
    if (n == 0) break;
    i += n;
  }
  return s.substr(i);
}

bool hasPrefixIgnoringCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && tq::equalsIgnoringCase(s.substr(0, prefix.size()), prefix);
}

bool containsIgnoringCase(std::string_view s, std::string_view needle) {
  if (needle.empty()) return true;
  // Written as a sum so that a needle longer than s ends the loop at once; s.size() -
  // needle.size() would wrap around.
  for (size_t i = 0; i + needle.size() <= s.size(); ++i)
    if (tq::equalsIgnoringCase(s.substr(i, needle.size()), needle)) return true;
  return false;
}

bool isEmptyLine(std::string_view line) { return line.empty() || line == "\n" || line == "\r\n"; }

int compareIgnoringCase(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    // tolower is defined only for unsigned char values and EOF, so bytes from 0x80 up need the
    // cast.
    int x = tolower(static_cast<unsigned char>(a[i])), y = tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// The first UTF-8 code points of s, at most limit of them.
std::string firstCharacters(std::string_view s, size_t limit) {
  size_t count = 0, i = 0;
  while (i < s.size() && count < limit) {
    // Steps over the lead byte and then its continuation bytes, so no character is cut: with limit
    // 1, "öl" gives the two bytes of "ö".
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return std::string(s.substr(0, i));
}

std::string replacingObject(std::string format, std::string_view value) {
  size_t at = format.find("%@");
  if (at != std::string::npos) format.replace(at, 2, value);
  return format;
}

// Shared by all threads; keeps apart the IDs that one process makes within the same millisecond.
std::atomic<unsigned> messageIDCounter{0};

}  // namespace

const char* Header::keyAtIndex(int index) { return index >= 0 && index < kKeyCount ? kKeys[index] : ""; }

Header::Header() { _notifiesObservers = true; }

Header::Header(std::vector<std::string> lines) : _header(std::move(lines)) { _notifiesObservers = true; }

// The copy starts with notifications on, whatever the state of the source, and posts none for its
// own creation.
Header::Header(const Header& other) : _size(other._size) {
  other.faultLines();
  _header = other._header;
  _notifiesObservers = true;
}

Header& Header::operator=(const Header& other) {
  if (this != &other) {
    faultLines();
    other.faultLines();
    _header = other._header;
    _size = other._size;
    changed();
  }
  return *this;
}

Header::~Header() = default;

std::shared_ptr<Header> Header::header() { return std::make_shared<Header>(); }

std::shared_ptr<Header> Header::headerWithArray(std::vector<std::string> lines) {
  return std::make_shared<Header>(std::move(lines));
}

std::shared_ptr<Header> Header::headerWithString(std::string_view text) {
  auto h = std::make_shared<Header>();
  // Off while the lines go in, so that addOther does not enqueue a notification for each of them.
  h->_notifiesObservers = false;
  size_t count = 0;
  // Reserving one slot per line saves regrowing; the count stops at 4096 so that a long text
  // behind the header is neither scanned to its end nor reserved for.
  for (size_t p = text.find('\n'); p != std::string_view::npos && count < 4096; p = text.find('\n', p + 1)) ++count;
  h->_header.reserve(count + 1);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    std::string_view line = text.substr(pos, end - pos);
    pos = end;
    if (line == "\n" || line == "\r\n") break;
    h->addOther(std::string(line));
  }
  h->_notifiesObservers = true;
  return h;
}

// Array items are joined into one field: "a" and "b" under the key "To" become "To: a, b", and
// addOther adds the line end. Keys come without their colon. A value that is neither string nor
// array raises, and the header built so far is dropped.
std::shared_ptr<Header> Header::headerWithDictionary(const tq::PlistValue::Dictionary& fields) {
  auto h = std::make_shared<Header>();
  h->_notifiesObservers = false;
  for (const auto& [key, value] : fields) {
    std::string text;
    if (value.isString()) {
      text = value.string();
    } else if (value.isArray()) {
      std::vector<std::string> parts;
      for (const auto& item : value.array()) parts.push_back(item.isString() ? item.string() : item.description());
      text = tq::join(parts, ", ");
    } else {
      tq::TQException::raise(tq::kInvalidArgumentException, "Value in dictionary is not an NSArray or NSString: %s",
                             value.description().c_str());
    }
    h->addOther(key + ": " + text);
  }
  h->_notifiesObservers = true;
  return h;
}

std::shared_ptr<Header> Header::copy() const { return std::make_shared<Header>(*this); }

// The key includes its colon. A colon as the very last character gives no key, while a stored line
// "X:\n" still has its line end behind it and gives "X:". Whitespace before the colon rules out
// continuation lines and the envelope line with its time of day.
std::string_view Header::keyForString(std::string_view line) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon + 1 >= line.size()) return {};
  for (size_t i = 0; i < colon; ++i)
    if (line[i] == '\0' || whitespaceLength(line, i) > 0) return {};
  return line.substr(0, colon + 1);
}

std::string Header::defaultMailFrom() {
  time_t now = time(nullptr);
  char buffer[64];
  if (!ctime_r(&now, buffer)) buffer[0] = '\0';
  return "From " + tq::ProcessInfo::loginName() + " " + buffer;
}

std::string Header::generateMessageID() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm tm;
  time_t seconds = tv.tv_sec;
  localtime_r(&seconds, &tm);
  unsigned counter = ++messageIDCounter;
  // Two digits each for year, month, day, hour and minute, then ".AA", seconds, milliseconds and
  // the counter: at 14:07:09.250 with counter 3, the part before "@" ends in "1407.AA092503".
  return tq::stringWithFormat("<%02d%02d%02d%02d%02d.AA%02d%03d%u@%s>", tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday,
                              tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(tv.tv_usec / 1000), counter,
                              tq::ProcessInfo::hostName().c_str());
}

std::string Header::generateContentID() { return generateMessageID(); }

// A prefix match that ignores case. The callers have run faultLines() and checked i against the
// size.
bool Header::lineBelongsToKey(size_t i, std::string_view key) const { return hasPrefixIgnoringCase(_header[i], key); }

// Joins the first field with this key and the lines directly after it: continuations with one
// blank, repeats of the key with ", ". With valueOnly, "To: a\n" and "\tb\n" give "a b\n"; the
// line end of the last line stays. The same key further down, behind another field, is not
// included. A missing key gives nothing and sets *index to kNotFound.
std::optional<std::string> Header::gather(std::string_view key, size_t* index, bool valueOnly) const {
  faultLines();
  size_t first = 0;
  while (first < _header.size() && !lineBelongsToKey(first, key)) ++first;
  if (index) *index = first < _header.size() ? first : kNotFound;
  if (first >= _header.size()) return std::nullopt;
  // One string, grown in place: the result is the only allocation.
  std::string gathered(valueOnly ? std::string_view(_header[first]).substr(key.size()) : _header[first]);
  for (size_t j = first + 1; j < _header.size(); ++j) {
    std::string_view line = _header[j];
    if (beginsWithWhitespace(line)) {
      gathered.resize(removingNewlineTermination(gathered).size());
      gathered += ' ';
      gathered += withoutLeadingWhitespace(line);
    } else if (lineBelongsToKey(j, key)) {
      gathered.resize(removingNewlineTermination(gathered).size());
      gathered += ", ";
      gathered += line.substr(key.size());
    } else {
      break;
    }
  }
  if (valueOnly) gathered.erase(0, gathered.size() - withoutLeadingWhitespace(gathered).size());
  return gathered;
}

std::optional<std::string> Header::stringForKey(std::string_view key, size_t* index) const {
  return gather(key, index, false);
}

std::optional<std::string> Header::substringForKey(std::string_view key) const { return gather(key, nullptr, true); }

std::optional<std::string> Header::decodedStringForKey(std::string_view key) const {
  auto value = substringForKey(key);
  if (!value) return std::nullopt;
  return EncodedWords::decodedHeaderValue(*value);
}

// Continuation lines go with their field, as they would otherwise join the field before. *index
// receives the place of the first field removed; nothing in front of it has gone, so the index
// still serves for an insert after the removal.
void Header::removeKey(std::string_view key, size_t* index) {
  faultLines();
  size_t firstIndex = kNotFound;
  bool removed = false;
  for (size_t i = 0; i < _header.size();) {
    if (!lineBelongsToKey(i, key)) {
      ++i;
      continue;
    }
    if (firstIndex == kNotFound) firstIndex = i;
    size_t end = i + 1;
    while (end < _header.size() && beginsWithWhitespace(_header[end])) ++end;
    // i stays where it is, because the next line has moved to this place.
    _header.erase(_header.begin() + static_cast<long>(i), _header.begin() + static_cast<long>(end));
    removed = true;
  }
  if (index) *index = firstIndex;
  if (removed) changed();
}

// Several fields with the key become one, at the place of the first; without any, the line goes to
// the end. The line is stored as given, so it has to bring its key and its line end.
void Header::replaceKeyWithString(std::string_view key, std::string line) {
  faultLines();
  size_t index = kNotFound;
  bool notify = _notifiesObservers;
  // removeKey would post a notification of its own. The flag is put back to its earlier value, not
  // simply set, as it may have been off already.
  _notifiesObservers = false;
  removeKey(key, &index);
  _notifiesObservers = notify;
  if (index == kNotFound)
    _header.push_back(std::move(line));
  else
    _header.insert(_header.begin() + static_cast<long>(index), std::move(line));
  changed();
}

// Replaces one stored line, not a whole field: continuation lines behind it stay.
void Header::replaceStringAtIndexWithString(size_t index, std::string line) {
  faultLines();
  if (index >= _header.size())
    tq::TQException::raise(tq::kRangeException, "Index (%zu) is beyond the header bounds (%zu)", index,
                           _header.size());
  _header[index] = std::move(line);
  changed();
}

void Header::removeStringAtIndex(size_t index) {
  faultLines();
  if (index >= _header.size())
    tq::TQException::raise(tq::kRangeException, "Index (%zu) is beyond the header bounds (%zu)", index,
                           _header.size());
  _header.erase(_header.begin() + static_cast<long>(index));
  changed();
}

void Header::addOther(std::string line) {
  faultLines();
  addOtherAtIndex(std::move(line), _header.size());
}

void Header::prependOther(std::string line) { addOtherAtIndex(std::move(line), 0); }

// Empty lines are refused because a blank line would end the header. A missing line end is added,
// and an index past the end appends.
void Header::addOtherAtIndex(std::string line, size_t index) {
  faultLines();
  if (isEmptyLine(line)) return;
  if (line.back() != '\n') line += '\n';
  if (index > _header.size()) index = _header.size();
  _header.insert(_header.begin() + static_cast<long>(index), std::move(line));
  changed();
}

std::vector<std::string> Header::headerKeys() const {
  faultLines();
  std::vector<std::string> keys;
  for (const auto& line : _header) {
    std::string_view key = keyForString(line);
    if (!key.empty()) keys.emplace_back(key);
  }
  return keys;
}

std::vector<std::string> Header::unfoldedFields() const {
  faultLines();
  std::vector<std::string> fields;
  for (const auto& line : _header) {
    if (!fields.empty() && beginsWithWhitespace(line)) {
      std::string& field = fields.back();
      field += ' ';
      field += removingNewlineTermination(withoutLeadingWhitespace(line));
      continue;
    }
    fields.emplace_back(removingNewlineTermination(line));
  }
  return fields;
}

// Compares whole lines byte for byte. Lines just added count as present, so a line doubled in
// other is added once, and a header united with itself finds every line and does not grow while it
// is being walked.
void Header::unionWithHeader(const Header& other) {
  faultLines();
  other.faultLines();
  bool added = false;
  for (const auto& line : other._header) {
    bool present = false;
    for (const auto& mine : _header)
      if (mine == line) present = true;
    if (!present) {
      _header.push_back(line);
      added = true;
    }
  }
  if (added) changed();
}

// Each field is first unfolded into one string and, when the next field or the end comes, folded
// anew and written with lineEnd. The file form and the wire form both go through here, so their
// folds fall at the same places.
std::string Header::fieldsText(const char* lineEnd) const {
  faultLines();
  std::string out;
  std::string field;
  bool haveField = false;
  auto flush = [&] {
    if (!haveField) return;
    std::string folded = RFC822CompliantHeaderString(removingNewlineTermination(field));
    std::string_view text = removingNewlineTermination(folded);
    // The folds end lines too: on the wire every line ends with CR LF.
    if (lineEnd[0] == '\r') {
      for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
      }
    } else {
      out += text;
    }
    out += lineEnd;
    haveField = false;
  };
  for (const auto& line : _header) {
    if (haveField && beginsWithWhitespace(line)) {
      field.resize(removingNewlineTermination(field).size());
      field += ' ';
      field += withoutLeadingWhitespace(line);
      continue;
    }
    flush();
    field = line;
    haveField = true;
  }
  flush();
  return out;
}

std::string Header::transmissionString() const {
  faultLines();
  std::string out = fieldsText("\r\n");
  if (_header.empty() || _header.back() != "\n") out += "\r\n";
  return out;
}

std::string Header::descriptionWithNewline(bool newline) const {
  faultLines();
  std::string out = fieldsText("\n");
  if (newline && (_header.empty() || (_header.back() != "\n" && _header.back() != "\r\n"))) out += "\n";
  return out;
}

void Header::setSize(uint64_t size) {
  _size = size;
  changed();
}

void Header::changed() {
  if (!_notifiesObservers) return;
  tq::NotificationQueue::defaultQueue().enqueue(tq::Notification{kHeaderUpdatedNotification, this, {}},
                                                tq::NotificationQueue::PostASAP);
}

// key indexes kKeys and is not checked. No value removes the field; an existing field keeps its
// place, and a new one goes to the top with front, else to the end. The trailing blank of the key
// "From " is cut before one blank is added, so that line gets a single blank, while "Subject:"
// with "Hi" gives "Subject: Hi\n".
void Header::setField(int key, std::optional<std::string> value, bool front) {
  faultLines();
  std::string_view lookupKey = kKeys[key];
  if (!value) {
    removeKey(lookupKey);
    return;
  }
  if (value->empty() || value->back() != '\n') *value += '\n';
  std::string_view written = lookupKey;
  while (!written.empty() && (written.back() == ' ' || written.back() == '\t')) written.remove_suffix(1);
  std::string line;
  line.reserve(written.size() + 1 + value->size());
  line += written;
  line += ' ';
  line += *value;
  size_t index = kNotFound;
  stringForKey(lookupKey, &index);
  if (index != kNotFound) {
    replaceKeyWithString(lookupKey, std::move(line));
  } else if (front) {
    _header.insert(_header.begin(), std::move(line));
    changed();
  } else {
    _header.push_back(std::move(line));
    changed();
  }
}

// One letter anywhere in the value, in either case, is enough; a header without the field counts
// as unread.
bool Header::isRead() const {
  auto v = status();
  return v && (v->find('R') != std::string::npos || v->find('r') != std::string::npos);
}

bool Header::isOpened() const {
  auto v = status();
  return v && (v->find('O') != std::string::npos || v->find('o') != std::string::npos);
}

bool Header::isDeleted() const {
  auto v = xStatus();
  return v && (v->find('D') != std::string::npos || v->find('d') != std::string::npos);
}

void Header::setRead(bool flag) {
  if (isRead() == flag) return;
  // Reading implies opening, so true writes both letters, while false takes away only the R.
  // Padding to two characters keeps the line length the same when a flag changes.
  setStatus(flag ? "RO" : isOpened() ? "O " : "  ");
}

void Header::setOpened(bool flag) {
  if (isOpened() == flag) return;
  // Read before the status is rewritten, so that the R survives a change of the O.
  bool read = isRead();
  setStatus(flag ? (read ? "RO" : "O ") : (read ? "R " : "  "));
}

void Header::setDeleted(bool flag) {
  if (isDeleted() == flag) return;
  setXStatus(flag ? "D " : "  ");
}

bool Header::isReadReceipt() const {
  faultLines();
  bool requested = false;
  for (const auto& line : _header) {
    if ((tq::hasPrefix(line, "Received: by NeXT.Mailer") && line.find(".RR)") != std::string::npos) ||
        hasPrefixIgnoringCase(line, "Return-Receipt-To:"))
      requested = true;
  }
  // A request counts only until the message has been read.
  return requested && !isRead();
}

void Header::setReadReceipt(bool flag) {
  faultLines();
  size_t remembered = kNotFound;
  for (size_t i = 0; i < _header.size(); ++i) {
    std::string& line = _header[i];
    if (tq::hasPrefix(line, "Received: by NeXT.Mailer")) {
      size_t at = line.find(".RR)");
      if (at != std::string::npos) {
        if (flag) return;
        // Four characters replace four, so the line keeps its length.
        line.replace(at, 4, ")   ");
        changed();
        return;
      }
      remembered = i;
    } else if (hasPrefixIgnoringCase(line, "Return-Receipt-To:") && !flag) {
      // The line and its continuation lines, so no stray continuation is
      // left to join the field before.
      size_t end = i + 1;
      while (end < _header.size() && beginsWithWhitespace(_header[end])) ++end;
      _header.erase(_header.begin() + static_cast<long>(i), _header.begin() + static_cast<long>(end));
      changed();
      return;
    }
  }
  if (!flag) return;
  std::string version = tq::TQUserDefaults::standardUserDefaults().stringForKey("Version").value_or("");
  std::string line = "Received: by NeXT.Mailer (Mirabox." + version + ".RR)\n";
  if (remembered != kNotFound)
    _header[remembered] = std::move(line);
  else
    _header.push_back(std::move(line));
  changed();
}

bool Header::isNeXTmail() const {
  return stringForKey(kKeys[kNextAttachment]).has_value() || stringForKey(kKeys[kNextReference]).has_value();
}

// The first Content-Type line decides, without its continuation lines. text/plain counts as not
// MIME here, as does a header without the field.
bool Header::isMIME() const {
  faultLines();
  for (const auto& line : _header)
    if (hasPrefixIgnoringCase(line, "Content-Type:")) return !containsIgnoringCase(line, "text/plain");
  return false;
}

std::optional<int64_t> Header::calendarDate() const {
  auto value = date();
  if (!value) return std::nullopt;
  int64_t seconds = TQGetDate(*value);
  // A negative result is taken as no date, so times before 1970 count as missing too.
  if (seconds < 0) return std::nullopt;
  return seconds;
}

std::optional<struct tm> Header::unixDate() const {
  auto seconds = calendarDate();
  if (!seconds) return std::nullopt;
  time_t t = static_cast<time_t>(*seconds);
  struct tm tm;
  if (!localtime_r(&t, &tm)) return std::nullopt;
  return tm;
}

std::string Header::displayDate() const {
  static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  auto tm = unixDate();
  if (!tm) return "";
  return tq::localized(kMonths[tm->tm_mon]) + tq::stringWithFormat(" %d", tm->tm_mday);
}

std::optional<std::string> Header::displayFrom() const {
  auto value = decodedStringForKey(kKeys[kFrom]);
  if (!value) return std::nullopt;
  std::string_view v = *value;
  std::string out;
  size_t lt = v.find('<');
  std::string_view before = v.substr(0, lt == std::string_view::npos ? v.size() : lt);
  // With nothing in front of "<", as in "<x>", the address itself is shown: "x". Otherwise the
  // display name is shown without its quotes.
  if (before.empty()) {
    for (char c : v)
      if (c != '<' && c != '>') out += c;
  } else {
    for (char c : before)
      if (c != '"') out += c == '\t' ? ' ' : c;
  }
  return firstCharacters(out, 79);
}

bool Header::isResponse() const {
  auto s = subject();
  return s && hasPrefixIgnoringCase(*s, tq::localized("Re: "));
}

std::string Header::stringWithoutResponsePrefix(std::string_view s) {
  // Repeated prefixes go one after the other, in upper or lower case: "Re: RE: Hi" gives "Hi". An
  // empty translation would match without end, hence the test for it in the loop.
  std::string prefix = tq::localized("Re: ");
  while (!prefix.empty() && hasPrefixIgnoringCase(s, prefix)) s = withoutLeadingWhitespace(s.substr(prefix.size()));
  return std::string(s);
}

std::optional<std::string> Header::subjectWithoutResponse() const {
  auto s = subject();
  if (!s) return std::nullopt;
  return stringWithoutResponsePrefix(*s);
}

// Old prefixes are cut before one is added, so answering "Re: Hi" gives "Re: Hi" again. An empty
// or missing subject falls back to the date, and a missing date to "?".
std::string Header::replyToSubject() const {
  std::string rest = subjectWithoutResponse().value_or("");
  if (rest.empty()) {
    auto d = date();
    rest = replacingObject(tq::localized("Your message of %@"),
                           d ? std::string(removingNewlineTermination(*d)) : std::string("?"));
  }
  return tq::localized("Re: ") + rest;
}

std::string Header::dateStringWithTime(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm;
  if (!localtime_r(&t, &tm)) return "";
  char buffer[64];
  size_t n = strftime(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S %z", &tm);
  return std::string(buffer, n);
}

namespace {

// Ignores case, and orders equal texts by date, which is what self and other are needed for. A
// header without the text goes before one that has it.
ComparisonResult compareTexts(const std::optional<std::string>& a, const std::optional<std::string>& b,
                              const Header& self, const Header& other) {
  if (!a) return ComparisonResult::Ascending;
  if (!b) return ComparisonResult::Descending;
  int c = compareIgnoringCase(*a, *b);
  if (c < 0) return ComparisonResult::Ascending;
  if (c > 0) return ComparisonResult::Descending;
  return self.compareByDate(other);
}

std::optional<std::string> sortSubject(const Header& h) {
  // Decoded before the prefix is cut, so that a "Re: " inside an encoded word is found as well.
  auto s = h.decodedStringForKey("Subject:");
  if (!s) return std::nullopt;
  return Header::stringWithoutResponsePrefix(*s);
}

}  // namespace

ComparisonResult Header::compareBySubject(const Header& other) const {
  return compareTexts(sortSubject(*this), sortSubject(other), *this, other);
}

ComparisonResult Header::compareByFrom(const Header& other) const {
  return compareTexts(decodedStringForKey(kKeys[kFrom]), other.decodedStringForKey(kKeys[kFrom]), *this, other);
}

ComparisonResult Header::compareByTo(const Header& other) const {
  return compareTexts(decodedStringForKey(kKeys[kTo]), other.decodedStringForKey(kKeys[kTo]), *this, other);
}

ComparisonResult Header::compareByDisplayFrom(const Header& other) const {
  return compareTexts(displayFrom(), other.displayFrom(), *this, other);
}

// Larger sizes go first: 10 against 20 gives Descending. Equal sizes are ordered by date.
ComparisonResult Header::compareBySize(const Header& other) const {
  if (_size == other._size) return compareByDate(other);
  return _size < other._size ? ComparisonResult::Descending : ComparisonResult::Ascending;
}

// Older dates go first, and a header without a usable date goes before one that has one.
ComparisonResult Header::compareByDate(const Header& other) const {
  auto a = calendarDate();
  if (!a) return ComparisonResult::Ascending;
  auto b = other.calendarDate();
  if (!b) return ComparisonResult::Descending;
  if (*a == *b) return ComparisonResult::Same;
  return *a < *b ? ComparisonResult::Ascending : ComparisonResult::Descending;
}

// Takes off all line ends at the end, not just one: "a\r\n\n" gives "a". "\r\n" is tried first, as
// cutting "\n" alone would leave the "\r". The result points into the caller's text and must not
// outlive it.
std::string_view Header::removingNewlineTermination(std::string_view s) {
  for (;;) {
    if (tq::hasSuffix(s, "\r\n"))
      s.remove_suffix(2);
    else if (tq::hasSuffix(s, "\n"))
      s.remove_suffix(1);
    else
      return s;
  }
}

namespace {

// Length of the first line of a wrap of s at index: the text up to and
// including the last word end at or before the column, or the whole word
// that runs past it; s.size() when everything fits.
size_t wrapLength(std::string_view s, size_t index) {
  // For "Hello big world", index 8 gives 9 ("Hello big"), index 7 goes back to 5 ("Hello"), and
  // index 2, inside the first word, goes forward to 5. A non-empty s gives at least 1, which is
  // what lets the loop in RFC822MultilineHeaderString come to an end.
  size_t n = s.size();
  auto ws = [&](size_t i) { return whitespaceLength(s, i) > 0; };
  if (index >= n) return n;
  if (index + 1 < n && ws(index + 1)) return index + 1;
  for (size_t p = index; p >= 1; --p)
    if (ws(p) && !ws(p - 1)) return p;
  for (size_t i = index + 1; i < n; ++i) {
    if (i + 1 < n && ws(i + 1)) return i + 1;
    if (ws(i) && !ws(i - 1)) return i;
  }
  return n;
}

}  // namespace

std::string Header::linewrappedStringUpToIndex(std::string_view s, size_t index, size_t* actualIndex,
                                               std::string* remainder) {
  size_t length = wrapLength(s, index);
  // The index of the last character taken, or s.size() when everything fits. "Hello big world" at
  // 7 gives 4, and the remainder " big world" keeps its leading blank.
  if (actualIndex) *actualIndex = length == s.size() ? s.size() : length - 1;
  if (remainder) *remainder = std::string(s.substr(length));
  return std::string(s.substr(0, length));
}

std::string Header::RFC822MultilineHeaderString(std::string_view line) {
  std::string_view key = keyForString(line);
  std::string_view value = key.empty() ? line : line.substr(key.size());
  // The key takes its share of the first line: "Subject:" has 8 characters, so its value is
  // wrapped at 68. Bytes are counted, not characters.
  size_t column = key.size() < 76 ? 76 - key.size() : 0;
  size_t length = wrapLength(value, column);
  std::string result(key);
  result += value.substr(0, length);
  std::string_view remainder = value.substr(length);
  // Each fold goes before the blanks that part two words, which stay as
  // they were: unfolding (taking the line break away) gives back the line.
  while (!remainder.empty()) {
    std::string_view rest = withoutLeadingWhitespace(remainder);
    std::string_view blanks = remainder.substr(0, remainder.size() - rest.size());
    // Whitespace that holds a line break cannot be repeated at the start of a fold, as it would
    // end that line early; one space stands in for it.
    if (blanks.find_first_not_of(" \t") != std::string_view::npos) blanks = " ";
    result.resize(removingNewlineTermination(result).size());
    size_t pieceLength = wrapLength(rest, blanks.size() < 76 ? 76 - blanks.size() : 0);
    std::string_view piece = withoutLeadingWhitespace(removingNewlineTermination(rest.substr(0, pieceLength)));
    // Blanks at the end of the value leave an empty piece; writing it would make a line of blanks
    // only.
    if (!piece.empty()) {
      result += "\n";
      result += blanks.empty() ? " " : blanks;
      result += piece;
    }
    remainder = rest.substr(pieceLength);
  }
  result.resize(removingNewlineTermination(result).size());
  return result;
}

// A short line comes back as it is, with its line end if it had one; a folded one comes back
// without. fieldsText therefore cuts the line end from the result in both cases.
std::string Header::RFC822CompliantHeaderString(std::string_view line) {
  if (removingNewlineTermination(line).size() <= 76) return std::string(line);
  return RFC822MultilineHeaderString(line);
}

// The qualified name reaches the free function above; the bare name would find this member and
// call itself without end.
bool Header::beginsWithWhitespace(std::string_view s) { return ::mirabox::beginsWithWhitespace(s); }

std::string_view Header::withoutLeadingWhitespace(std::string_view s) { return ::mirabox::withoutLeadingWhitespace(s); }

}  // namespace mirabox
