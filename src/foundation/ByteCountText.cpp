#include "foundation/ByteCountText.h"

#include <cstring>

#include "foundation/Bundle.h"
#include "foundation/TQString.h"

namespace tq {

namespace {

// The printf conversion in a format ("%.1f" of "%.1fKB"), or empty when
// there is not exactly one (a "%%" is no conversion).
bool singleConversion(const std::string& format, size_t* at, size_t* length) {
  size_t found = std::string::npos, len = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (i + 1 < format.size() && format[i + 1] == '%') {
      ++i;
      continue;
    }
    if (found != std::string::npos) return false;
    size_t j = i + 1;
    while (j < format.size() && strchr("0123456789.", format[j])) ++j;
    if (j >= format.size()) return false;
    found = i;
    len = j + 1 - i;
    i = j;
  }
  if (found == std::string::npos) return false;
  *at = found;
  *length = len;
  return true;
}

// Puts the rendered number into the (possibly translated) format in place of
// its conversion; text of the translation is never used as a format itself.
std::string displayWithFormat(const char* key, const std::string& number) {
  std::string original = key;
  std::string translated = localized(original);
  size_t at, len, keyAt, keyLen;
  if (!singleConversion(original, &keyAt, &keyLen)) return number;
  std::string chosen = original;
  if (singleConversion(translated, &at, &len) && translated.compare(at, len, original, keyAt, keyLen) == 0)
    chosen = translated;
  else
    at = keyAt, len = keyLen;
  std::string out = chosen.substr(0, at) + number + chosen.substr(at + len);
  replaceAll(out, "%%", "%");
  return out;
}

}  // namespace

std::string ByteCountText::stringForBytes(uint64_t n) {
  constexpr uint64_t K = 1024, M = 1048576, G = 1073741824;
  const double d = static_cast<double>(n);
  if (n < 102400) return displayWithFormat("%.1fKB", stringWithFormat("%.1f", d / K));
  if (n < 1048576) return displayWithFormat("%.3fMB", stringWithFormat("%.3f", d / M));
  if (n < 10485760) return displayWithFormat("%.2fMB", stringWithFormat("%.2f", d / M));
  if (n < 104857600) return displayWithFormat("%.1fMB", stringWithFormat("%.1f", d / M));
  if (n < 1073741824)
    return displayWithFormat("%dMB", stringWithFormat("%llu", static_cast<unsigned long long>(n / M)));
  if (n < 10737418240ULL) return displayWithFormat("%.2fGB", stringWithFormat("%.2f", d / G));
  if (n < 107374182400ULL) return displayWithFormat("%.1fGB", stringWithFormat("%.1f", d / G));
  return displayWithFormat("%dGB", stringWithFormat("%llu", static_cast<unsigned long long>(n / G)));
}

}  // namespace tq
