/*
 * Builds a composer in two steps: a parser first fills a plain request from a mailto: link or an
 * argument list, and composer() later turns that request into a message. Both parsers pass address
 * text through oneLine and then addTo, so repeated fields gather in one comma-separated list. Both
 * give up at the first error with a reason, so a caller gets a whole request or none.
 */
#include "app/CompositionRequest.h"

#include "app/Composer.h"
#include "foundation/FileManager.h"
#include "foundation/TQString.h"
#include "message/SimpleBody.h"

namespace mirabox {

namespace {

// The -1 for a character that is no hex digit is also what percentDecoded uses for a digit missing
// at the end of the text.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX decoding; nothing for a broken escape.
std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // "%41" gives 4 * 16 + 1 = 65, the letter A. In "%4" at the end of the text the second digit
    // becomes -1, so it is refused just as "%zz" is.
    int hi = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
    int lo = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// Blank input leaves the list as it is, so no stray comma appears; "a@x" followed by " b@y " gives
// "a@x, b@y".
void addTo(std::string& list, const std::string& addresses) {
  std::string a(tq::trimmed(addresses));
  if (a.empty()) return;
  list = list.empty() ? a : list + ", " + a;
}

// A header field's text: no line ends (they would begin new fields).
std::string oneLine(std::string s) {
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return s;
}

}  // namespace

bool CompositionRequest::isMailtoURL(const std::string& text) {
  return text.size() >= 7 && tq::equalsIgnoringCase(std::string_view(text).substr(0, 7), "mailto:");
}

std::optional<CompositionRequest> CompositionRequest::withMailtoURL(const std::string& url, std::string* reason) {
  auto fail = [&](const std::string& why) -> std::optional<CompositionRequest> {
    if (reason) *reason = why;
    return std::nullopt;
  };
  if (!isMailtoURL(url)) return fail("not a mailto: URL: " + url);
  std::string_view rest = std::string_view(url).substr(7);
  size_t query = rest.find('?');
  CompositionRequest request;
  // Without a '?' the position is npos and substr takes the whole rest. Cutting before decoding
  // keeps an escaped "%3F" in an address from starting the query.
  auto to = percentDecoded(rest.substr(0, query));
  if (!to) return fail("a broken %-escape in " + url);
  addTo(request.to, oneLine(*to));
  if (query != std::string_view::npos) {
    // Fields are split while still escaped, so a "%26" or "%3D" inside a value stays part of that
    // value.
    for (const auto& field : tq::split(rest.substr(query + 1), '&')) {
      if (field.empty()) continue;
      size_t eq = field.find('=');
      auto name = percentDecoded(std::string_view(field).substr(0, eq));
      auto value =
          percentDecoded(eq == std::string::npos ? std::string_view() : std::string_view(field).substr(eq + 1));
      if (!name || !value) return fail("a broken %-escape in " + url);
      std::string key = tq::lowercase(*name);
      // Addresses add up over repeated fields, while for subject and body the first non-empty one
      // is kept.
      if (key == "to")
        addTo(request.to, oneLine(*value));
      else if (key == "cc")
        addTo(request.cc, oneLine(*value));
      else if (key == "bcc")
        addTo(request.bcc, oneLine(*value));
      else if (key == "subject" && request.subject.empty())
        request.subject = oneLine(*value);
      else if (key == "body" && request.body.empty()) {
        request.body = *value;
        tq::replaceAll(request.body, "\r\n", "\n");
      }
      // Other fields (In-Reply-To, Keywords, anything a page may invent)
      // are not taken: a link only addresses a message.
    }
  }
  return request;
}

std::optional<CompositionRequest> CompositionRequest::withComposeArguments(const std::vector<std::string>& args,
                                                                           std::string* reason) {
  CompositionRequest request;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Each option takes exactly one value, so this check comes before the name is looked at: an
    // unknown option in last place is reported as needing a value.
    if (i + 1 >= args.size()) {
      if (reason) *reason = a + " needs a value";
      return std::nullopt;
    }
    // The value is consumed whatever it looks like, even when it starts with "--".
    const std::string& v = args[++i];
    if (a == "--to") {
      addTo(request.to, oneLine(v));
    } else if (a == "--cc") {
      addTo(request.cc, oneLine(v));
    } else if (a == "--bcc") {
      addTo(request.bcc, oneLine(v));
    } else if (a == "--subject") {
      // A later --subject replaces an earlier one, unlike in a mailto: link.
      request.subject = oneLine(v);
    } else if (a == "--attach") {
      request.attachments.push_back(v);
    } else if (a == "--body-file") {
      std::string why;
      if (!tq::FileManager::readFile(v, request.body, &why)) {
        if (reason) *reason = why;
        return std::nullopt;
      }
      tq::replaceAll(request.body, "\r\n", "\n");
    } else {
      if (reason) *reason = "unknown option " + a;
      return std::nullopt;
    }
  }
  return request;
}

std::shared_ptr<Composer> CompositionRequest::composer(std::vector<std::string>* unreadable) const {
  auto header = Header::header();
  if (!to.empty()) header->setTo(to);
  if (!subject.empty()) header->setSubject(subject);
  if (!cc.empty()) header->setCC(cc);
  if (!bcc.empty()) header->setBCC(bcc);
  auto composer =
      Composer::createWithMessage(nullptr, *Message::messageWithHeaderBody(header, SimpleBody::bodyWithString(body)));
  for (const auto& path : attachments) {
    std::string why;
    // A file that fails does not stop the others. The path stands in when no reason was given, and
    // a null list just drops the report.
    if (!composer->attachFile(path, &why) && unreadable) unreadable->push_back(why.empty() ? path : why);
  }
  // Nothing was typed yet: closing the window asks nothing.
  composer->setEdited(false);
  return composer;
}

}  // namespace mirabox
