// The header of a displayed message in its text (see HeaderDetail.h).
#include "filters/HeaderDetail.h"

#include <mutex>
#include <optional>

#include "filters/Font.h"
#include "filters/TextView.h"
#include "foundation/Bundle.h"
#include "foundation/FileManager.h"
#include "foundation/TQDefaultsHandler.h"
#include "foundation/TQString.h"
#include "foundation/TQUserDefaults.h"
#include "message/EncodedWords.h"

namespace mirabox {
namespace {

// The directives kept for the whole process. An empty optional means they are still to be read, by
// the first call or after a reset; the lock guards it in both cases.
struct Loaded {
  std::mutex lock;
  std::optional<HeaderDetail::Directives> directives;
};

// Allocated once and never deleted, so the lock and the cached directives remain usable by code
// that still runs while other statics are destroyed at exit.
Loaded& loaded() {
  static auto* l = new Loaded;
  return *l;
}

// "From" and "from:" both name "From:".
std::string fieldName(std::string name) {
  // Gives the form in which names are compared: " From " is trimmed to "From", gets its colon and
  // ends as "from:". An empty name stays empty.
  name = std::string(tq::trimmed(name));
  if (!name.empty() && name.back() != ':') name += ':';
  return tq::lowercase(name);
}

// A plist that is no dictionary gives empty directives, which hide nothing. For hidden fields the
// value names the field and the key is ignored; values that are no strings are skipped.
HeaderDetail::Directives read(const tq::PlistValue& plist) {
  HeaderDetail::Directives d;
  if (!plist.isDictionary()) return d;
  for (const auto& [key, value] : plist.dictionary()) {
    // A "ShownHeaders" that is no array is passed over here, since the other branch would take a
    // string value as the name of a field to hide.
    if (key == "ShownHeaders") {
      if (!value.isArray()) continue;
      for (const auto& name : value.array())
        if (name.isString() && !tq::trimmed(name.string()).empty()) d.shown.push_back(fieldName(name.string()));
    } else if (value.isString()) {
      d.hidden.push_back(fieldName(value.string()));
    }
  }
  return d;
}

// The value may be a bool or a string. Of the strings exactly "YES" is true, so "yes" is false; a
// value of another type counts as absent.
bool flag(Message& message, const char* key, bool absent) {
  auto& info = message.userInfo();
  auto it = info.find(key);
  if (it == info.end()) return absent;
  if (const bool* b = std::any_cast<bool>(&it->second)) return *b;
  if (const std::string* s = std::any_cast<std::string>(&it->second)) return *s == "YES";
  return absent;
}

// A setting, or its registered value when the settings were replaced since.
bool setting(const char* key, bool fallback) {
  auto& defaults = tq::TQUserDefaults::standardUserDefaults();
  return defaults.objectForKey(key) ? defaults.boolForKey(key) : fallback;
}

std::optional<Color> colorForKey(const char* key) {
  auto c = tq::TQUserDefaults::standardUserDefaults().colorForKey(key);
  if (!c) return std::nullopt;
  return Color(c->red, c->green, c->blue, c->alpha);
}

}  // namespace

HeaderDetail::HeaderDetail() {
  setPriority(kPriority);
  static std::once_flag registered;
  std::call_once(registered, [] {
    tq::PlistValue::Dictionary defaults{
        {"HeaderDetailColorized", tq::PlistValue("NO")},
        {"HeaderDetailBold", tq::PlistValue("YES")},
        {"HeaderDetailUnderlined", tq::PlistValue("NO")},
        {"HeaderDetailPlaceHeaderAbove", tq::PlistValue("YES")},
        {"HeaderDetailTitleColor", tq::PlistValue("0.000000 0.000000 0.000000 1.000000")},
        {"HeaderDetailTextColor", tq::PlistValue("0.000000 0.000000 0.000000 1.000000")},
    };
    tq::TQUserDefaults::standardUserDefaults().registerDefaults(defaults);
  });
}

// The lock is held while the plists are read, so two first callers cannot both load them. The
// result is a copy, which a later reset does not touch.
HeaderDetail::Directives HeaderDetail::directives() {
  std::lock_guard<std::mutex> guard(loaded().lock);
  if (!loaded().directives) {
    std::optional<tq::PlistValue> plist;
    try {
      // A user's copy replaces the built-in directives as a whole; the two are not merged.
      plist = tq::Bundle::bundleWithPath(tq::FileManager::resourceDirectory())->directives("HeaderDetail");
    } catch (const std::exception&) {
      // No resource directory: the built-in directives serve.
    }
    if (!plist) plist = tq::Bundle::mainBundle()->directives("HeaderDetail");
    // When neither place has directives, empty ones are stored, so the search is not repeated
    // before resetDirectives().
    loaded().directives = plist ? read(*plist) : Directives{};
  }
  return *loaded().directives;
}

void HeaderDetail::resetDirectives() {
  std::lock_guard<std::mutex> guard(loaded().lock);
  loaded().directives.reset();
}

std::vector<std::pair<std::string, std::string>> HeaderDetail::shownFields(const Header& header, bool fullHeader) {
  struct Field {
    std::string name;  // as written, with its colon
    std::string line;  // "Name: decoded value"
  };
  std::vector<Field> fields;
  for (const auto& unfolded : header.unfoldedFields()) {
    std::string_view key = Header::keyForString(unfolded);
    if (key.empty()) continue;
    // The key includes its colon, so its length is also where the value starts: "Subject: Hi" has
    // the key "Subject:" and leaves " Hi" to be trimmed.
    std::string value(tq::trimmed(std::string_view(unfolded).substr(key.size())));
    fields.push_back({std::string(key), std::string(key) + " " + EncodedWords::decodedHeaderValue(value)});
  }
  std::vector<std::pair<std::string, std::string>> out;
  // Empty directives name no field to show or hide, so the last loop lets every field through.
  const Directives d = fullHeader ? Directives{} : directives();
  if (!d.shown.empty()) {
    // The outer loop follows the directives, the inner one the message. With "from:", "to:"
    // wanted, the fields To, From, To come out as From, To, To. Hidden names are not looked at
    // here.
    for (const auto& wanted : d.shown)
      for (const auto& f : fields)
        if (fieldName(f.name) == wanted) out.emplace_back(f.name, f.line);
    return out;
  }
  for (const auto& f : fields) {
    bool hidden = false;
    for (const auto& h : d.hidden) hidden = hidden || fieldName(f.name) == h;
    if (!hidden) out.emplace_back(f.name, f.line);
  }
  return out;
}

void HeaderDetail::filterIncomingUsingMessageRepresentation(const std::shared_ptr<Message>& message,
                                                            TextView& representation) {
  if (!flag(*message, kIncludeHeaderKey, true)) return;
  auto fields = shownFields(*message->header(), flag(*message, kDisplayFullHeaderKey, false));
  if (fields.empty()) return;
  representation.setRichText(true);
  const bool above = setting("HeaderDetailPlaceHeaderAbove", true);
  std::string text;
  for (const auto& [name, line] : fields) text += line + "\n";

  TextAttributes attributes;
  attributes.font = Font::fontForDefault("HeaderFont", Font("Courier", 12.0));
  attributes.foregroundColor =
      colorForKey(setting("HeaderDetailColorized", false) ? "HeaderDetailTitleColor" : "MessageForegroundColor");
  auto& storage = representation.textStorage();
  uint64_t at = 0;
  if (above) {
    text += "\n";
  } else {
    // Leaves one blank line between body and fields: a body "Hi" gets two line feeds, "Hi\n" just
    // one more.
    const std::string body = storage.string();
    text = (!body.empty() && body.back() == '\n' ? "\n" : "\n\n") + text;
    text.pop_back();  // without its final line feed
    at = storage.length();
  }
  AttributedString inserted(text, attributes);
  // The field names: bold and underlined as set.
  TextAttributes nameAttributes;
  if (setting("HeaderDetailBold", true)) nameAttributes.font = attributes.font->fontWithTrait(Font::Bold);
  if (setting("HeaderDetailUnderlined", false)) nameAttributes.underlineStyle = 1;
  if (nameAttributes.font || nameAttributes.underlineStyle) {
    const std::u16string& chars = inserted.characters();
    // Moves past each name found, so the second of two "Received:" fields does not match the first
    // one's place again. Offsets count UTF-16 units.
    uint64_t from = 0;
    for (const auto& [name, line] : fields) {
      std::u16string name16(name.begin(), name.end());  // field names are ASCII
      size_t found = chars.find(name16, from);
      if (found == std::u16string::npos) break;
      inserted.addAttributesInRange(nameAttributes, TextRange{found, name16.size()});
      from = found + name16.size();
    }
  }
  storage.insertAttributedStringAtIndex(inserted, at);
}

}  // namespace mirabox
