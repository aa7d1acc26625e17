// A colour in calibrated RGB with alpha, each component 0..1. Plain value.
// Knows the eight colour names of text/enriched and the "%.6f %.6f %.6f
// %.6f" form of the colour defaults.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "foundation/TQUserDefaults.h"

namespace mirabox {

class Color {
 public:
  constexpr Color(double red = 0, double green = 0, double blue = 0, double alpha = 1)
      : _red(red), _green(green), _blue(blue), _alpha(alpha) {}

  static Color colorWithCalibratedRGBA(double red, double green, double blue, double alpha);
  static Color blackColor() { return Color(0, 0, 0); }
  static Color whiteColor() { return Color(1, 1, 1); }
  static Color redColor() { return Color(1, 0, 0); }
  static Color greenColor() { return Color(0, 1, 0); }
  static Color blueColor() { return Color(0, 0, 1); }
  static Color yellowColor() { return Color(1, 1, 0); }
  static Color cyanColor() { return Color(0, 1, 1); }
  static Color magentaColor() { return Color(1, 0, 1); }
  // "red", "blue", "green", "yellow", "cyan", "magenta", "black", "white",
  // in any case.
  static std::optional<Color> colorWithName(std::string_view name);
  static Color colorWithTQColor(const tq::TQColor& color);
  // The colour stored under a colour default, else the fallback.
  static Color colorForDefault(const std::string& key, const Color& fallback);

  double redComponent() const { return _red; }
  double greenComponent() const { return _green; }
  double blueComponent() const { return _blue; }
  double alphaComponent() const { return _alpha; }

  std::string description() const;
  tq::TQColor tqColor() const { return tq::TQColor{_red, _green, _blue, _alpha}; }

  bool operator==(const Color&) const = default;

 private:
  double _red, _green, _blue, _alpha;
};

}  // namespace mirabox
