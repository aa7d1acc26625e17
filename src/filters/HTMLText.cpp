/*
 * Turns HTML into readable plain text in a single forward pass, without building a tree. The main
 * loop alternates between a run of text and a tag: text goes through textWithReferences, which
 * decodes character references, into a Builder that collapses blanks, while tags turn into line
 * breaks, bullets, tabs or link targets in the same Builder. Because the output grows at its end,
 * each break or blank is decided from what is already there. Malformed markup raises no error: an
 * unclosed comment or tag runs to the end of the input, and a "<" or "&" that starts nothing is
 * kept as text.
 */
#include "filters/HTMLText.h"

#include <cstring>
#include <map>

#include "foundation/TQString.h"
#include "foundation/UTF8.h"

namespace mirabox {
namespace {

// HTML 4's names for the Latin-1 characters 160-255, in order.
const char* const kLatin1Names[96] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
    "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",
    "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave",
    "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",
    "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
    "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute",
    "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave",
    "iacute", "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
    "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};

// Built once, on first use. std::less<> lets a string_view be looked up without making a string.
// Names are case-sensitive, which keeps "dagger" and "Dagger" apart.
const std::map<std::string, uint32_t, std::less<>>& entityTable() {
  static const std::map<std::string, uint32_t, std::less<>> table = [] {
    std::map<std::string, uint32_t, std::less<>> t = {
        {"amp", '&'},       {"lt", '<'},        {"gt", '>'},        {"quot", '"'},     {"apos", '\''},
        {"ensp", 0x2002},   {"emsp", 0x2003},   {"thinsp", 0x2009}, {"ndash", 0x2013}, {"mdash", 0x2014},
        {"lsquo", 0x2018},  {"rsquo", 0x2019},  {"sbquo", 0x201A},  {"ldquo", 0x201C}, {"rdquo", 0x201D},
        {"bdquo", 0x201E},  {"dagger", 0x2020}, {"Dagger", 0x2021}, {"bull", 0x2022},  {"hellip", 0x2026},
        {"permil", 0x2030}, {"lsaquo", 0x2039}, {"rsaquo", 0x203A}, {"euro", 0x20AC},  {"trade", 0x2122},
        {"larr", 0x2190},   {"rarr", 0x2192},   {"uarr", 0x2191},   {"darr", 0x2193},  {"minus", 0x2212},
        {"OElig", 0x152},   {"oelig", 0x153},   {"Scaron", 0x160},  {"scaron", 0x161}, {"Yuml", 0x178},
        {"fnof", 0x192},    {"circ", 0x2C6},    {"tilde", 0x2DC},   {"zwnj", 0x200C},  {"zwj", 0x200D},
    };
    // The position in the list gives the code, so its order must not change: "copy" is entry 9 and
    // becomes 169.
    for (int i = 0; i < 96; ++i) t.emplace(kLatin1Names[i], static_cast<uint32_t>(160 + i));
    return t;
  }();
  return table;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Expects a lower-case name, as the comparison is exact. List items and table cells are absent
// because the main loop handles them itself.
bool isBlockTag(std::string_view name) {
  static const char* const kBlocks[] = {
      "p",       "div",        "h1",       "h2",      "h3",     "h4",    "h5",         "h6",    "ul",
      "ol",      "dl",         "dt",       "dd",      "table",  "tr",    "blockquote", "pre",   "section",
      "article", "header",     "footer",   "address", "center", "form",  "nav",        "aside", "main",
      "figure",  "figcaption", "fieldset", "tbody",   "thead",  "tfoot", "caption",    "hr",    "body"};
  for (const char* b : kBlocks)
    if (name == b) return true;
  return false;
}

// Elements whose contents are never text to read.
bool isHiddenTag(std::string_view name) {
  return name == "script" || name == "style" || name == "head" || name == "template" || name == "title" ||
         name == "object" || name == "iframe" || name == "svg";
}

// Answers the index of the first match at or after the start position, or npos, also for an empty
// search text.
size_t findIgnoringCase(std::string_view s, std::string_view what, size_t from) {
  if (what.empty() || s.size() < what.size()) return std::string_view::npos;
  for (size_t i = from; i + what.size() <= s.size(); ++i)
    if (tq::equalsIgnoringCase(s.substr(i, what.size()), what)) return i;
  return std::string_view::npos;
}

// Collects the output and normalises blanks as it goes. A run of white space is only remembered in
// _pendingSpace and written as one space when a visible character follows, so "a \n  b" gives "a
// b" even when the run is split over several calls by tags.
class Builder {
 public:
  void text(std::string_view s) {
    for (char c : s) {
      // Preformatted text keeps its spaces and line feeds; carriage returns are dropped so that CR
      // LF makes one line break.
      if (_pre) {
        if (c == '\r') continue;
        put(c);
        continue;
      }
      if (isSpace(c)) {
        _pendingSpace = true;
        continue;
      }
      // No blank is written at the start of the output or after a line feed, tab or space, so
      // lines do not begin with a stray space and the one after a bullet is not doubled.
      if (_pendingSpace && !_out.empty() && _out.back() != '\n' && _out.back() != '\t' && _out.back() != ' ')
        _out += ' ';
      _pendingSpace = false;
      put(c);
    }
  }
  void character(uint32_t cp) {
    std::string utf8;
    tq::UTF8::append(utf8, cp);
    // Written directly because text() would collapse it: two in a row between "a" and "b" leave
    // two spaces. Those at the end of a line are still removed by lineBreak.
    if (cp == 0xA0) {
      // A no-break space is kept as a space but never collapsed away.
      if (_pendingSpace && !_out.empty() && _out.back() != '\n' && _out.back() != ' ') _out += ' ';
      _pendingSpace = false;
      _out += ' ';
      return;
    }
    // The bytes of a character outside ASCII are all 0x80 or above, so text() takes none of them
    // for white space and the sequence stays whole.
    text(utf8);
  }
  // Ensures that the output ends in at least count line feeds, up to two, rather than adding that
  // many. A closing and an opening paragraph tag in a row thus leave one blank line, not three.
  // Empty output stays empty, so the result does not start with blank lines.
  void lineBreak(int count = 1) {
    _pendingSpace = false;
    while (!_out.empty() && _out.back() == ' ') _out.pop_back();
    if (_out.empty()) return;
    int have = 0;
    for (size_t i = _out.size(); i > 0 && _out[i - 1] == '\n'; --i) ++have;
    for (; have < count && have < 2; ++have) _out += '\n';
  }
  // A line break of its own (<br>): two in a row leave a blank line.
  void hardBreak() {
    int have = 0;
    for (size_t i = _out.size(); i > 0 && _out[i - 1] == '\n'; --i) ++have;
    // Asks for one line feed more than there are, which lineBreak would otherwise treat as already
    // satisfied. Its limit of two still holds, so a third <br> in a row adds nothing.
    lineBreak(have + 1);
  }
  // Bypasses the collapsing and forgets a pending blank; for bullets, cell tabs and rules that
  // must appear exactly as given.
  void raw(std::string_view s) {
    _pendingSpace = false;
    _out.append(s);
  }
  void setPre(bool pre) { _pre = pre; }
  size_t length() const { return _out.size(); }
  // The position is clamped because lineBreak may have removed spaces since it was taken, and
  // substr throws when it starts past the end. The view is valid until the output next changes.
  std::string_view since(size_t at) const { return std::string_view(_out).substr(std::min(at, _out.size())); }
  // Text that is not empty ends in exactly one line feed. The buffer is moved out, so this has to
  // be the last call on the builder.
  std::string finish() {
    while (!_out.empty() && (_out.back() == ' ' || _out.back() == '\n')) _out.pop_back();
    if (!_out.empty()) _out += '\n';
    return std::move(_out);
  }

 private:
  void put(char c) { _out += c; }
  std::string _out;
  bool _pendingSpace = false;
  bool _pre = false;
};

// Decodes the character reference at s[i] == '&'; answers the index after
// it, or i when it is none (the "&" is then text).
size_t characterReference(std::string_view s, size_t i, Builder& out) {
  size_t j = i + 1;
  if (j < s.size() && s[j] == '#') {
    ++j;
    bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
    if (hex) ++j;
    uint32_t cp = 0;
    size_t start = j;
    // Eight digits at most, so the number cannot overflow 32 bits: the largest hexadecimal one is
    // 0xFFFFFFFF.
    while (j < s.size() && j - start < 8) {
      char c = s[j];
      int d = (c >= '0' && c <= '9')          ? c - '0'
              : hex && (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : hex && (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                              : -1;
      if (d < 0) break;
      cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(d);
      ++j;
    }
    // "&#" without a digit is no reference and stays in the text; the semicolon, by contrast, may
    // be missing.
    if (j == start) return i;
    if (j < s.size() && s[j] == ';') ++j;
    // Zero, surrogates and numbers beyond Unicode become the replacement character, so the UTF-8
    // encoder is given no such value.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    // The C1 range means windows-1252 in HTML.
    static const uint16_t k1252[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                       0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    // For example &#146; is 0x92, entry 18, and gives the right single quote 0x2019.
    if (cp >= 0x80 && cp < 0xA0) cp = k1252[cp - 0x80];
    out.character(cp);
    return j;
  }
  size_t start = j;
  while (j < s.size() && j - start < 10 &&
         ((s[j] >= 'a' && s[j] <= 'z') || (s[j] >= 'A' && s[j] <= 'Z') || (s[j] >= '0' && s[j] <= '9')))
    ++j;
  // The whole run of letters and digits must be a known name: "&lt" is decoded without its
  // semicolon, but "&ltx" is left as text.
  auto it = entityTable().find(s.substr(start, j - start));
  if (j == start || it == entityTable().end()) return i;
  if (j < s.size() && s[j] == ';') ++j;
  out.character(it->second);
  return j;
}

void textWithReferences(std::string_view s, Builder& out) {
  size_t i = 0;
  while (i < s.size()) {
    const char* amp = static_cast<const char*>(memchr(s.data() + i, '&', s.size() - i));
    size_t stop = amp ? static_cast<size_t>(amp - s.data()) : s.size();
    out.text(s.substr(i, stop - i));
    if (stop >= s.size()) break;
    size_t after = characterReference(s, stop, out);
    // An unchanged index means no reference was found. The "&" is then written and stepped over,
    // which keeps the loop moving: "AT&T" comes out as it went in.
    if (after == stop) {
      out.text("&");
      after = stop + 1;
    }
    i = after;
  }
}

// The value of an attribute inside a tag's text, if present.
std::string attribute(std::string_view tag, std::string_view name) {
  size_t pos = 0;
  while ((pos = findIgnoringCase(tag, name, pos)) != std::string_view::npos) {
    // White space must come before the name, so that a search for "href" does not stop at
    // "data-href". A match without "=" after it is skipped and the search goes on.
    bool startOk = pos > 0 && isSpace(tag[pos - 1]);
    size_t j = pos + name.size();
    while (j < tag.size() && isSpace(tag[j])) ++j;
    if (startOk && j < tag.size() && tag[j] == '=') {
      ++j;
      while (j < tag.size() && isSpace(tag[j])) ++j;
      if (j < tag.size() && (tag[j] == '"' || tag[j] == '\'')) {
        char q = tag[j];
        size_t end = tag.find(q, j + 1);
        // A quoted value with no closing quote extends to the end of the tag.
        if (end == std::string_view::npos) end = tag.size();
        return std::string(tag.substr(j + 1, end - j - 1));
      }
      size_t end = j;
      while (end < tag.size() && !isSpace(tag[end]) && tag[end] != '>') ++end;
      return std::string(tag.substr(j, end - j));
    }
    pos += name.size();
  }
  return {};
}

// A link's target worth showing beside its text: an absolute web, FTP or
// mail address (references decoded, blanks taken out), or "" for anything
// else (a fragment, a relative path, a script).
std::string linkTarget(std::string_view tag) {
  std::string href = attribute(tag, "href");
  Builder decoded;
  // Preformatted mode keeps the builder from adding or collapsing blanks in the address; the loop
  // below then takes them out.
  decoded.setPre(true);
  textWithReferences(href, decoded);
  std::string target;
  // Blanks go before the scheme is tested, so an address broken over two lines is still
  // recognised. Angle brackets go because the target is later shown between a pair of them. The
  // cast to unsigned keeps UTF-8 bytes, which would be negative where char is signed.
  for (char c : decoded.since(0))
    if (static_cast<unsigned char>(c) > ' ' && c != '<' && c != '>' && c != 0x7f) target += c;
  std::string lower = tq::lowercase(target.substr(0, 8));
  bool absolute = lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0 || lower.rfind("ftp://", 0) == 0 ||
                  lower.rfind("mailto:", 0) == 0;
  // A target over 2048 bytes is dropped as a whole, since a shortened one would lead elsewhere.
  if (!absolute || target.size() > 2048) return {};
  return target;
}

// Whether a link's text says its target already ("https://a.org/" for
// "https://a.org", "ann@example.org" for "mailto:ann@example.org").
bool textNamesTarget(std::string_view text, const std::string& target) {
  std::string t(tq::trimmed(text));
  if (t.empty()) return false;
  // Equal apart from case and any trailing slashes.
  auto same = [](std::string_view a, std::string_view b) {
    while (!a.empty() && a.back() == '/') a.remove_suffix(1);
    while (!b.empty() && b.back() == '/') b.remove_suffix(1);
    return tq::equalsIgnoringCase(a, b);
  };
  std::string_view rest = target;
  if (same(t, rest)) return true;
  if (tq::lowercase(target.substr(0, 7)) == "mailto:") rest.remove_prefix(7);
  // Compared again without the query, so a mail link that only adds a subject still counts as
  // named by its plain address. When there is no "?", find answers npos and the whole text stays.
  rest = rest.substr(0, rest.find('?'));
  if (same(t, rest)) return true;
  for (std::string_view scheme : {"https://", "http://"})
    if (tq::lowercase(target.substr(0, scheme.size())) == scheme && same(t, rest.substr(scheme.size()))) return true;
  return false;
}

}  // namespace

// Keeps little state between tags: whether the next cell is the first of its row, and the target
// and output position of the open link.
std::string HTMLText::plainTextWithHTML(std::string_view html) {
  Builder out;
  size_t i = 0;
  bool firstCell = true;
  std::string link;  // the target of the link being read
  size_t linkStart = 0;
  while (i < html.size()) {
    const char* lt = static_cast<const char*>(memchr(html.data() + i, '<', html.size() - i));
    size_t stop = lt ? static_cast<size_t>(lt - html.data()) : html.size();
    textWithReferences(html.substr(i, stop - i), out);
    if (stop >= html.size()) break;
    i = stop;
    if (html.compare(i, 4, "<!--") == 0) {
      size_t end = html.find("-->", i + 4);
      // Comments are skipped up to "-->" and not the first ">", because they may contain tags.
      i = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    // Declarations such as the document type, and processing instructions, end at the next ">".
    if (i + 1 < html.size() && (html[i + 1] == '!' || html[i + 1] == '?')) {
      size_t end = html.find('>', i);
      i = end == std::string_view::npos ? html.size() : end + 1;
      continue;
    }
    size_t j = i + 1;
    bool closing = j < html.size() && html[j] == '/';
    if (closing) ++j;
    size_t nameStart = j;
    while (j < html.size() && ((html[j] >= 'a' && html[j] <= 'z') || (html[j] >= 'A' && html[j] <= 'Z') ||
                               (html[j] >= '0' && html[j] <= '9')))
      ++j;
    // No name follows, as in "a < b": the sign is text, and reading resumes right after it.
    if (j == nameStart) {
      out.text("<");
      ++i;
      continue;
    }
    std::string name = tq::lowercase(html.substr(nameStart, j - nameStart));
    // The end of the tag, past quoted attribute values.
    char quote = 0;
    for (; j < html.size(); ++j) {
      char c = html[j];
      // A ">" inside quotes does not end the tag, so alt="a > b" is read whole. A quote that is
      // never closed carries the tag to the end of the input.
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    std::string_view tag = html.substr(i, std::min(j, html.size()) - i);
    i = j < html.size() ? j + 1 : html.size();
    // Skips to the end of the matching closing tag. Without one, a script or style hides the rest
    // of the input, while for the other elements only the opening tag is skipped and their
    // contents are read as text.
    if (!closing && isHiddenTag(name)) {
      size_t end = findIgnoringCase(html, "</" + name, i);
      if (end != std::string_view::npos) {
        size_t close = html.find('>', end);
        i = close == std::string_view::npos ? html.size() : close + 1;
      } else if (name == "script" || name == "style") {
        i = html.size();
      }
      continue;
    }
    if (name == "br") {
      out.hardBreak();
      continue;
    }
    if (name == "pre") {
      // A blank line follows the block, but a single line break is enough before it.
      out.lineBreak(closing ? 2 : 1);
      out.setPre(!closing);
      continue;
    }
    if (name == "li" && !closing) {
      out.lineBreak(1);
      out.raw("\xE2\x80\xA2 ");
      continue;
    }
    if ((name == "td" || name == "th") && !closing) {
      // Tabs go between cells, not before the first. It has to be raw, since text() would turn the
      // tab into a collapsible blank.
      if (!firstCell) out.raw("\t");
      firstCell = false;
      continue;
    }
    // Both the opening and the closing row tag reset this, and both go on to the block test below
    // for their line break.
    if (name == "tr") firstCell = true;
    // A link keeps its target after its text: "Save 50% <https://...>".
    if (name == "a") {
      if (!closing) {
        link = linkTarget(tag);
        // Remembers where the link's text begins, so that at the closing tag this stretch of
        // output can be compared with the target.
        linkStart = out.length();
      } else if (!link.empty()) {
        if (!textNamesTarget(out.since(linkStart), link)) out.text(" <" + link + ">");
        // Cleared so that a stray second closing tag does not repeat the target.
        link.clear();
      }
      continue;
    }
    if (name == "img" && !closing) {
      // An image is shown as its alternative text in brackets; with none it leaves no trace.
      // Inside a link that text counts as link text.
      std::string alt = attribute(tag, "alt");
      if (!alt.empty()) {
        out.text("[");
        textWithReferences(alt, out);
        out.text("]");
      }
      continue;
    }
    if (name == "hr") {
      out.lineBreak(1);
      out.raw("\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94");
      out.lineBreak(1);
      continue;
    }
    if (isBlockTag(name)) {
      // The test on the first letter covers the headings and also "header". These tags ask for a
      // blank line on opening and on closing, the other blocks for a new line: "a<p>b</p>" gives
      // "a", a blank line and "b".
      bool paragraph = name == "p" || name[0] == 'h' || name == "blockquote" || name == "table";
      out.lineBreak(paragraph ? 2 : 1);
    }
  }
  return out.finish();
}

}  // namespace mirabox
