// HeaderSummary: a walk over the header's lines that follows Header's field
// gathering (continuation lines joined by a space, a repeated field joined
// by ", ", leading white space dropped, the last line's newline kept).
#include "store/HeaderSummary.h"

#include "foundation/TQString.h"
#include "message/EncodedWords.h"
#include "message/TQGetDate.h"

namespace mirabox {
namespace {

// The same whitespace as Header's, so that both read a header alike.
bool beginsWithWhitespace(std::string_view s) { return Header::beginsWithWhitespace(s); }
std::string_view withoutLeadingWhitespace(std::string_view s) { return Header::withoutLeadingWhitespace(s); }

// ASCII case folding, as the C locale's tolower does it.
inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// The keys passed in carry their colon, so "From:" does not match a line starting "Fromage:".
bool hasPrefixIgnoringCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equalsIgnoringCase(s.substr(0, prefix.size()), prefix);
}

// The bound is written as a sum because s.size() - needle.size() would wrap round to a huge number
// when the needle is the longer one.
bool containsIgnoringCase(std::string_view s, std::string_view needle) {
  for (size_t i = 0; i + needle.size() <= s.size(); ++i)
    if (equalsIgnoringCase(s.substr(i, needle.size()), needle)) return true;
  return false;
}

// addedNewline comes from Lines::next: a view into the text cannot contain a newline that is not
// there, so it is put in here.
void appendLine(std::string& value, std::string_view line, bool addedNewline) {
  value += line;
  if (addedNewline) value += '\n';
}

// The header's lines as Header keeps them: each with its "\n" (a last line
// without one is given one), empty lines skipped.
class Lines {
 public:
  // Keeps only a view, and the lines handed out point into the same text, which must therefore
  // outlive them.
  explicit Lines(std::string_view text) : _text(text) {}
  // The next line, or false at the end.
  bool next(std::string_view& line, bool& addedNewline) {
    // A blank line is skipped and does not end the walk, so the text must be the header alone;
    // body lines after it would be read as fields.
    while (_pos < _text.size()) {
      size_t lf = _text.find('\n', _pos);
      size_t end = lf == std::string_view::npos ? _text.size() : lf + 1;
      line = _text.substr(_pos, end - _pos);
      // Moved on before the test for an empty line, so that skipping one still makes progress.
      _pos = end;
      if (line.empty() || line == "\n" || line == "\r\n") continue;
      addedNewline = line.back() != '\n';
      return true;
    }
    return false;
  }

 private:
  std::string_view _text;
  size_t _pos = 0;
};

// upper must be a capital ASCII letter, since the small one is computed from it: 'R' gives 'r'.
// The letter counts anywhere in the value, and an absent field has none.
bool hasLetter(const std::optional<std::string>& value, char upper) {
  if (!value) return false;
  char lower = static_cast<char>(upper - 'A' + 'a');
  return value->find(upper) != std::string::npos || value->find(lower) != std::string::npos;
}

}  // namespace

// With the key "To:", the lines "To: a", " b", "To: c" give "a b,  c" and a newline. The second
// space before c is the one after the colon: white space is dropped only at the very front.
std::optional<std::string> HeaderSummary::fieldValue(std::string_view text, std::string_view key) {
  Lines lines(text);
  std::string_view line;
  bool added = false;
  while (lines.next(line, added) && !hasPrefixIgnoringCase(line, key)) {
  }
  // The loop above also ends when the lines run out, leaving line at the last one looked at, so
  // the match has to be tested again.
  if (line.empty() || !hasPrefixIgnoringCase(line, key)) return std::nullopt;
  std::string gathered(line.substr(key.size()));
  if (added) gathered += '\n';
  while (lines.next(line, added)) {
    if (beginsWithWhitespace(line)) {
      // The old newline goes before anything is joined on, which keeps the gathered value to a
      // single line.
      gathered.resize(Header::removingNewlineTermination(gathered).size());
      gathered += ' ';
      std::string_view rest = withoutLeadingWhitespace(line);
      gathered += rest;
      // The line as kept ends with the newline given to it; on a line of
      // nothing but white space that newline goes with the rest.
      if (added && rest.empty()) continue;
    } else if (hasPrefixIgnoringCase(line, key)) {
      gathered.resize(Header::removingNewlineTermination(gathered).size());
      gathered += ", ";
      gathered += line.substr(key.size());
    } else {
      // The first line of another field ends the value, so a repeat is joined only when it follows
      // directly; a later one is ignored.
      break;
    }
    if (added) gathered += '\n';
  }
  gathered.erase(0, gathered.size() - withoutLeadingWhitespace(gathered).size());
  return gathered;
}

// Everything a record takes from the header text, in one pass over its
// lines: the five gathered fields and the flag bits.
struct HeaderSummary::Reading {
  struct Field {
    std::string_view key;
    int state = 0;  // 0 not seen, 1 gathering, 2 ended
    std::string value;
  };
  // The order must be that of the enum below, whose values index this array.
  Field fields[5] = {{"From:", 0, {}}, {"Subject:", 0, {}}, {"Date:", 0, {}}, {"Status:", 0, {}}, {"X-Status:", 0, {}}};
  enum { kFrom, kSubject, kDate, kStatus, kXStatus };
  bool sawContentType = false, mime = false, receipt = false, next = false;

  // Gives each of the five fields the value fieldValue would, without a walk per key. The fields
  // hold their own copies, so the result does not depend on the text afterwards.
  explicit Reading(std::string_view text) {
    Lines lines(text);
    std::string_view line;
    bool added = false;
    while (lines.next(line, added)) {
      if (beginsWithWhitespace(line)) {
        // At most one field is gathering here, since a line that starts one ends the others. The
        // flag tests further down never see continuation lines.
        for (auto& f : fields) {
          if (f.state != 1) continue;
          f.value.resize(Header::removingNewlineTermination(f.value).size());
          f.value += ' ';
          std::string_view rest = withoutLeadingWhitespace(line);
          // As in fieldValue, a last line of nothing but white space does not get the added
          // newline.
          appendLine(f.value, rest, added && !rest.empty());
        }
        continue;
      }
      int match = -1;
      // line[0] exists because Lines never hands out an empty line. The first letter spares most
      // of the prefix comparisons.
      switch (lower(line[0])) {
        case 'f':
          if (hasPrefixIgnoringCase(line, "From:")) match = kFrom;
          break;
        case 's':
          if (hasPrefixIgnoringCase(line, "Subject:")) match = kSubject;
          else if (hasPrefixIgnoringCase(line, "Status:")) match = kStatus;
          break;
        case 'd':
          if (hasPrefixIgnoringCase(line, "Date:")) match = kDate;
          break;
        case 'x':
          if (hasPrefixIgnoringCase(line, "X-Status:")) match = kXStatus;
          break;
        case 'c':
          // Only the first Content-Type line decides, and only that line: "text/html" sets mime,
          // "text/plain" does not, and without such a line it stays false.
          if (!sawContentType && hasPrefixIgnoringCase(line, "Content-Type:")) {
            sawContentType = true;
            mime = !containsIgnoringCase(line, "text/plain");
          }
          break;
        case 'r':
          if ((tq::hasPrefix(line, "Received: by NeXT.Mailer") && line.find(".RR)") != std::string_view::npos) ||
              hasPrefixIgnoringCase(line, "Return-Receipt-To:"))
            receipt = true;
          break;
        case 'n':
          if (hasPrefixIgnoringCase(line, "Next-Attachment:") || hasPrefixIgnoringCase(line, "Next-Reference:"))
            next = true;
          break;
        default:
          break;
      }
      // Runs for unmatched lines too, with match at -1, because any other field's line must end
      // the one being gathered. State 2 is final: Subject a, Subject b, From c, Subject d gives a
      // subject of "a,  b".
      for (int k = 0; k < 5; ++k) {
        Field& f = fields[k];
        if (f.state == 1) {
          if (k == match) {
            f.value.resize(Header::removingNewlineTermination(f.value).size());
            f.value += ", ";
            appendLine(f.value, line.substr(f.key.size()), added);
          } else {
            f.state = 2;
          }
        } else if (f.state == 0 && k == match) {
          f.state = 1;
          appendLine(f.value, line.substr(f.key.size()), added);
        }
      }
    }
    for (auto& f : fields)
      if (f.state) f.value.erase(0, f.value.size() - withoutLeadingWhitespace(f.value).size());
  }

  // The state, not the text, tells a field that is absent from one that is there but empty.
  std::optional<std::string> value(int k) const {
    return fields[k].state ? std::optional<std::string>(fields[k].value) : std::nullopt;
  }

  // The receipt bit is set only while the message is unread, as CachedHeader::isReadReceipt also
  // answers. A Status of "RO" together with a Return-Receipt-To line gives kRead without
  // kReadReceipt.
  uint32_t status() const {
    uint32_t status = 0;
    bool read = hasLetter(value(kStatus), 'R');
    if (read) status |= TableOfContents::kRead;
    if (hasLetter(value(kXStatus), 'D')) status |= TableOfContents::kDeleted;
    if (mime) status |= TableOfContents::kMIME;
    if (next) status |= TableOfContents::kNeXTmail;
    if (receipt && !read) status |= TableOfContents::kReadReceipt;
    return status;
  }
};

uint32_t HeaderSummary::statusForHeaderText(std::string_view text) { return Reading(text).status(); }

// 0 stands for no date, and CachedHeader answers it as absent. A negative result, a time before
// 1970, is stored as 0 as well.
int64_t HeaderSummary::recordDate(const std::optional<std::string>& value) {
  if (!value || value->empty()) return 0;
  int64_t seconds = TQGetDate(*value);
  return seconds < 0 ? 0 : seconds;
}

// The first cut bounds how much is decoded; the second applies the limit to the decoded text,
// whose length differs from the encoded one. Cutting straight to the limit would spend it on
// encoding characters.
std::string HeaderSummary::recordText(std::string_view value, size_t limit) {
  std::string decoded = EncodedWords::decodedHeaderValue(TableOfContents::cutAtCharacter(value, kDecodedPrefix));
  return std::string(TableOfContents::cutAtCharacter(decoded, limit));
}

TableOfContents::Record HeaderSummary::recordForHeaderText(std::string_view text, uint64_t size) {
  Reading reading(text);
  TableOfContents::Record r;
  r.virtualSize = size;
  r.status = reading.status();
  r.date = recordDate(reading.value(Reading::kDate));
  // A field that was not seen has an empty value here, so sender and subject need no test for
  // absence.
  r.from = recordText(reading.fields[Reading::kFrom].value, kFromLength);
  r.subject = recordText(reading.fields[Reading::kSubject].value, kSubjectLength);
  return r;
}

// Asks the header object instead of parsing text, so flags changed on it count. The getters are
// virtual: a CachedHeader answers from its own flag fields, not from Status lines.
TableOfContents::Record HeaderSummary::recordForHeader(const Header& header) {
  TableOfContents::Record r;
  r.virtualSize = header.size();
  if (header.isRead()) r.status |= TableOfContents::kRead;
  if (header.isDeleted()) r.status |= TableOfContents::kDeleted;
  if (header.isMIME()) r.status |= TableOfContents::kMIME;
  if (header.isNeXTmail()) r.status |= TableOfContents::kNeXTmail;
  if (header.isReadReceipt()) r.status |= TableOfContents::kReadReceipt;
  r.date = recordDate(header.date());
  r.from = recordText(header.from().value_or(""), kFromLength);
  r.subject = recordText(header.subject().value_or(""), kSubjectLength);
  return r;
}

}  // namespace mirabox
