/*
 * Turns a message header into name and value pairs and reads the style settings for showing them.
 * Nothing is cached: each call reads the settings again, so a changed preference shows at the next
 * call.
 */
#include "app/MessagePaneHeader.h"

#include "filters/HeaderDetail.h"
#include "foundation/TQString.h"
#include "message/Header.h"

namespace mirabox {

namespace {
bool setting(const char* key, bool fallback) {
  auto& defaults = tq::TQUserDefaults::standardUserDefaults();
  // Looks for the object first, because an unset key must give the fallback while a stored NO must
  // stay false.
  return defaults.objectForKey(key) ? defaults.boolForKey(key) : fallback;
}
}  // namespace

std::vector<MessagePaneHeader::Field> MessagePaneHeader::fieldsOfHeader(const Header& header) {
  std::vector<Field> out;
  for (const auto& [name, line] : HeaderDetail::shownFields(header, false)) {
    std::string bare = name;
    if (!bare.empty() && bare.back() == ':') bare.pop_back();
    // The value is what follows the name in the line: "Subject: Hello" with the name "Subject:"
    // gives "Hello". The min keeps substr from throwing when the line is shorter than the name.
    std::string value(tq::trimmed(std::string_view(line).substr(std::min(line.size(), name.size()))));
    if (value.empty()) continue;
    out.push_back({bare, value});
  }
  return out;
}

Font MessagePaneHeader::font() { return Font::fontForDefault("HeaderFont", Font("Courier", 12.0)); }

bool MessagePaneHeader::boldNames() { return setting("HeaderDetailBold", true); }

bool MessagePaneHeader::underlinedNames() { return setting("HeaderDetailUnderlined", false); }

bool MessagePaneHeader::placedAbove() { return setting("HeaderDetailPlaceHeaderAbove", true); }

std::optional<tq::TQColor> MessagePaneHeader::color() {
  if (!setting("HeaderDetailColorized", false)) return std::nullopt;
  return tq::TQUserDefaults::standardUserDefaults().colorForKey("HeaderDetailTitleColor");
}

}  // namespace mirabox
