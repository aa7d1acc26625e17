// The URL filter (priority 15000): in a message shown whole, every link
// written in the text (http://, https:// or mailto:) gets the link
// attribute over its characters, so the message pane can make it
// clickable; the text itself is not changed. Other schemes are not links:
// only the desktop's browser (http, https) and our own composer (mailto)
// ever open one.
//
// A link ends where the characters a URL may hold end; then trailing
// punctuation of the sentence (".,;:!?'*") is dropped, and so is a closing
// parenthesis the link does not open itself ("(see http://a.org/x)" ->
// "http://a.org/x", "http://a.org/f_(b)" stays whole). A scheme must begin
// a word ("xhttp://" is not one); a mailto link needs an "@".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "filters/Filter.h"
#include "filters/TextRange.h"

namespace mirabox {

class Urlifier : public Filter {
 public:
  static constexpr int32_t kPriority = 15000;
  struct Link {
    TextRange range;  // in the text's UTF-16 positions
    std::string url;
  };

  Urlifier() { setPriority(kPriority); }
  std::string className() const override { return "Urlifier"; }

  void filterIncomingUsingMessageRepresentation(const std::shared_ptr<Message>& message,
                                                TextView& representation) override;

  static std::vector<Link> linksInText(std::u16string_view text);
  // http, https and mailto, in any case.
  static bool isOpenableURL(std::string_view url);
};

}  // namespace mirabox
