// The header-detail filter (priority 10000): puts the message's header
// fields into the displayed text, above the body (or below it with
// "HeaderDetailPlaceHeaderAbove" NO), in "HeaderFont", coloured with
// "HeaderDetailTitleColor" when "HeaderDetailColorized" is on (else
// "MessageForegroundColor"), the field names bold ("HeaderDetailBold",
// default on) and underlined ("HeaderDetailUnderlined") as set. Values are
// shown decoded (encoded words to UTF-8), a folded field on one line.
//
// Which fields, in which order: the "HeaderDetail" directives, the user's
// copy ("HeaderDetail.directives" in the resource directory) before the
// built-in one. "ShownHeaders" lists field names in the order to show them
// (every field of that name, as they come); without it, the other entries
// are names to hide ("Received:" = "Received:") and every other field is
// shown in its own order. With TQDisplayFullHeader on every field is shown;
// with TQIncludeHeader off nothing is done.
#pragma once

#include <string>
#include <vector>

#include "filters/Filter.h"

namespace mirabox {

class HeaderDetail : public Filter {
 public:
  static constexpr int32_t kPriority = 10000;
  struct Directives {
    std::vector<std::string> shown;   // "From:", in order; empty: every field not hidden
    std::vector<std::string> hidden;  // "Received:"
  };

  HeaderDetail();
  std::string className() const override { return "HeaderDetail"; }

  void filterIncomingUsingMessageRepresentation(const std::shared_ptr<Message>& message,
                                                TextView& representation) override;

  // The directives as loaded (once; resetDirectives() reads them again).
  static Directives directives();
  static void resetDirectives();
  // The fields to show ("Name: value" lines, decoded) and their names.
  static std::vector<std::pair<std::string, std::string>> shownFields(const Header& header, bool fullHeader);
};

}  // namespace mirabox
