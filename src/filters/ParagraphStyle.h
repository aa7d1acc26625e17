// The paragraph attributes of the text model: alignment, the first-line,
// head and tail indents in points and the left tab stops (locations in
// points, ascending). A tail indent of zero or below counts from the right
// margin, above zero from the left one. Plain value.
#pragma once

#include <vector>

#include "filters/Font.h"

namespace mirabox {

enum class TextAlignment { Left, Right, Center, Justified, Natural };

class ParagraphStyle {
 public:
  static constexpr int kDefaultTabStopCount = 12;
  static constexpr double kDefaultTabInterval = 28.0;

  // The default style: natural alignment, no indents, 12 left tab stops
  // every 28 points.
  ParagraphStyle();
  static const ParagraphStyle& defaultParagraphStyle();
  // For a fixed-pitch font the default style with 20 left tab stops every 8
  // widths of "W"; otherwise the default style.
  static ParagraphStyle defaultParagraphStyleWithFont(const Font& font);
  static const std::vector<double>& defaultTabStops();

  TextAlignment alignment() const { return _alignment; }
  void setAlignment(TextAlignment a) { _alignment = a; }
  double firstLineHeadIndent() const { return _firstLineHeadIndent; }
  void setFirstLineHeadIndent(double v) { _firstLineHeadIndent = v; }
  double headIndent() const { return _headIndent; }
  void setHeadIndent(double v) { _headIndent = v; }
  double tailIndent() const { return _tailIndent; }
  void setTailIndent(double v) { _tailIndent = v; }
  const std::vector<double>& tabStops() const { return _tabStops; }
  // Keeps the locations sorted and without duplicates.
  void setTabStops(std::vector<double> locations);
  void addTabStop(double location);
  void removeAllTabStops() { _tabStops.clear(); }

  bool isDefault() const { return *this == defaultParagraphStyle(); }
  bool operator==(const ParagraphStyle&) const = default;

 private:
  TextAlignment _alignment = TextAlignment::Natural;
  double _firstLineHeadIndent = 0;
  double _headIndent = 0;
  double _tailIndent = 0;
  std::vector<double> _tabStops;
};

}  // namespace mirabox
