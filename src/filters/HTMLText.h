// Plain text made from HTML, for showing a message that has only an HTML
// body: tags are dropped (block elements and <br> end lines, list items get
// a bullet, cells are separated by tabs), the contents of <head>, <script>,
// <style>, <template> and comments are left out, character references are
// decoded, and runs of blanks collapse as a browser collapses them
// (<pre> keeps its own). Nothing is fetched, nothing is run: an image
// contributes only its alt text, a link its text followed by its target in
// angle brackets when that is an absolute web or mail address the text does
// not spell out already ("Save 50% <https://shop.example/sale>"). Values
// only.
#pragma once

#include <string>
#include <string_view>

namespace mirabox {

class HTMLText {
 public:
  // UTF-8 in, UTF-8 out.
  static std::string plainTextWithHTML(std::string_view html);
};

}  // namespace mirabox
