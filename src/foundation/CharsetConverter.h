// The one conversion between character encodings, through glibc iconv. A
// CharsetConverter owns one iconv descriptor (closed once, when it is
// destroyed; move-only) and converts whole texts with it:
//   - Strict: the first byte sequence that is not valid in the source
//     encoding (or cannot be written in the target) fails the conversion;
//   - Lenient: each byte iconv refuses becomes U+FFFD written in the target
//     encoding, and conversion goes on after it with the shift state reset.
// Output is built in fixed-size pieces, so a text of any length converts.
// Results are values owned by the caller.
#pragma once

#include <iconv.h>

#include <optional>
#include <string>
#include <string_view>

namespace tq {

class CharsetConverter {
 public:
  enum class Strictness { Strict, Lenient };

  // A converter from one iconv encoding name to another; nothing when iconv
  // does not know one of them, or when one is empty (which iconv would read
  // as the locale's encoding).
  static std::optional<CharsetConverter> open(std::string_view to, std::string_view from);
  // Opens a converter for the call and converts with it; nothing when iconv
  // does not know the encodings, or (strict) when the text does not convert.
  static std::optional<std::string> convert(std::string_view bytes, std::string_view to, std::string_view from,
                                            Strictness strictness);

  CharsetConverter(CharsetConverter&& other) noexcept;
  CharsetConverter& operator=(CharsetConverter&& other) noexcept;
  CharsetConverter(const CharsetConverter&) = delete;
  CharsetConverter& operator=(const CharsetConverter&) = delete;
  ~CharsetConverter();

  // Converts the whole text, from the initial shift state; nothing when a
  // strict conversion meets a sequence it cannot convert.
  std::optional<std::string> convert(std::string_view bytes, Strictness strictness);

 private:
  CharsetConverter(iconv_t descriptor, std::string to) : _descriptor(descriptor), _to(std::move(to)) {}
  const std::string& replacement();

  iconv_t _descriptor;
  std::string _to;
  std::optional<std::string> _replacement;  // U+FFFD in the target encoding, made when first needed
};

}  // namespace tq
