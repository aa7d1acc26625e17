// A range of text positions: a location and a length, both counted in the
// UTF-16 code units of the text (see AttributedString.h). A plain value.
#pragma once

#include <cstdint>

namespace mirabox {

struct TextRange {
  uint64_t location = 0;
  uint64_t length = 0;

  constexpr uint64_t end() const { return location + length; }
  constexpr bool contains(uint64_t index) const { return index >= location && index < end(); }
  constexpr bool operator==(const TextRange&) const = default;
};

}  // namespace mirabox
