/*
 * Parses RTF into attributed text in a single pass over the bytes. Parser::run splits the input
 * into braces, control words, control symbols and text bytes; braces push and pop a Group holding
 * the current settings and destination, and the destination decides where words and text go. Text
 * passes from pending bytes to UTF-16 units, to runs of equal attributes, to a paragraph, and at
 * the paragraph's end to the result. Each stage must be flushed before the settings it depends on
 * change. Faults are recorded, and apart from a few fatal ones parsing goes on.
 */
#include "filters/RTFReader.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <unordered_map>
#include <vector>

#include "filters/TextConversion.h"
#include "foundation/TQString.h"

namespace mirabox {

namespace {

// These limits bound what a hostile or damaged document can make the parser store for one
// paragraph's tabs and for one font or attachment name.
constexpr int kMaximumTabStops = 256;
constexpr size_t kMaximumNameLength = 1024;
constexpr int kDefaultCodePage = 1252;

// Where the text of a group goes. Nested groups inherit it, so whatever lies inside a skipped
// group is skipped too.
enum class Destination { Text, FontTable, ColorTable, Skip, Attachment };

// Character settings in RTF units. Font -1 means the document's default font, and 24 half-points
// are 12 points.
struct CharState {
  int font = -1;
  int halfPoints = 24;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  int color = 0;
  int background = 0;
  int superscript = 0;
  int kernTwips = 0;
  int baselineHalfPoints = 0;
};

// Paragraph settings in twips, 20 to the point. With no tabs the style keeps its default stops.
struct ParaState {
  TextAlignment alignment = TextAlignment::Natural;
  int firstTwips = 0;  // relative to the left indent, as RTF has it
  int leftTwips = 0;
  int rightTwips = 0;
  std::vector<int> tabs;
};

struct Group {
  CharState c;
  ParaState p;
  Destination destination = Destination::Text;
  int unicodeSkip = 1;
};

struct FontEntry {
  std::string nameBytes;  // not yet decoded
  std::u16string name;    // decoded
  bool nameDone = false;
  bool fixedPitch = false;
  int codePage = 0;  // 0: the document's
  std::string family;
};

// Maps an RTF \fcharset number to a Windows or Mac code page, for example 204 to 1251 (Cyrillic).
// The answer 0 means no page of its own, so the document's is used.
int codePageForCharset(int charset) {
  switch (charset) {
    case 0:
      return 1252;
    case 2:
      return 1252;
    case 77:
      return 10000;
    case 128:
      return 932;
    case 129:
      return 949;
    case 134:
      return 936;
    case 136:
      return 950;
    case 161:
      return 1253;
    case 162:
      return 1254;
    case 163:
      return 1258;
    case 177:
      return 1255;
    case 178:
      return 1256;
    case 186:
      return 1257;
    case 204:
      return 1251;
    case 222:
      return 874;
    case 238:
      return 1250;
    case 254:
      return 437;
    case 255:
      return 850;
    default:
      return 0;
  }
}

bool isLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits a PostScript-style name ("Helvetica-BoldOblique") into family and
// traits; other names are families as they stand.
void splitFontName(const std::string& name, std::string& family, bool& bold, bool& italic) {
  // "Helvetica-BoldOblique" gives the family "Helvetica" with both traits, while "Foo-Condensed"
  // stays whole because its suffix is not in the table. The last dash counts, and a leading one is
  // no separator.
  family = name;
  bold = italic = false;
  size_t dash = name.rfind('-');
  if (dash == std::string::npos || dash == 0) return;
  std::string style = tq::lowercase(name.substr(dash + 1));
  static const std::map<std::string, std::pair<bool, bool>> styles = {
      {"bold", {true, false}},      {"italic", {false, true}},     {"oblique", {false, true}},
      {"bolditalic", {true, true}}, {"boldoblique", {true, true}}, {"roman", {false, false}},
      {"regular", {false, false}},  {"medium", {false, false}},    {"book", {false, false}},
      {"semibold", {true, false}},  {"black", {true, false}},      {"heavy", {true, false}}};
  auto it = styles.find(style);
  if (it == styles.end()) return;
  family = name.substr(0, dash);
  bold = it->second.first;
  italic = it->second.second;
}

// Destinations whose text is not part of the document.
bool isSkippedDestination(std::string_view w) {
  static const char* const words[] = {"stylesheet",   "info",
                                      "pict",         "object",
                                      "header",       "headerl",
                                      "headerr",      "headerf",
                                      "footer",       "footerl",
                                      "footerr",      "footerf",
                                      "footnote",     "fldinst",
                                      "themedata",    "colorschememapping",
                                      "datastore",    "latentstyles",
                                      "listtable",    "listoverridetable",
                                      "revtbl",       "rsidtbl",
                                      "filetbl",      "xmlnstbl",
                                      "pgdsctbl",     "bkmkstart",
                                      "bkmkend",      "annotation",
                                      "atnid",        "atnauthor",
                                      "atrfstart",    "atrfend",
                                      "txe",          "xe",
                                      "tc",           "private",
                                      "generator",    "mmathPr",
                                      "fchars",       "lchars",
                                      "pn",           "pntext",
                                      "pntxta",       "pntxtb",
                                      "listtext",     "template",
                                      "userprops",    "docvar",
                                      "objdata",      "result",
                                      "shp",          "shpinst",
                                      "sp",           "sn",
                                      "sv",           "nonshppict",
                                      "comment",      "title",
                                      "subject",      "author",
                                      "operator",     "keywords",
                                      "doccomm",      "company",
                                      "buptim",       "creatim",
                                      "revtim",       "printim",
                                      "falt",         "panose",
                                      "fname",        "fontemb",
                                      "fontfile",     "expandedcolortbl",
                                      "wgrffmtfilter"};
  // The comparison is exact and respects case, as RTF control words do.
  for (const char* s : words) {
    if (w == s) return true;
  }
  return false;
}

// State of one parse. An instance serves for a single run, since run moves the result out and
// resets nothing.
class Parser {
 public:
  Parser(std::string_view data, const RTFReader::AttachmentResolver& resolver) : _d(data), _resolver(resolver) {}

  RTFReadResult run();

 private:
  // Needs an open group; the callers that can run without one test _stack first.
  Group& top() { return _stack.back(); }
  // Keeps the first fault and ignores later ones, which are often just its consequences.
  void fail(RTFError::Kind kind, uint64_t offset, const char* message) {
    if (!_result.error) _result.error = RTFError{kind, offset, message};
  }

  void openGroup(uint64_t offset);
  void closeGroup();
  // A control word's numeric parameter, as written.
  struct WordParameter {
    bool has;
    int value;
    bool on() const { return !has || value != 0; }                             // \b and \b1 turn on, \b0 off
    int raised() const { return has ? std::clamp(value, -32767, 32767) : 6; }  // \up, \dn: 3 points by default
    // The clamp leaves room to add two indents or negate one without overflowing an int.
    int indent() const { return std::clamp(value, -0xFFFFFF, 0xFFFFFF); }
  };
  using SettingWord = void (*)(Parser&, Group&, WordParameter);

  void controlWord(std::string_view word, bool hasParam, int param, uint64_t offset);
  bool startsDestination(Group& g, std::string_view word);
  void colorTableWord(std::string_view word, int param);
  void fontTableWord(std::string_view word, int param);
  void textWord(Group& g, std::string_view word, WordParameter parameter);
  static const std::unordered_map<std::string_view, std::u16string_view>& specialCharacters();
  static const std::unordered_map<std::string_view, SettingWord>& settingWords();
  void controlSymbol(unsigned char c);
  void textByte(unsigned char c);
  void unicodeUnit(int value);

  int currentCodePage();
  // Attributes are recomputed by the next emitUnits and not here, so a row of settings costs one
  // computation.
  void markDirty() { _dirty = true; }
  void flushBytes();
  void emitUnits(std::u16string_view units);
  void flushText();
  void endParagraph(bool withLineFeed);
  void finishFontEntry();
  void finishAttachment();
  void flushAttachmentBytes() {
    _attachmentName += TextConversion::decodeCodePage(_attachmentBytes, _codePage);
    _attachmentBytes.clear();
  }
  TextAttributes attributesFor(const CharState& c);
  ParagraphStyle paragraphStyleFor(const ParaState& p);

  // Both this view and the resolver reference are borrowed, so the caller's objects must outlive
  // the parser.
  std::string_view _d;
  const RTFReader::AttachmentResolver& _resolver;
  RTFReadResult _result;
  std::vector<Group> _stack;
  int _overflow = 0;  // groups opened past the depth limit
  int _skip = 0;      // fallback characters still to drop after \u
  // Set after an attachment, while the "¬" that RTFD writes behind its group may still follow and
  // has to be dropped.
  bool _placeholderPending = false;
  bool _sawRTF = false;

  int _codePage = kDefaultCodePage;
  int _defaultFont = 0;
  std::unordered_map<int, FontEntry> _fonts;
  int _currentFontEntry = -1;
  // An entry without components is kept as nullopt, so the indexes used by \cf and \cb still
  // match.
  std::vector<std::optional<Color>> _colors;
  int _red = 0, _green = 0, _blue = 0;
  bool _colorHasComponents = false;

  std::string _attachmentBytes;
  std::u16string _attachmentName;

  // Holds a double-byte lead byte until its trail byte arrives, with the code page it was read
  // under.
  std::string _pendingBytes;
  int _pendingCodePage = kDefaultCodePage;
  std::u16string _pendingText;
  TextAttributes _pendingAttributes;
  bool _dirty = true;
  // Collected separately because the style in force at the paragraph's end applies to all of it.
  AttributedString _paragraph;
};

// Drives the parse by looking at one byte and stepping past the token it starts. Text bytes, hex
// escapes, symbols and words are handed to their handlers; only \bin is dealt with here, as its
// data must not be tokenised.
RTFReadResult Parser::run() {
  size_t start = 0;
  if (tq::hasPrefix(_d, "\xEF\xBB\xBF")) start = 3;
  while (start < _d.size() && (_d[start] == ' ' || _d[start] == '\r' || _d[start] == '\n' || _d[start] == '\t'))
    ++start;
  if (!tq::hasPrefix(_d.substr(start), "{\\rtf")) {
    fail(RTFError::Kind::NotRTF, start, "data does not start with {\\rtf");
    return std::move(_result);
  }
  // Starts on the opening brace itself, so the loop opens the outermost group like the others.
  size_t pos = start;
  bool ended = false;
  while (pos < _d.size()) {
    unsigned char c = static_cast<unsigned char>(_d[pos]);
    if (ended) {
      // Blanks, line ends and NUL bytes may trail the document; anything else is a fault, but the
      // text already read stands.
      if (c != ' ' && c != '\r' && c != '\n' && c != '\t' && c != '\0') {
        fail(RTFError::Kind::UnbalancedGroups, pos, "data after the end of the document");
        break;
      }
      ++pos;
      continue;
    }
    if (c == '{') {
      openGroup(pos);
      ++pos;
    } else if (c == '}') {
      closeGroup();
      ++pos;
      if (_stack.empty() && _overflow == 0) ended = true;
    } else if (c == '\\') {
      if (pos + 1 >= _d.size()) {
        fail(RTFError::Kind::MalformedEscape, pos, "backslash at the end of the data");
        break;
      }
      unsigned char n = static_cast<unsigned char>(_d[pos + 1]);
      if (isLetter(n)) {
        size_t w = pos + 1;
        while (w < _d.size() && isLetter(static_cast<unsigned char>(_d[w]))) ++w;
        std::string_view word = _d.substr(pos + 1, w - pos - 1);
        bool hasParam = false;
        int64_t value = 0;
        bool negative = false;
        size_t p = w;
        // A minus sign belongs to the number just when a digit follows; otherwise it is left to be
        // read as text.
        if (p < _d.size() && _d[p] == '-' && p + 1 < _d.size() && isDigit(static_cast<unsigned char>(_d[p + 1]))) {
          negative = true;
          ++p;
        }
        while (p < _d.size() && isDigit(static_cast<unsigned char>(_d[p]))) {
          hasParam = true;
          // Stops growing once INT_MAX is reached, so a long row of digits cannot overflow the
          // 64-bit value; the exact clamp follows the loop.
          if (value < INT_MAX) value = value * 10 + (_d[p] - '0');
          ++p;
        }
        if (value > INT_MAX) value = INT_MAX;
        if (negative) value = -value;
        // One space after a control word is its delimiter and not text; a second one would be
        // kept.
        if (p < _d.size() && _d[p] == ' ') ++p;
        if (word == "bin") {
          // \binN: N bytes of raw data follow (a picture's); they may hold
          // braces and backslashes, so they are stepped over unread.
          uint64_t n = hasParam && value > 0 ? static_cast<uint64_t>(value) : 0;
          // The count comes from the document, so it is limited to the bytes that remain.
          pos = p + std::min<uint64_t>(n, _d.size() - p);
          continue;
        }
        controlWord(word, hasParam, static_cast<int>(value), pos);
        pos = p;
      } else if (n == '\'') {
        int hi = pos + 2 < _d.size() ? hexValue(static_cast<unsigned char>(_d[pos + 2])) : -1;
        int lo = pos + 3 < _d.size() ? hexValue(static_cast<unsigned char>(_d[pos + 3])) : -1;
        if (hi < 0 || lo < 0) {
          fail(RTFError::Kind::MalformedEscape, pos, "\\' without two hexadecimal digits");
          // Steps over the backslash and quote alone, so the characters after them are read as
          // ordinary input.
          pos += 2;
          continue;
        }
        textByte(static_cast<unsigned char>(hi * 16 + lo));
        pos += 4;
      } else {
        controlSymbol(n);
        pos += 2;
      }
    } else if (c == '\r' || c == '\n' || c == '\0') {
      // Raw line ends in RTF are mere layout; paragraphs come from \par or an escaped line end.
      ++pos;
    } else {
      textByte(c);
      ++pos;
    }
  }
  // Also reached after a break on a trailing backslash. The unfinished paragraph is saved while
  // its group is still on the stack, because its style comes from there.
  if (!ended) {
    fail(RTFError::Kind::UnbalancedGroups, _d.size(), "groups left open at the end of the data");
    if (!_stack.empty()) endParagraph(false);
    _stack.clear();
  }
  // A first word such as \rtfx passes the prefix test above and is caught later by controlWord, so
  // text gathered since then is thrown away here.
  if (!_result.isRTF()) _result.text = AttributedString();
  return std::move(_result);
}

void Parser::openGroup(uint64_t offset) {
  _skip = 0;
  flushBytes();
  if (_stack.empty()) {
    _stack.emplace_back();
    return;
  }
  // Past the limit, groups are counted and not stored. Their content is read with the settings of
  // the deepest stored group.
  if (static_cast<int>(_stack.size()) >= RTFReader::kMaximumDepth) {
    fail(RTFError::Kind::NestingTooDeep, offset, "groups nested too deeply");
    ++_overflow;
    return;
  }
  _stack.push_back(_stack.back());
}

// Ends whatever the group was gathering. The work that needs the group's own settings comes before
// the pop, and the attachment after it.
void Parser::closeGroup() {
  _skip = 0;
  // Uncounted levels are the innermost, so their closing braces are used up first.
  if (_overflow > 0) {
    --_overflow;
    return;
  }
  if (_stack.empty()) return;
  flushBytes();
  Destination d = top().destination;
  // The enclosing destination tells a table from a group inside it. In {\fonttbl{\f0 Times;}} the
  // inner brace ends one entry, while the outer one ends the table and clears the current entry.
  Destination outer = _stack.size() > 1 ? _stack[_stack.size() - 2].destination : Destination::Text;
  if (d == Destination::FontTable && outer == Destination::FontTable) finishFontEntry();
  if (d == Destination::FontTable && outer != Destination::FontTable) {
    finishFontEntry();
    _currentFontEntry = -1;
  }
  bool attachment = d == Destination::Attachment && outer != Destination::Attachment;
  // Closing the outermost group ends a last paragraph that had no \par, without adding a line
  // feed.
  if (_stack.size() == 1) endParagraph(false);
  _stack.pop_back();
  markDirty();
  // Runs after the pop, so the attachment character takes the attributes of the surrounding text.
  if (attachment && !_stack.empty()) finishAttachment();
}

// Inside the font table the entry being defined decides, elsewhere the current font; the
// document's code page is the fallback for both.
int Parser::currentCodePage() {
  const Group& g = top();
  if (g.destination == Destination::FontTable && _currentFontEntry >= 0) {
    auto it = _fonts.find(_currentFontEntry);
    if (it != _fonts.end() && it->second.codePage) return it->second.codePage;
  }
  int f = g.c.font >= 0 ? g.c.font : _defaultFont;
  auto it = _fonts.find(f);
  if (it != _fonts.end() && it->second.codePage) return it->second.codePage;
  return _codePage;
}

// Takes one byte of text, raw or from a \' escape, and routes it by destination. Bytes for the
// document body become units at once unless they belong to a double-byte code page.
void Parser::textByte(unsigned char c) {
  if (_stack.empty()) return;
  if (_skip > 0) {
    --_skip;
    return;
  }
  switch (top().destination) {
    case Destination::Skip:
      return;
    case Destination::ColorTable:
      // A semicolon ends a colour. Tables commonly begin with a bare one, which gives an entry
      // without a colour.
      if (c == ';') {
        _colors.push_back(_colorHasComponents ? std::optional<Color>(Color(_red / 255.0, _green / 255.0, _blue / 255.0))
                                              : std::nullopt);
        _red = _green = _blue = 0;
        _colorHasComponents = false;
      }
      return;
    case Destination::FontTable: {
      if (_currentFontEntry < 0) return;
      FontEntry& e = _fonts[_currentFontEntry];
      if (c == ';') {
        finishFontEntry();
      } else if (!e.nameDone && e.nameBytes.size() + e.name.size() < kMaximumNameLength) {
        e.nameBytes.push_back(static_cast<char>(c));
      }
      return;
    }
    case Destination::Attachment:
      if (_attachmentBytes.size() + _attachmentName.size() < kMaximumNameLength)
        _attachmentBytes.push_back(static_cast<char>(c));
      return;
    case Destination::Text:
      break;
  }
  // ASCII takes the short way just when no lead byte is waiting: in code page 932 the byte 0x41
  // after 0x83 is half of a kana and not an "A".
  if (c < 0x80 && _pendingBytes.empty()) {
    char16_t unit = c;
    emitUnits(std::u16string_view(&unit, 1));
    return;
  }
  int cp = currentCodePage();
  if (!TextConversion::isDoubleByteCodePage(cp)) {
    flushBytes();
    char16_t unit = TextConversion::singleByteTable(cp)[c];
    emitUnits(std::u16string_view(&unit, 1));
    return;
  }
  // A lead byte waits for its trail byte.
  if (!_pendingBytes.empty() && cp != _pendingCodePage) flushBytes();
  _pendingCodePage = cp;
  _pendingBytes.push_back(static_cast<char>(c));
  // A lone lead byte stays pending; a complete pair or a single-byte character is decoded now.
  if (!(_pendingBytes.size() == 1 && TextConversion::isLeadByte(cp, c))) flushBytes();
}

void Parser::unicodeUnit(int value) {
  if (_stack.empty()) return;
  _skip = 0;
  std::u16string units;
  // RTF writes units above 32767 as negative numbers: -10179 becomes 55357, which is 0xD83D.
  // Surrogate halves arrive as two words and are stored one after the other.
  if (value < 0) value += 65536;
  if (value < 0) {
    units.push_back(0xFFFD);
  } else if (value < 0x10000) {
    units.push_back(static_cast<char16_t>(value));
  } else if (value <= 0x10FFFF) {
    // Splits a code point beyond 16 bits into surrogates: 0x1F600 leaves 0xF600, giving 0xD83D and
    // 0xDE00.
    value -= 0x10000;
    units.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
    units.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
  } else {
    units.push_back(0xFFFD);
  }
  Destination d = top().destination;
  if (d == Destination::Text) {
    flushBytes();
    emitUnits(units);
  } else if (d == Destination::Attachment) {
    // Bytes read so far are decoded first, so the name keeps its order when escapes and plain text
    // are mixed.
    flushAttachmentBytes();
    if (_attachmentName.size() < kMaximumNameLength) _attachmentName += units;
  } else if (d == Destination::FontTable && _currentFontEntry >= 0) {
    FontEntry& e = _fonts[_currentFontEntry];
    if (!e.nameDone && e.nameBytes.size() + e.name.size() < kMaximumNameLength) {
      e.name += TextConversion::decodeCodePage(e.nameBytes, e.codePage ? e.codePage : _codePage);
      e.nameBytes.clear();
      e.name += units;
    }
  }
  _skip = top().unicodeSkip;
}

void Parser::flushBytes() {
  if (_pendingBytes.empty()) return;
  // Uses the code page noted with the bytes, as the current font may have changed since.
  std::u16string units = TextConversion::decodeCodePage(_pendingBytes, _pendingCodePage);
  _pendingBytes.clear();
  emitUnits(units);
}

// Adds units to the current run, starting a new run when the attributes really differ. Settings
// that cancel out, such as \b\b0, do not split the text.
void Parser::emitUnits(std::u16string_view units) {
  if (units.empty() || _stack.empty()) return;
  if (_placeholderPending) {
    _placeholderPending = false;
    // The attachment character is already in the paragraph, so the "¬" would be a stray second
    // mark. Other text is kept and ends the wait.
    if (units[0] == 0x00AC) units.remove_prefix(1);
    if (units.empty()) return;
  }
  if (_dirty) {
    TextAttributes a = attributesFor(top().c);
    if (!(a == _pendingAttributes)) {
      // The old run is written out before its attributes are replaced, or it would take on the new
      // ones.
      flushText();
      _pendingAttributes = std::move(a);
    }
    _dirty = false;
  }
  _pendingText.append(units);
}

void Parser::flushText() {
  if (_pendingText.empty()) return;
  _paragraph.appendCharacters(_pendingText, _pendingAttributes);
  _pendingText.clear();
}

// Moves the gathered paragraph into the result. The line feed is added first, so it belongs to the
// paragraph it ends and shares its style.
void Parser::endParagraph(bool withLineFeed) {
  flushBytes();
  if (withLineFeed) {
    _placeholderPending = false;
    emitUnits(u"\n");
  }
  flushText();
  if (_paragraph.empty()) return;
  ParagraphStyle style = _stack.empty() ? ParagraphStyle() : paragraphStyleFor(top().p);
  if (!style.isDefault()) _paragraph.addParagraphStyleInRange(style, _paragraph.fullRange());
  _result.text.appendAttributedString(_paragraph);
  _paragraph = AttributedString();
}

// Turns RTF units into text attributes, for example 24 half-points into 12 points and 20 twips
// into 1 point of kerning. An unknown font number falls back to Helvetica.
TextAttributes Parser::attributesFor(const CharState& c) {
  TextAttributes a;
  int index = c.font >= 0 ? c.font : _defaultFont;
  auto it = _fonts.find(index);
  std::string family = "Helvetica";
  bool fixed = false, nameBold = false, nameItalic = false;
  if (it != _fonts.end()) {
    if (!it->second.family.empty()) splitFontName(it->second.family, family, nameBold, nameItalic);
    fixed = it->second.fixedPitch;
  }
  // Keeps sizes between 1 and 1638 points.
  double size = std::clamp(c.halfPoints, 2, 3276) / 2.0;
  unsigned traits = 0;
  // Traits from the name add to those of \b and \i, so a font named "Helvetica-Bold" stays bold
  // under \b0.
  if (c.bold || nameBold) traits |= Font::Bold;
  if (c.italic || nameItalic) traits |= Font::Italic;
  if (fixed) traits |= Font::FixedPitch;
  a.font = Font(family, size, traits);
  auto color = [&](int i) -> std::optional<Color> {
    // Colour 0 stands for the default, and a number beyond the table is treated the same way
    // instead of reading past its end.
    if (i <= 0 || static_cast<size_t>(i) >= _colors.size()) return std::nullopt;
    return _colors[static_cast<size_t>(i)];
  };
  a.foregroundColor = color(c.color);
  a.backgroundColor = color(c.background);
  if (c.underline) a.underlineStyle = 1;
  if (c.superscript) a.superscript = c.superscript;
  if (c.kernTwips) a.kern = c.kernTwips / 20.0;
  if (c.baselineHalfPoints) a.baselineOffset = c.baselineHalfPoints / 2.0;
  return a;
}

ParagraphStyle Parser::paragraphStyleFor(const ParaState& p) {
  ParagraphStyle s;
  s.setAlignment(p.alignment);
  s.setHeadIndent(p.leftTwips / 20.0);
  // RTF gives the first line relative to the left indent, the style an absolute position:
  // \li720\fi-360 gives a head indent of 36 points and a first line at 18.
  s.setFirstLineHeadIndent((static_cast<int64_t>(p.leftTwips) + p.firstTwips) / 20.0);
  // The style counts a tail indent from the right margin when it is not positive, so \ri720
  // becomes -36.
  s.setTailIndent(-p.rightTwips / 20.0);
  if (!p.tabs.empty()) {
    std::vector<double> stops;
    for (int t : p.tabs) stops.push_back(t / 20.0);
    s.setTabStops(std::move(stops));
  }
  return s;
}

// May be called repeatedly for one entry, since a semicolon, a closing brace and the next \f can
// each end it; nameDone makes the later calls do nothing.
void Parser::finishFontEntry() {
  if (_currentFontEntry < 0) return;
  auto it = _fonts.find(_currentFontEntry);
  if (it == _fonts.end() || it->second.nameDone) return;
  FontEntry& e = it->second;
  e.nameDone = true;
  std::u16string name = e.name + TextConversion::decodeCodePage(e.nameBytes, e.codePage ? e.codePage : _codePage);
  e.family = std::string(tq::trimmed(TextConversion::utf8FromUTF16(name)));
  if (!e.fixedPitch) e.fixedPitch = Font::isFixedPitchFamily(e.family);
}

// Turns the gathered name into an attachment character in the paragraph. Without a resolver, a
// name or a matching entry, the attachment is still inserted, with no file, so its place in the
// text is kept.
void Parser::finishAttachment() {
  flushAttachmentBytes();
  std::string name(tq::trimmed(TextConversion::utf8FromUTF16(_attachmentName)));
  _attachmentName.clear();
  std::shared_ptr<FileWrapper> wrapper;
  if (_resolver && !name.empty()) wrapper = _resolver(name);
  auto attachment = std::make_shared<TextAttachment>(wrapper);
  // Earlier text has to enter the paragraph before the attachment character, which is appended
  // directly and bypasses the pending run.
  flushBytes();
  flushText();
  TextAttributes a = attributesFor(top().c);
  a.attachment = attachment;
  _paragraph.appendCharacters(u"\uFFFC", a);
  markDirty();
  _placeholderPending = true;
}

void Parser::controlSymbol(unsigned char c) {
  if (_stack.empty()) return;
  // \* marks a group that a reader may ignore, and here it is skipped whole, even if the next word
  // is a known one.
  if (c == '*') {
    top().destination = Destination::Skip;
    return;
  }
  // Within fallback text a control symbol counts as one character, as a control word does in
  // controlWord.
  if (_skip > 0) {
    --_skip;
    return;
  }
  switch (c) {
    case '\\':
    case '{':
    case '}':
      // Goes through textByte so that an escaped brace or backslash can also be part of a font or
      // attachment name.
      textByte(c);
      break;
    case '~':
      if (top().destination == Destination::Text) {
        // Bytes still waiting stand earlier in the text, so they go out before the unit emitted
        // directly.
        flushBytes();
        emitUnits(u"\u00A0");
      }
      break;
    case '_':
      if (top().destination == Destination::Text) {
        flushBytes();
        emitUnits(u"\u2011");
      }
      break;
    case '\n':
    case '\r':
      // A backslash before a line end means the same as \par.
      if (top().destination == Destination::Text) endParagraph(true);
      break;
    default:
      break;  // \- (optional hyphen), \| and \: carry nothing to keep
  }
}

void Parser::controlWord(std::string_view w, bool hasParam, int param, uint64_t offset) {
  if (_stack.empty()) return;
  if (w == "u" && hasParam) {
    unicodeUnit(param);
    return;
  }
  if (_skip > 0) {
    --_skip;
    return;
  }
  if (!_sawRTF) {
    _sawRTF = true;
    if (w != "rtf") fail(RTFError::Kind::NotRTF, offset, "data does not start with {\\rtf");
  }
  Group& g = top();
  if (g.destination == Destination::Skip || startsDestination(g, w)) return;
  switch (g.destination) {
    case Destination::ColorTable:
      colorTableWord(w, param);
      return;
    case Destination::FontTable:
      fontTableWord(w, param);
      return;
    case Destination::Attachment:
      return;  // \width, \height and the like
    case Destination::Text:
    case Destination::Skip:
      break;
  }
  textWord(g, w, WordParameter{hasParam, param});
}

// Changes the destination of the current group itself, so it lasts until that group's closing
// brace. Answers false for a word that starts none, leaving it to the caller.
bool Parser::startsDestination(Group& g, std::string_view w) {
  if (w == "fonttbl") {
    g.destination = Destination::FontTable;
    _currentFontEntry = -1;
  } else if (w == "colortbl") {
    g.destination = Destination::ColorTable;
  } else if (w == "NeXTGraphic") {
    // Text bytes still pending must go out while the destination is the document's text.
    flushBytes();
    g.destination = Destination::Attachment;
    _attachmentName.clear();
    _attachmentBytes.clear();
  } else if (isSkippedDestination(w)) {
    g.destination = Destination::Skip;
  } else {
    return false;
  }
  return true;
}

void Parser::colorTableWord(std::string_view w, int param) {
  int v = std::clamp(param, 0, 255);
  if (w == "red")
    _red = v;
  else if (w == "green")
    _green = v;
  else if (w == "blue")
    _blue = v;
  else
    return;
  // One component is enough to make a colour, so \red0\green0\blue0 is black, unlike an entry
  // holding just a semicolon.
  _colorHasComponents = true;
}

void Parser::fontTableWord(std::string_view w, int param) {
  if (w == "f") {
    // Entries need not have groups of their own, so a new \f also ends the one before. A repeated
    // number replaces the earlier definition.
    finishFontEntry();
    _currentFontEntry = param;
    _fonts[param] = FontEntry{};
    return;
  }
  if (_currentFontEntry < 0) return;
  FontEntry& e = _fonts[_currentFontEntry];
  // Both \fcharset and \cpg set the code page, and the later word wins. An unsupported \cpg is
  // ignored.
  if (w == "fmodern")
    e.fixedPitch = true;
  else if (w == "fprq" && param == 1)
    e.fixedPitch = true;
  else if (w == "fcharset")
    e.codePage = codePageForCharset(param);
  else if (w == "cpg" && TextConversion::iconvNameForCodePage(param))
    e.codePage = param;
}

// The words of the document's text: the special characters, the breaks,
// and the table of the document, character and paragraph settings.
void Parser::textWord(Group& g, std::string_view w, WordParameter a) {
  auto special = specialCharacters().find(w);
  if (special != specialCharacters().end()) {
    flushBytes();
    emitUnits(special->second);
    return;
  }
  // Section, page and table row ends have no counterpart in the text model and become plain
  // paragraph ends.
  if (w == "par" || w == "sect" || w == "page" || w == "row") {
    endParagraph(true);
    return;
  }
  // Words found in neither table are ignored without a fault.
  auto setting = settingWords().find(w);
  if (setting != settingWords().end()) setting->second(*this, g, a);
}

// Table cells become tabs, so a row reads as one tabbed line ended by \row.
const std::unordered_map<std::string_view, std::u16string_view>& Parser::specialCharacters() {
  static const std::unordered_map<std::string_view, std::u16string_view> table = {
      {"line", u"\u2028"},    {"tab", u"\t"},           {"cell", u"\t"},          {"nestcell", u"\t"},
      {"emdash", u"\u2014"},  {"endash", u"\u2013"},    {"bullet", u"\u2022"},    {"lquote", u"\u2018"},
      {"rquote", u"\u2019"},  {"ldblquote", u"\u201C"}, {"rdblquote", u"\u201D"}, {"emspace", u"\u2003"},
      {"enspace", u"\u2002"}, {"qmspace", u"\u2005"},   {"zwj", u"\u200D"},       {"zwnj", u"\u200C"},
  };
  return table;
}

// The handlers are captureless lambdas stored as function pointers, so they work only through
// their arguments. Units differ by word: \expnd counts quarter points, so \expnd4 is 4 * 5 = 20
// twips, or 1 point, while \expndtw gives twips directly. \fs without a positive size returns to
// 24 half-points.
const std::unordered_map<std::string_view, Parser::SettingWord>& Parser::settingWords() {
  // Each entry sets one thing; the character settings mark the attributes
  // for recomputing.
  using P = Parser;
  using A = WordParameter;
  static const SettingWord underline = [](P& p, Group& g, A a) { g.c.underline = a.on(), p.markDirty(); };
  static const SettingWord background = [](P& p, Group& g, A a) { g.c.background = a.value, p.markDirty(); };
  static const SettingWord justified = [](P&, Group& g, A) { g.p.alignment = TextAlignment::Justified; };
  static const SettingWord tabStop = [](P&, Group& g, A a) {
    // Tab stops beyond the limit are dropped. The list may be unsorted, as setTabStops puts it in
    // order later.
    if (static_cast<int>(g.p.tabs.size()) < kMaximumTabStops) g.p.tabs.push_back(std::clamp(a.value, 0, 0xFFFFFF));
  };
  static const std::unordered_map<std::string_view, SettingWord> table = {
      // The document.
      {"ansi", [](P& p, Group&, A) { p._codePage = 1252; }},
      {"mac", [](P& p, Group&, A) { p._codePage = 10000; }},
      {"pc", [](P& p, Group&, A) { p._codePage = 437; }},
      {"pca", [](P& p, Group&, A) { p._codePage = 850; }},
      {"ansicpg",
       [](P& p, Group&, A a) {
         // A code page that cannot be converted is replaced by 1252, so later decoding has a
         // usable one.
         p._codePage = TextConversion::iconvNameForCodePage(a.value) ? a.value : kDefaultCodePage;
       }},
      {"deff", [](P& p, Group&, A a) { p._defaultFont = a.value; }},
      {"uc", [](P&, Group& g, A a) { g.unicodeSkip = std::clamp(a.value, 0, 16); }},
      // Characters.
      {"plain", [](P& p, Group& g, A) { g.c = CharState{}, p.markDirty(); }},
      {"f", [](P& p, Group& g, A a) { g.c.font = a.value, p.markDirty(); }},
      {"fs", [](P& p, Group& g, A a) { g.c.halfPoints = a.has && a.value > 0 ? a.value : 24, p.markDirty(); }},
      {"b", [](P& p, Group& g, A a) { g.c.bold = a.on(), p.markDirty(); }},
      {"i", [](P& p, Group& g, A a) { g.c.italic = a.on(), p.markDirty(); }},
      {"ul", underline},
      {"uld", underline},
      {"uldb", underline},
      {"uldash", underline},
      {"uldashd", underline},
      {"uldashdd", underline},
      {"ulth", underline},
      {"ulw", underline},
      {"ulwave", underline},
      {"ulhwave", underline},
      {"ulldash", underline},
      {"ulthd", underline},
      {"ulthdash", underline},
      {"ululdbwave", underline},
      {"ulnone", [](P& p, Group& g, A) { g.c.underline = false, p.markDirty(); }},
      {"cf", [](P& p, Group& g, A a) { g.c.color = a.value, p.markDirty(); }},
      {"cb", background},
      {"highlight", background},
      {"chcbpat", background},
      {"super", [](P& p, Group& g, A) { g.c.superscript = 1, p.markDirty(); }},
      {"sub", [](P& p, Group& g, A) { g.c.superscript = -1, p.markDirty(); }},
      {"nosupersub", [](P& p, Group& g, A) { g.c.superscript = 0, p.markDirty(); }},
      {"up", [](P& p, Group& g, A a) { g.c.baselineHalfPoints = a.raised(), p.markDirty(); }},
      {"dn", [](P& p, Group& g, A a) { g.c.baselineHalfPoints = -a.raised(), p.markDirty(); }},
      {"expnd", [](P& p, Group& g, A a) { g.c.kernTwips = std::clamp(a.value, -32767, 32767) * 5, p.markDirty(); }},
      {"expndtw", [](P& p, Group& g, A a) { g.c.kernTwips = std::clamp(a.value, -163835, 163835), p.markDirty(); }},
      // Paragraphs.
      {"pard", [](P&, Group& g, A) { g.p = ParaState{}; }},
      {"ql", [](P&, Group& g, A) { g.p.alignment = TextAlignment::Left; }},
      {"qr", [](P&, Group& g, A) { g.p.alignment = TextAlignment::Right; }},
      {"qc", [](P&, Group& g, A) { g.p.alignment = TextAlignment::Center; }},
      {"qj", justified},
      {"qd", justified},
      {"qnatural", [](P&, Group& g, A) { g.p.alignment = TextAlignment::Natural; }},
      {"fi", [](P&, Group& g, A a) { g.p.firstTwips = a.indent(); }},
      {"li", [](P&, Group& g, A a) { g.p.leftTwips = a.indent(); }},
      {"ri", [](P&, Group& g, A a) { g.p.rightTwips = a.indent(); }},
      {"tx", tabStop},
      {"tb", tabStop},
  };
  return table;
}

}  // namespace

// Each call gets a fresh parser, so nothing carries over from one document to the next.
RTFReadResult RTFReader::read(std::string_view data, const AttachmentResolver& resolver) {
  Parser parser(data, resolver);
  return parser.run();
}

}  // namespace mirabox
