#include "filters/SafeName.h"

#include "foundation/TQString.h"

namespace mirabox {

namespace {

// Length in bytes of the UTF-8 sequence at s[i], or 0 when it is not valid.
size_t sequenceLength(std::string_view s, size_t i, uint32_t& cp) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t extra;
  uint32_t min;
  if (c >= 0xC2 && c <= 0xDF) {
    extra = 1, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    extra = 2, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    extra = 3, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + extra >= s.size()) return 0;
  for (size_t k = 1; k <= extra; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return extra + 1;
}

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
    uint32_t cp = 0;
    size_t len = sequenceLength(name, i, cp);
    if (len == 0) {
      clean.push_back('_');
      ++i;
      continue;
    }
    if (!isDropped(cp)) clean.append(name.substr(i, len));
    i += len;
  }

  std::string result(tq::trimmed(clean));
  if (!result.empty() && result[0] == '-') result[0] = '_';
  if (result.size() > kMaximumLength) {
    size_t dot = result.rfind('.');
    std::string ext;
    if (dot != std::string::npos && dot > 0 && result.size() - dot <= 32) ext = result.substr(dot);
    std::string stem(cutToBoundary(result.substr(0, result.size() - ext.size()), kMaximumLength - ext.size()));
    result = stem + ext;
  }
  if (result.empty() || result == "." || result == "..") {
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
  std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  std::string ext = (dot == std::string::npos || dot == 0) ? "" : name.substr(dot);
  std::string suffix = tq::stringWithFormat("-%u", n);
  size_t room = kMaximumLength - suffix.size() - ext.size();
  if (ext.size() + suffix.size() >= kMaximumLength) {
    ext.clear();
    room = kMaximumLength - suffix.size();
  }
  return std::string(cutToBoundary(stem, room)) + suffix + ext;
}

}  // namespace mirabox
