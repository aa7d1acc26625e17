// What the message pane shows above a message's text: the header fields
// HeaderDetail chooses (the "ShownHeaders" of its directives, in that
// order, decoded; the built-in list is From, To, Cc, Date, Subject) with
// how to show them — the "HeaderFont", field names bold or underlined as
// "HeaderDetailBold" and "HeaderDetailUnderlined" say, and the text in
// "HeaderDetailTitleColor" when "HeaderDetailColorized" is on, above the
// text or, with "HeaderDetailPlaceHeaderAbove" off, below it. The desktop
// window draws it; this class decides it, so tests need no window.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "filters/Font.h"
#include "foundation/TQUserDefaults.h"

namespace mirabox {

class Header;

class MessagePaneHeader {
 public:
  struct Field {
    std::string name;   // "Subject" (without the colon)
    std::string value;  // decoded, folded lines joined
  };

  // The fields shown for the header, in order; fields without a value are
  // left out.
  static std::vector<Field> fieldsOfHeader(const Header& header);

  // The style, as the settings say now.
  static Font font();
  static bool boldNames();
  static bool underlinedNames();
  static bool placedAbove();
  // The colour of the text, or nothing for the palette's own.
  static std::optional<tq::TQColor> color();
};

}  // namespace mirabox
