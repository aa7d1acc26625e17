/*
 * Reduces a name to one path component in passes whose order matters: the path is cut off,
 * characters are filtered, spaces trimmed, and only then are length and the dot names checked.
 * isSafe() runs the same passes and compares, so the two cannot disagree. No state is kept.
 */
#include "filters/SafeName.h"

#include "foundation/TQString.h"
#include "foundation/UTF8.h"

namespace mirabox {

namespace {

bool isDropped(uint32_t cp) {
  if (cp < 0x20 || cp == 0x7F) return true;
  if (cp >= 0x80 && cp <= 0x9F) return true;
  if (cp >= 0x202A && cp <= 0x202E) return true;  // embeddings and overrides
  if (cp >= 0x2066 && cp <= 0x2069) return true;  // isolates
  return false;
}

// Cuts to at most max bytes without splitting a UTF-8 sequence.
std::string_view cutToBoundary(std::string_view s, size_t max) {
  if (s.size() <= max) return s;
  // s[n] is the first byte left out; while it continues a character, the cut moves back. "aé" has
  // three bytes, so a limit of 2 gives "a".
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

}  // namespace

std::string SafeName::fileName(std::string_view name, std::string_view fallback) {
  size_t cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name = name.substr(cut + 1);

  std::string clean;
  clean.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    tq::UTF8::Sequence s = tq::UTF8::decode(name, i);
    if (!s.valid) {
      clean.append(s.length, '_');  // one mark per byte that is not UTF-8
    } else if (!isDropped(s.codePoint)) {
      clean.append(name.substr(i, s.length));
    }
    i += s.length;
  }

  std::string result(tq::trimmed(clean));
  if (!result.empty() && result[0] == '-') result[0] = '_';
  if (result.size() > kMaximumLength) {
    size_t dot = result.rfind('.');
    std::string ext;
    // Up to 32 bytes, dot included, count as an extension. A 300-byte name ending in ".pdf" keeps
    // 251 bytes of stem plus those 4.
    if (dot != std::string::npos && dot > 0 && result.size() - dot <= 32) ext = result.substr(dot);
    std::string stem(cutToBoundary(result.substr(0, result.size() - ext.size()), kMaximumLength - ext.size()));
    result = stem + ext;
  }
  if (result.empty() || result == "." || result == "..") {
    // isSafe() calls fileName() with an empty fallback, which returns here at once, so the
    // recursion ends.
    if (fallback.empty() || !isSafe(fallback)) return "Untitled";
    return std::string(fallback);
  }
  return result;
}

bool SafeName::isSafe(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() > kMaximumLength) return false;
  return fileName(name, "") == name;
}

std::string SafeName::numberedName(std::string_view safeName, unsigned n) {
  std::string name(safeName);
  size_t dot = name.rfind('.');
  // A leading dot starts no extension: ".profile" becomes ".profile-2".
  std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  std::string ext = (dot == std::string::npos || dot == 0) ? "" : name.substr(dot);
  std::string suffix = tq::stringWithFormat("-%u", n);
  size_t room = kMaximumLength - suffix.size() - ext.size();
  // In this case the subtraction above may have wrapped, so room is worked out again without the
  // extension.
  if (ext.size() + suffix.size() >= kMaximumLength) {
    ext.clear();
    room = kMaximumLength - suffix.size();
  }
  return std::string(cutToBoundary(stem, room)) + suffix + ext;
}

}  // namespace mirabox
