/*
 * Builds font values and measures text from built-in tables. The constructor is where the
 * fixed-pitch trait is tied to the family name, and the other factories and the family-changing
 * methods go through it to keep the two in step. Measuring then asks the trait alone, not the
 * family. Fonts read from text or from the user defaults are checked first, so a missing name or a
 * size that is not positive ends in a fallback, a substitute or no font.
 */
#include "filters/Font.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "filters/TextConversion.h"
#include "foundation/TQString.h"

namespace mirabox {

namespace {

// Compared as whole names, ignoring case. A family absent from here still counts as fixed pitch
// when its name ends in " mono".
const char* const kFixedPitchFamilies[] = {"Courier",
                                           "Courier New",
                                           "Courier 10 Pitch",
                                           "Ohlfs",
                                           "Monaco",
                                           "Menlo",
                                           "Consolas",
                                           "Lucida Console",
                                           "Lucida Sans Typewriter",
                                           "Andale Mono",
                                           "DejaVu Sans Mono",
                                           "Bitstream Vera Sans Mono",
                                           "Liberation Mono",
                                           "Noto Mono",
                                           "Noto Sans Mono",
                                           "FreeMono",
                                           "Nimbus Mono PS",
                                           "Nimbus Mono L",
                                           "Source Code Pro",
                                           "Inconsolata",
                                           "Ubuntu Mono",
                                           "Hack",
                                           "Fira Mono",
                                           "Fira Code",
                                           "Cascadia Mono",
                                           "Cascadia Code",
                                           "SF Mono",
                                           "Terminal",
                                           "Fixedsys",
                                           "Fixed",
                                           "Monospace",
                                           "MS Gothic",
                                           "OCR A Extended",
                                           "Letter Gothic"};

// Helvetica advance widths for 32..126, in thousandths of an em.
const short kProportionalWidths[95] = {278, 278, 355, 556, 556, 889, 667,  191, 333, 333, 389, 584, 278,
                                       333, 278, 278,                                                     // space .. /
                                       556, 556, 556, 556, 556, 556, 556,  556, 556, 556,                 // 0 .. 9
                                       278, 278, 584, 584, 584, 556, 1015,                                // : .. @
                                       667, 667, 722, 722, 667, 611, 778,  722, 278, 500, 667, 556, 833,  // A .. M
                                       722, 778, 667, 778, 722, 667, 611,  722, 667, 944, 667, 667, 611,  // N .. Z
                                       278, 278, 278, 469, 556, 333,                                      // [ .. `
                                       556, 556, 500, 556, 556, 278, 556,  556, 222, 222, 500, 222, 833,  // a .. m
                                       556, 556, 556, 556, 333, 500, 278,  556, 500, 722, 500, 500, 500,  // n .. z
                                       334, 260, 334, 584};                                               // { .. ~

constexpr double kFixedPitchAdvance = 0.6;
constexpr double kProportionalDefault = 0.556;

}  // namespace

// Bits other than the three traits are masked off, so fonts that look alike also compare equal. A
// known fixed-pitch family gains the trait even when the caller leaves it out: Menlo with Bold (1)
// ends with traits 5.
Font::Font(std::string family, double pointSize, unsigned traits)
    : _family(std::move(family)), _pointSize(pointSize), _traits(traits & (Bold | Italic | FixedPitch)) {
  if (isFixedPitchFamily(_family)) _traits |= FixedPitch;
}

Font Font::defaultFont() { return Font("Helvetica", 12.0); }

bool Font::isFixedPitchFamily(std::string_view family) {
  for (const char* f : kFixedPitchFamilies) {
    if (tq::equalsIgnoringCase(family, f)) return true;
  }
  return tq::hasSuffix(tq::lowercase(family), " mono");
}

// Splits at the last space, so "Courier New 10" gives the family "Courier New" and size 10. Text
// without a space gives no font.
std::optional<Font> Font::fontWithDescription(std::string_view description) {
  std::string_view d = tq::trimmed(description);
  size_t space = d.rfind(' ');
  if (space == std::string_view::npos || space == 0) return std::nullopt;
  std::string sizeText(d.substr(space + 1));
  char* end = nullptr;
  double size = std::strtod(sizeText.c_str(), &end);
  // The size must use up its whole text, so "12pt" is refused. Writing !(size > 0) instead of size
  // <= 0 also refuses NaN, which fails both comparisons, and the last test refuses infinity.
  if (end == sizeText.c_str() || *end != '\0' || !(size > 0) || !std::isfinite(size)) return std::nullopt;
  std::string family(tq::trimmed(d.substr(0, space)));
  if (family.empty()) return std::nullopt;
  return Font(family, size);
}

// Never fails: an empty name becomes Helvetica and a size that is not positive becomes 12, each on
// its own.
Font Font::fontWithTQFont(const tq::TQFont& font) {
  return Font(font.name.empty() ? "Helvetica" : font.name, font.size > 0 ? font.size : 12.0);
}

Font Font::fontForDefault(const std::string& key, const Font& fallback) {
  auto stored = tq::TQUserDefaults::standardUserDefaults().fontForKey(key);
  // An incomplete stored font is ignored as a whole in favour of the fallback, instead of being
  // patched up with Helvetica or 12 points.
  if (!stored || stored->name.empty() || !(stored->size > 0)) return fallback;
  return fontWithTQFont(*stored);
}

// Traits are not written and the size is rounded to one decimal: a bold Helvetica of 10.04 points
// gives "Helvetica 10.0", which reads back as a plain font of size 10.
std::string Font::description() const { return tq::stringWithFormat("%s %.1f", _family.c_str(), _pointSize); }

tq::TQFont Font::tqFont() const { return tq::TQFont{_family, _pointSize}; }

Font Font::fontWithSize(double pointSize) const { return Font(_family, pointSize, _traits); }

// The old fixed-pitch bit is cleared so that the constructor decides it afresh from the new
// family; going from Courier to Helvetica would otherwise keep Courier's widths. Bold and italic
// carry over.
Font Font::fontWithFamily(std::string family) const {
  return Font(std::move(family), _pointSize, _traits & ~FixedPitch);
}

Font Font::fontWithTrait(Trait trait) const {
  if (trait == FixedPitch) {
    if (isFixedPitch()) return *this;
    // The constructor adds the fixed-pitch bit because of the family name, so it need not be set
    // here.
    return Font("Courier", _pointSize, _traits);
  }
  Font f = *this;
  f._traits |= trait;
  return f;
}

Font Font::fontWithoutTrait(Trait trait) const {
  if (trait == FixedPitch) {
    if (!isFixedPitch()) return *this;
    // Clearing the bit is not enough for a known fixed-pitch family, as the constructor would set
    // it again; hence the change of family as well.
    return Font("Helvetica", _pointSize, _traits & ~FixedPitch);
  }
  Font f = *this;
  f._traits &= ~trait;
  return f;
}

double Font::widthOfCharacter(char32_t c) const {
  // Object replacement characters (U+FFFC) and line feeds take no width, in fixed-pitch fonts too,
  // so this test has to come first.
  if (c == 0xFFFC || c == '\n') return 0;
  if (isFixedPitch()) return kFixedPitchAdvance * _pointSize;
  // The table starts at the space, hence the offset of 32: "A" (65) reads entry 33, 667, which is
  // 8.004 points at size 12. Other control characters, the tab among them, get the default width.
  if (c >= 32 && c <= 126) return kProportionalWidths[c - 32] / 1000.0 * _pointSize;
  return kProportionalDefault * _pointSize;
}

double Font::widthOfString(std::u16string_view text) const {
  double width = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // For a surrogate pair just the first unit is measured. It lies outside ASCII and so gets the
    // same default or fixed-pitch width as the whole character would.
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) ++i;  // one character, two units
    width += widthOfCharacter(c);
  }
  return width;
}

// Converts first so that a character of several bytes is measured once and not once per byte.
double Font::widthOfString(std::string_view utf8) const { return widthOfString(TextConversion::utf16FromUTF8(utf8)); }

}  // namespace mirabox
