/*
 * Builds colours from numbers, names and stored defaults. Numeric components pass through
 * clampUnit here, which the public constructor in the header does not do.
 */
#include "filters/Color.h"

#include <algorithm>
#include <cmath>

#include "foundation/TQString.h"

namespace mirabox {

namespace {
// Infinities and NaN give 0, so positive infinity does not become 1. The test comes first because
// std::clamp would hand NaN back unchanged.
double clampUnit(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }
}  // namespace

Color Color::colorWithCalibratedRGBA(double red, double green, double blue, double alpha) {
  return Color(clampUnit(red), clampUnit(green), clampUnit(blue), clampUnit(alpha));
}

std::optional<Color> Color::colorWithName(std::string_view name) {
  std::string n = tq::lowercase(tq::trimmed(name));
  if (n == "red") return redColor();
  if (n == "blue") return blueColor();
  if (n == "green") return greenColor();
  if (n == "yellow") return yellowColor();
  if (n == "cyan") return cyanColor();
  if (n == "magenta") return magentaColor();
  if (n == "black") return blackColor();
  if (n == "white") return whiteColor();
  return std::nullopt;
}

Color Color::colorWithTQColor(const tq::TQColor& c) { return colorWithCalibratedRGBA(c.red, c.green, c.blue, c.alpha); }

Color Color::colorForDefault(const std::string& key, const Color& fallback) {
  auto stored = tq::TQUserDefaults::standardUserDefaults().colorForKey(key);
  // A stored colour is clamped on its way in; the fallback is returned exactly as the caller gave
  // it.
  return stored ? colorWithTQColor(*stored) : fallback;
}

std::string Color::description() const { return tqColor().description(); }

}  // namespace mirabox
