/*
 * Answers empty, oversized and one- or two-byte needles up front, then runs a wide loop over the
 * bulk of the text and a byte-wise loop over the rest. Both loops share the position i and move it
 * only past starts already ruled out, so the lowest match wins.
 */
#include "filters/ByteSearch.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mirabox {

size_t ByteSearch::find(std::string_view text, std::string_view needle, size_t from) {
  const size_t n = text.size(), m = needle.size();
  if (m == 0) return from <= n ? from : kNotFound;
  if (from >= n || n - from < m) return kNotFound;
  if (m < 3) {
    const void* hit = memmem(text.data() + from, n - from, needle.data(), m);
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - text.data()) : kNotFound;
  }
  const char* s = text.data();
  const char* p = needle.data();
  // Candidates may start at from .. last.
  const size_t last = n - m;
  size_t i = from;
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(p[0]), second = _mm_set1_epi8(p[1]), third = _mm_set1_epi8(p[2]);
  // Sixteen candidates at a time while all three loads stay inside the text.
  while (i + 16 + 2 <= n && i <= last) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 1));
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 2));
    __m128i hits =
        _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, second)), _mm_cmpeq_epi8(c, third));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    while (mask) {
      size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
      // Bits are taken lowest first, so once one start lies past last the remaining ones do too.
      if (at > last) return kNotFound;
      // For a three-byte needle the length is 0 and memcmp reports equality: the mask alone
      // decides.
      if (memcmp(s + at + 3, p + 3, m - 3) == 0) return at;
      mask &= mask - 1;
    }
    i += 16;
  }
#endif
  // With 20 bytes of text and a 4-byte needle, the wide loop tests starts 0 to 15 and this one
  // only start 16.
  while (i <= last) {
    const void* hit = memchr(s + i, p[0], last - i + 1);
    if (!hit) return kNotFound;
    size_t at = static_cast<size_t>(static_cast<const char*>(hit) - s);
    if (memcmp(s + at + 1, p + 1, m - 1) == 0) return at;
    i = at + 1;
  }
  return kNotFound;
}

}  // namespace mirabox
