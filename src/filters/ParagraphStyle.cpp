/*
 * Supplies the default paragraph styles and keeps the tab stops sorted and unique, which equality
 * and the binary search in addTabStop rely on.
 */
#include "filters/ParagraphStyle.h"

#include <algorithm>

namespace mirabox {

const std::vector<double>& ParagraphStyle::defaultTabStops() {
  static const std::vector<double> stops = [] {
    // Gives 28, 56 and so on up to 12 * 28 = 336 points.
    std::vector<double> v;
    for (int i = 1; i <= kDefaultTabStopCount; ++i) v.push_back(i * kDefaultTabInterval);
    return v;
  }();
  return stops;
}

ParagraphStyle::ParagraphStyle() : _tabStops(defaultTabStops()) {}

const ParagraphStyle& ParagraphStyle::defaultParagraphStyle() {
  static const ParagraphStyle style;
  return style;
}

ParagraphStyle ParagraphStyle::defaultParagraphStyleWithFont(const Font& font) {
  ParagraphStyle style;
  if (!font.isFixedPitch()) return style;
  // If "W" is 7.2 points wide, the stops fall every 57.6 points, the last at 1152.
  double interval = 8 * font.widthOfString(std::u16string_view(u"W"));
  std::vector<double> stops;
  for (int i = 1; i <= 20; ++i) stops.push_back(i * interval);
  style.setTabStops(std::move(stops));
  return style;
}

void ParagraphStyle::setTabStops(std::vector<double> locations) {
  std::sort(locations.begin(), locations.end());
  // std::unique drops just adjacent equals, so the sort has to come first.
  locations.erase(std::unique(locations.begin(), locations.end()), locations.end());
  _tabStops = std::move(locations);
}

void ParagraphStyle::addTabStop(double location) {
  auto it = std::lower_bound(_tabStops.begin(), _tabStops.end(), location);
  if (it != _tabStops.end() && *it == location) return;
  _tabStops.insert(it, location);
}

}  // namespace mirabox
