// TQSubstringSearch: the two-byte candidate filter and the full comparison.
#include "foundation/TQSubstringSearch.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tq {

// Builds a table that maps every byte to itself, except that 'A' to 'Z' become lower case when
// case is ignored. The needle is folded through it once here, so that matching has to fold only
// the text.
TQSubstringSearch::TQSubstringSearch(std::string_view needle, bool ignoreCase)
    : _needle(needle), _ignoreCase(ignoreCase) {
  for (size_t c = 0; c < 256; ++c)
    _fold[c] = static_cast<uint8_t>(ignoreCase && c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (char& c : _needle) c = static_cast<char>(_fold[static_cast<uint8_t>(c)]);
}

bool TQSubstringSearch::matchesAt(const char* at) const {
  if (!_ignoreCase) return memcmp(at, _needle.data(), _needle.size()) == 0;
  for (size_t i = 0; i < _needle.size(); ++i)
    if (_fold[static_cast<uint8_t>(at[i])] != static_cast<uint8_t>(_needle[i])) return false;
  return true;
}

size_t TQSubstringSearch::find(std::string_view text, size_t from) const {
  const size_t m = _needle.size(), n = text.size();
  if (m == 0) return from <= n ? from : kNotFound;
  // Testing from >= n first keeps n - from from wrapping round. Passing both tests also proves m
  // <= n, so last cannot wrap either.
  if (from >= n || n - from < m) return kNotFound;
  const char* base = text.data();
  const size_t last = n - m;  // the last possible start
  size_t i = from;
  const uint8_t first = static_cast<uint8_t>(_needle[0]), end = static_cast<uint8_t>(_needle[m - 1]);
  auto upper = [&](uint8_t c) { return _ignoreCase && c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c; };
#if defined(__SSE2__)
  const __m128i f1 = _mm_set1_epi8(static_cast<char>(first)), f2 = _mm_set1_epi8(static_cast<char>(upper(first)));
  const __m128i e1 = _mm_set1_epi8(static_cast<char>(end)), e2 = _mm_set1_epi8(static_cast<char>(upper(end)));
  // Runs only while all sixteen starts are possible ones, which also keeps the load at i + m - 1
  // inside the text. With n = 20 and m = 3, last is 17: one block covers starts 0 to 15, and the
  // loop below tries 16 and 17.
  for (; i + 16 <= last + 1; i += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i + m - 1));
    __m128i hit = _mm_and_si128(_mm_or_si128(_mm_cmpeq_epi8(a, f1), _mm_cmpeq_epi8(a, f2)),
                                _mm_or_si128(_mm_cmpeq_epi8(b, e1), _mm_cmpeq_epi8(b, e2)));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    // Candidates are taken from the lowest bit up, so the first full match is the earliest one in
    // the block.
    while (mask) {
      unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
      if (matchesAt(base + i + bit)) return i + bit;
      mask &= mask - 1;
    }
  }
#endif
  for (; i <= last; ++i)
    if (_fold[static_cast<uint8_t>(base[i])] == first && matchesAt(base + i)) return i;
  return kNotFound;
}

}  // namespace tq
