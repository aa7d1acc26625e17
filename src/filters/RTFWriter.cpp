/*
 * Turns a range of attributed text into an RTF string. A walk over the attribute runs writes the
 * body and, as it goes, enters each font and colour in a table at first use. The header and both
 * tables stand ahead of the body in the output but are complete only after that walk, so the body
 * is buffered and the parts are joined last. Character and paragraph formatting is written as
 * differences from what was last written, so the remembered state must match what a reader would
 * hold at that point.
 */
#include "filters/RTFWriter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "filters/TextConversion.h"
#include "foundation/TQString.h"

namespace mirabox {

namespace {

// Bold, italic and size are left out because they travel as control words; the variants of a
// family thus share one table entry.
struct FontKey {
  std::string family;
  bool fixedPitch;
  bool operator==(const FontKey&) const = default;
};

// NaN and infinities become 0. The limits keep the cast defined where long has only 32 bits.
long roundTo(double v) {
  if (!std::isfinite(v)) return 0;
  double r = std::round(v);
  if (r > 2147483647.0) return 2147483647L;
  if (r < -2147483647.0) return -2147483647L;
  return static_cast<long>(r);
}

// Out-of-range components are clamped first: 0.5 gives 127.5, hence 128, and 1.2 gives 255.
int component(double c) { return static_cast<int>(roundTo(std::clamp(c, 0.0, 1.0) * 255)); }

// The defaults mirror a reader's state before any control word, 24 half-points being 12 points.
// Font -1 equals no table index, so the first text written always names its font.
struct CharState {
  int font = -1;
  long halfPoints = 24;
  bool bold = false, italic = false, underline = false;
  int color = 0, background = 0;
  int superscript = 0;
  long kernTwips = 0, baselineHalfPoints = 0;
};

void appendEscapedUnit(std::string& out, char16_t u) {
  if (u == '\\' || u == '{' || u == '}') {
    out.push_back('\\');
    out.push_back(static_cast<char>(u));
  } else if (u >= 0x20 && u < 0x7F) {
    out.push_back(static_cast<char>(u));
  } else if (u < 0x80) {
    out += tq::stringWithFormat("\\'%02x", static_cast<unsigned>(u));
  } else if (auto b = TextConversion::windows1252ByteForUnit(u)) {
    out += tq::stringWithFormat("\\'%02x", static_cast<unsigned>(*b));
  } else {
    out += tq::stringWithFormat("\\u%d?", static_cast<int>(static_cast<int16_t>(u)));
  }
}

class Writer {
 public:
  Writer(const AttributedString& text, TextRange range, const RTFWriter::AttachmentNamer& namer)
      : _text(text), _range(range), _namer(namer) {}

  std::string run();

 private:
  int fontIndex(const Font& f) {
    FontKey key{f.familyName(), f.isFixedPitch()};
    for (size_t i = 0; i < _fonts.size(); ++i) {
      if (_fonts[i] == key) return static_cast<int>(i);
    }
    _fonts.push_back(key);
    return static_cast<int>(_fonts.size() - 1);
  }
  // Index 0 means no colour, so stored colours count from 1. Matching happens after rounding to
  // 0..255, so nearly equal colours share an entry.
  int colorIndex(const std::optional<Color>& c) {
    if (!c) return 0;
    int r = component(c->redComponent()), g = component(c->greenComponent()), b = component(c->blueComponent());
    for (size_t i = 0; i < _colors.size(); ++i) {
      if (_colors[i][0] == r && _colors[i][1] == g && _colors[i][2] == b) return static_cast<int>(i + 1);
    }
    _colors.push_back({r, g, b});
    return static_cast<int>(_colors.size());
  }
  void writeCharacterState(const TextAttributes& a);
  void writeParagraphStyle(const ParagraphStyle& p);
  void writeText(TextRange r, const TextAttributes& a);

  const AttributedString& _text;
  TextRange _range;
  const RTFWriter::AttachmentNamer& _namer;
  std::vector<FontKey> _fonts;
  std::vector<std::array<int, 3>> _colors;
  std::string _body;
  CharState _state;
  // Starts as the default style, so opening paragraphs with that style need no \pard.
  ParagraphStyle _written;
};

void Writer::writeCharacterState(const TextAttributes& a) {
  Font f = a.effectiveFont();
  CharState s;
  s.font = fontIndex(f);
  // RTF counts sizes in half-points: 12.5 points gives 25.
  s.halfPoints = std::clamp(roundTo(f.pointSize() * 2), 2L, 3276L);
  s.bold = f.isBold();
  s.italic = f.isItalic();
  s.underline = a.underlineStyle && *a.underlineStyle != 0;
  s.color = colorIndex(a.foregroundColor);
  s.background = colorIndex(a.backgroundColor);
  s.superscript = a.superscript ? (*a.superscript > 0 ? 1 : (*a.superscript < 0 ? -1 : 0)) : 0;
  // Points become twips, 20 to the point: a kern of 1.5 gives 30.
  s.kernTwips = a.kern ? std::clamp(roundTo(*a.kern * 20), -163835L, 163835L) : 0;
  s.baselineHalfPoints = a.baselineOffset ? std::clamp(roundTo(*a.baselineOffset * 2), -32767L, 32767L) : 0;

  std::string words;
  if (s.font != _state.font) words += tq::stringWithFormat("\\f%d", s.font);
  if (s.halfPoints != _state.halfPoints) words += tq::stringWithFormat("\\fs%ld", s.halfPoints);
  if (s.bold != _state.bold) words += s.bold ? "\\b" : "\\b0";
  if (s.italic != _state.italic) words += s.italic ? "\\i" : "\\i0";
  if (s.underline != _state.underline) words += s.underline ? "\\ul" : "\\ulnone";
  if (s.color != _state.color) words += tq::stringWithFormat("\\cf%d", s.color);
  if (s.background != _state.background) words += tq::stringWithFormat("\\cb%d", s.background);
  if (s.superscript != _state.superscript) {
    words += s.superscript > 0 ? "\\super" : (s.superscript < 0 ? "\\sub" : "\\nosupersub");
  }
  if (s.kernTwips != _state.kernTwips) words += tq::stringWithFormat("\\expndtw%ld", s.kernTwips);
  if (s.baselineHalfPoints != _state.baselineHalfPoints) {
    words += s.baselineHalfPoints >= 0 ? tq::stringWithFormat("\\up%ld", s.baselineHalfPoints)
                                       : tq::stringWithFormat("\\dn%ld", -s.baselineHalfPoints);
  }
  // The space ends the last control word and is swallowed by the reader. Without it, \b before the
  // text "old" would read as \bold.
  if (!words.empty()) _body += words + " ";
  _state = s;
}

// \pard resets paragraph properties but not character ones, so only the settings that differ from
// the defaults follow it and _state stays valid.
void Writer::writeParagraphStyle(const ParagraphStyle& p) {
  std::string words = "\\pard";
  if (p.tabStops() != ParagraphStyle::defaultTabStops()) {
    for (double t : p.tabStops()) words += tq::stringWithFormat("\\tx%ld", roundTo(t * 20));
  }
  switch (p.alignment()) {
    case TextAlignment::Left:
      words += "\\ql";
      break;
    case TextAlignment::Right:
      words += "\\qr";
      break;
    case TextAlignment::Center:
      words += "\\qc";
      break;
    case TextAlignment::Justified:
      words += "\\qj";
      break;
    case TextAlignment::Natural:
      break;
  }
  long li = roundTo(p.headIndent() * 20);
  // \fi is relative to \li: a head indent of 36 points with a first line at 18 gives \li720 and
  // \fi-360.
  long fi = roundTo(p.firstLineHeadIndent() * 20) - li;
  long ri = roundTo(-p.tailIndent() * 20);
  if (fi) words += tq::stringWithFormat("\\fi%ld", fi);
  if (li) words += tq::stringWithFormat("\\li%ld", li);
  if (ri) words += tq::stringWithFormat("\\ri%ld", ri);
  _body += words + "\n";
  _written = p;
}

void Writer::writeText(TextRange r, const TextAttributes& a) {
  const std::u16string& chars = _text.characters();
  writeCharacterState(a);
  for (uint64_t i = r.location; i < r.end(); ++i) {
    char16_t u = chars[i];
    switch (u) {
      case u'\n':
        _body += "\\par\n";
        break;
      case u'\t':
        _body += "\\tab ";
        break;
      case 0x2028:
        _body += "\\line ";
        break;
      case 0x00A0:
        _body += "\\~";
        break;
      case AttributedString::kAttachmentCharacter: {
        if (!a.attachment) {
          _body += "\\u-4?";
          break;
        }
        std::string name = _namer ? _namer(a.attachment) : "";
        // With no namer, or an empty name, the attachment character is dropped from the output.
        if (name.empty()) break;
        _body += "{{\\NeXTGraphic ";
        // The name is escaped like text, so braces or backslashes in it cannot upset the group.
        // The \'ac after the inner group is the ¬ that completes the placeholder.
        for (char16_t n : TextConversion::utf16FromUTF8(name)) appendEscapedUnit(_body, n);
        _body += " \\width640 \\height640}\\'ac}";
        break;
      }
      default:
        appendEscapedUnit(_body, u);
    }
  }
}

std::string Writer::run() {
  _text.enumerateRuns(_range, [&](TextRange run, const TextAttributes& a) {
    // Split the run at paragraph starts so each paragraph can open with its
    // own paragraph style.
    const std::u16string& chars = _text.characters();
    uint64_t start = run.location;
    while (start < run.end()) {
      // The range's start counts as a paragraph start even in mid-paragraph; testing it first also
      // avoids reading before index 0. Only the run that opens a paragraph supplies its style.
      bool paragraphStart = start == _range.location || chars[start - 1] == u'\n';
      if (paragraphStart) {
        const ParagraphStyle& p = a.effectiveParagraphStyle();
        if (!(p == _written)) writeParagraphStyle(p);
      }
      uint64_t end = start;
      while (end < run.end() && chars[end] != u'\n') ++end;
      // For one run "ab\ncd" at 0 the pieces are 0..3 and 3..5, so the second can open with its
      // own style.
      if (end < run.end()) ++end;  // the line feed ends its paragraph
      writeText(TextRange{start, end - start}, a);
      start = end;
    }
  });

  std::string out = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\n{\\fonttbl";
  // An empty font table, as when no run was visited, still needs an entry for \deff0 to refer to.
  if (_fonts.empty()) fontIndex(Font::defaultFont());
  for (size_t i = 0; i < _fonts.size(); ++i) {
    std::string name;
    for (char16_t u : TextConversion::utf16FromUTF8(_fonts[i].family)) {
      // A semicolon ends a font table entry, so it is left out of the name.
      if (u != ';') appendEscapedUnit(name, u);
    }
    out += tq::stringWithFormat("{\\f%zu\\f%s\\fcharset0 %s;}", i, _fonts[i].fixedPitch ? "modern" : "swiss",
                                name.c_str());
  }
  out += "}\n";
  if (!_colors.empty()) {
    // The lone semicolon forms the empty entry 0, which matches the indices from colorIndex.
    out += "{\\colortbl;";
    for (const auto& c : _colors) out += tq::stringWithFormat("\\red%d\\green%d\\blue%d;", c[0], c[1], c[2]);
    out += "}\n";
  }
  out += _body;
  out += "}\n";
  return out;
}

}  // namespace

// The writer keeps references to the arguments, so it lives only for this call and starts with
// empty tables.
std::string RTFWriter::write(const AttributedString& text, TextRange range, const AttachmentNamer& namer) {
  Writer w(text, range, namer);
  return w.run();
}

}  // namespace mirabox
