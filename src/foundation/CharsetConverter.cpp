// Conversion through iconv in pieces of kPiece bytes of output: iconv
// stops with E2BIG at a character boundary when a piece is full, the piece
// is appended, and the conversion goes on where it stopped.
#include "foundation/CharsetConverter.h"

#include <cerrno>
#include <utility>

#include "foundation/UTF8.h"

namespace tq {
namespace {

constexpr size_t kPiece = 16 * 1024;
const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);
constexpr size_t kFailed = static_cast<size_t>(-1);

}  // namespace

std::optional<CharsetConverter> CharsetConverter::open(std::string_view to, std::string_view from) {
  if (to.empty() || from.empty()) return std::nullopt;
  iconv_t cd = iconv_open(std::string(to).c_str(), std::string(from).c_str());
  if (cd == kNoDescriptor) return std::nullopt;
  return CharsetConverter(cd, std::string(to));
}

std::optional<std::string> CharsetConverter::convert(std::string_view bytes, std::string_view to, std::string_view from,
                                                     Strictness strictness) {
  auto converter = open(to, from);
  if (!converter) return std::nullopt;
  return converter->convert(bytes, strictness);
}

CharsetConverter::CharsetConverter(CharsetConverter&& other) noexcept
    : _descriptor(std::exchange(other._descriptor, kNoDescriptor)),
      _to(std::move(other._to)),
      _replacement(std::move(other._replacement)) {}

CharsetConverter& CharsetConverter::operator=(CharsetConverter&& other) noexcept {
  if (this != &other) {
    if (_descriptor != kNoDescriptor) iconv_close(_descriptor);
    _descriptor = std::exchange(other._descriptor, kNoDescriptor);
    _to = std::move(other._to);
    _replacement = std::move(other._replacement);
  }
  return *this;
}

CharsetConverter::~CharsetConverter() {
  if (_descriptor != kNoDescriptor) iconv_close(_descriptor);
}

const std::string& CharsetConverter::replacement() {
  if (!_replacement) {
    // A target without U+FFFD gets a question mark, as close as it comes.
    auto mark = convert(UTF8::kReplacement, _to, "UTF-8", Strictness::Strict);
    if (!mark) mark = convert("?", _to, "UTF-8", Strictness::Strict);
    _replacement = mark.value_or("");
  }
  return *_replacement;
}

std::optional<std::string> CharsetConverter::convert(std::string_view bytes, Strictness strictness) {
  iconv(_descriptor, nullptr, nullptr, nullptr, nullptr);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  char piece[kPiece];
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  // One iconv call into the piece; appends what it wrote and answers its
  // errno (0 when it succeeded).
  auto step = [&](char** input, size_t* left) {
    char* o = piece;
    size_t outLeft = sizeof piece;
    size_t rc = iconv(_descriptor, input, left, &o, &outLeft);
    int error = rc == kFailed ? errno : 0;
    out.append(piece, static_cast<size_t>(o - piece));
    return error;
  };
  while (inLeft > 0) {
    int error = step(&in, &inLeft);
    if (error == 0 || error == E2BIG) continue;
    if (strictness == Strictness::Strict || (error != EILSEQ && error != EINVAL)) {
      if (strictness == Strictness::Strict) return std::nullopt;
      break;
    }
    out.append(replacement());
    ++in;
    --inLeft;
    iconv(_descriptor, nullptr, nullptr, nullptr, nullptr);
  }
  // The closing shift sequence of a stateful target.
  for (;;) {
    int error = step(nullptr, nullptr);
    if (error == 0) break;
    if (error != E2BIG) {
      if (strictness == Strictness::Strict) return std::nullopt;
      break;
    }
  }
  return out;
}

}  // namespace tq
