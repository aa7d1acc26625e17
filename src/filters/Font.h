// A font as the text model knows it: a family name, a point size and the
// bold, italic and fixed-pitch traits. Fonts are plain values; no window
// system is asked. Widths come from built-in metric tables: every
// fixed-pitch family advances 0.6 em per character (the Courier metric);
// proportional families use one Helvetica-like table for ASCII and 0.556 em
// for everything else.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "foundation/TQUserDefaults.h"

namespace mirabox {

class Font {
 public:
  enum Trait : unsigned { Bold = 1, Italic = 2, FixedPitch = 4 };

  // The family's fixed-pitch trait is set when the family is a known
  // fixed-pitch one; traits can add it for others.
  Font(std::string family = "Helvetica", double pointSize = 12.0, unsigned traits = 0);

  // The text system's default font, "Helvetica 12.0".
  static Font defaultFont();
  // "Courier 12.0": the family is everything before the last space.
  static std::optional<Font> fontWithDescription(std::string_view description);
  static Font fontWithTQFont(const tq::TQFont& font);
  // The font stored under a font default ("FixedWidthFont", "RichTextFont",
  // ...), else the fallback.
  static Font fontForDefault(const std::string& key, const Font& fallback);
  static bool isFixedPitchFamily(std::string_view family);

  const std::string& familyName() const { return _family; }
  double pointSize() const { return _pointSize; }
  unsigned traits() const { return _traits; }
  bool hasTrait(Trait t) const { return (_traits & t) != 0; }
  bool isBold() const { return hasTrait(Bold); }
  bool isItalic() const { return hasTrait(Italic); }
  bool isFixedPitch() const { return hasTrait(FixedPitch); }

  // "%@ %.1f", the form of the font defaults.
  std::string description() const;
  tq::TQFont tqFont() const;

  Font fontWithSize(double pointSize) const;
  Font fontWithFamily(std::string family) const;
  // Adding the fixed-pitch trait to a proportional family switches the
  // family to Courier; removing it from a fixed-pitch family switches to
  // Helvetica.
  Font fontWithTrait(Trait trait) const;
  Font fontWithoutTrait(Trait trait) const;

  // Advance widths in points.
  double widthOfCharacter(char32_t c) const;
  double widthOfString(std::u16string_view text) const;
  double widthOfString(std::string_view utf8) const;

  bool operator==(const Font&) const = default;

 private:
  std::string _family;
  double _pointSize;
  unsigned _traits;
};

}  // namespace mirabox
