// Table-driven Base64. Decoding reads four characters at a time through four
// pre-shifted tables whose out-of-alphabet entries carry a high bit, so a
// whole group is checked with one comparison; anything else (line ends,
// blanks, stray characters, the pad) falls to a character-at-a-time path.
// Encoding writes two characters per table look-up of twelve bits.
#include "message/Base64.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace mirabox {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint32_t kBad = 0x01FFFFFF;
constexpr uint8_t kSkip = 0xFF, kPad = 0xFE;

struct DecodeTables {
  std::array<uint8_t, 256> value;
  std::array<uint32_t, 256> d0, d1, d2, d3;
  constexpr DecodeTables() : value(), d0(), d1(), d2(), d3() {
    for (int c = 0; c < 256; ++c) {
      value[c] = kSkip;
      d0[c] = d1[c] = d2[c] = d3[c] = kBad;
    }
    value['='] = kPad;
    for (uint32_t v = 0; v < 64; ++v) {
      auto c = static_cast<unsigned char>(kAlphabet[v]);
      value[c] = static_cast<uint8_t>(v);
      // Output bytes little-endian in one word: b0 = a<<2 | b>>4,
      // b1 = (b&15)<<4 | c>>2, b2 = (c&3)<<6 | d.
      d0[c] = v << 2;
      d1[c] = (v >> 4) | ((v & 0xF) << 12);
      d2[c] = ((v >> 2) << 8) | ((v & 0x3) << 22);
      d3[c] = v << 16;
    }
  }
};
constexpr DecodeTables kDecode;

struct EncodeTable {
  std::array<uint16_t, 4096> pair;
  constexpr EncodeTable() : pair() {
    for (int i = 0; i < 4096; ++i)
      pair[i] = static_cast<uint16_t>(static_cast<unsigned char>(kAlphabet[i >> 6]) |
                                      (static_cast<unsigned char>(kAlphabet[i & 63]) << 8));
  }
};
constexpr EncodeTable kEncode;

inline void put3(char* out, uint32_t x) {
  out[0] = static_cast<char>(x & 0xFF);
  out[1] = static_cast<char>((x >> 8) & 0xFF);
  out[2] = static_cast<char>((x >> 16) & 0xFF);
}

// Little-endian store of a decoded group's word; only its low three bytes
// are kept.
inline void store4(char* out, uint32_t x) {
  unsigned char b[4] = {static_cast<unsigned char>(x), static_cast<unsigned char>(x >> 8),
                        static_cast<unsigned char>(x >> 16), 0};
  memcpy(out, b, 4);
}

inline void encodeGroup(const unsigned char* in, char* out) {
  uint32_t n = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
  uint16_t a = kEncode.pair[n >> 12], b = kEncode.pair[n & 0xFFF];
  memcpy(out, &a, 2);
  memcpy(out + 2, &b, 2);
}

#if defined(__x86_64__)
// Thirty-two alphabet characters at a time with AVX2 (the nibble-table
// method): each half of the register checks its sixteen characters against
// two tables indexed by their high and low nibbles, translates them with a
// third, and packs the sixteen six-bit values into twelve bytes. A block
// holding anything else (a line end, a pad) is left to the scalar loop.
// Answers the input consumed; writes exactly 3/4 of it.
__attribute__((target("avx2"))) size_t decodeBlocksAVX2(const unsigned char* p, size_t n, char* out) {
  const __m256i lutLo =
      _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A,
                       0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i lutHi =
      _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
                       0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m256i lutRoll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4, -65,
                                           -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i nibble = _mm256_set1_epi8(0x0F), slash = _mm256_set1_epi8('/');
  const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4, 10, 9,
                                        8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i gather = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  size_t used = 0;
  while (n - used >= 32) {
    __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + used));
    __m256i hi = _mm256_and_si256(_mm256_srli_epi32(in, 4), nibble);
    __m256i lo = _mm256_and_si256(in, nibble);
    __m256i bad = _mm256_and_si256(_mm256_shuffle_epi8(lutLo, lo), _mm256_shuffle_epi8(lutHi, hi));
    if (!_mm256_testz_si256(bad, bad)) break;
    __m256i roll = _mm256_shuffle_epi8(lutRoll, _mm256_add_epi8(_mm256_cmpeq_epi8(in, slash), hi));
    __m256i values = _mm256_add_epi8(in, roll);
    __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
    __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words, pack), gather);
    char* o = out + used / 4 * 3;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 16), _mm256_extracti128_si256(bytes, 1));
    used += 32;
  }
  return used;
}

bool haveAVX2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}
#endif

}  // namespace

namespace {

// The decoder's loop. With whole set, a group left open when the text ends
// is not decoded: *consumed stops at its first character, so that the next
// piece of a longer text can complete it. *ended tells that a pad ended the
// data.
size_t decodeGroups(std::string_view text, char* out, bool whole, size_t* consumed, bool* ended) {
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* p = begin;
  const unsigned char* end = p + text.size();
  char* o = out;
  if (ended) *ended = false;
#if defined(__x86_64__)
  const bool avx2 = haveAVX2();
#endif
  for (;;) {
#if defined(__x86_64__)
    if (avx2 && end - p >= 32) {
      size_t used = decodeBlocksAVX2(p, static_cast<size_t>(end - p), o);
      p += used;
      o += used / 4 * 3;
    }
#endif
    // Whole groups of alphabet characters, two at a time (each group's
    // three bytes are stored as one word; the next group overwrites the
    // spare fourth byte, and the caller's buffer has room for the last).
    while (end - p >= 8) {
      uint32_t x = kDecode.d0[p[0]] | kDecode.d1[p[1]] | kDecode.d2[p[2]] | kDecode.d3[p[3]];
      uint32_t y = kDecode.d0[p[4]] | kDecode.d1[p[5]] | kDecode.d2[p[6]] | kDecode.d3[p[7]];
      if ((x | y) >= 0x01000000) break;
      store4(o, x);
      store4(o + 3, y);
      o += 6;
      p += 8;
    }
    while (end - p >= 4) {
      uint32_t x = kDecode.d0[p[0]] | kDecode.d1[p[1]] | kDecode.d2[p[2]] | kDecode.d3[p[3]];
      if (x >= 0x01000000) break;
      put3(o, x);
      o += 3;
      p += 4;
    }
    // A line end between groups: step over it and go on at full speed.
    if (p < end && (*p == '\n' || *p == '\r')) {
      while (p < end && (*p == '\n' || *p == '\r')) ++p;
      continue;
    }
    // One group gathered a character at a time across whatever is skipped.
    const unsigned char* groupStart = nullptr;
    uint8_t group[4];
    int n = 0;
    bool pad = false;
    while (p < end && n < 4) {
      uint8_t v = kDecode.value[*p];
      if (v == kSkip) {
        ++p;
        continue;
      }
      if (v == kPad) {
        pad = true;
        p = end;
        break;
      }
      if (n == 0) groupStart = p;
      group[n++] = v;
      ++p;
    }
    if (n == 4) {
      uint32_t x = (uint32_t{group[0]} << 18) | (uint32_t{group[1]} << 12) | (uint32_t{group[2]} << 6) | group[3];
      *o++ = static_cast<char>(x >> 16);
      *o++ = static_cast<char>((x >> 8) & 0xFF);
      *o++ = static_cast<char>(x & 0xFF);
      continue;
    }
    if (pad && ended) *ended = true;
    if (whole && !pad) {
      // The text ended inside a group: leave it for the next piece.
      if (consumed) *consumed = static_cast<size_t>((n > 0 ? groupStart : end) - begin);
      return static_cast<size_t>(o - out);
    }
    // The text (or the data, at a pad) ended inside a group.
    if (n >= 2) *o++ = static_cast<char>((group[0] << 2) | (group[1] >> 4));
    if (n >= 3) *o++ = static_cast<char>(((group[1] & 0xF) << 4) | (group[2] >> 2));
    if (consumed) *consumed = text.size();
    return static_cast<size_t>(o - out);
  }
}

}  // namespace

size_t decodeBase64Into(std::string_view text, char* out) { return decodeGroups(text, out, false, nullptr, nullptr); }

size_t decodeBase64GroupsInto(std::string_view text, char* out, size_t* consumed, bool* ended) {
  return decodeGroups(text, out, true, consumed, ended);
}

std::string decodedBase64Value(std::string_view text) {
  std::string out;
  out.resize(text.size() / 4 * 3 + 3);
  out.resize(decodeBase64Into(text, out.data()));
  return out;
}

size_t encodedBase64Length(size_t n) {
  size_t chars = (n + 2) / 3 * 4;
  size_t lines = n / 57 + (n % 57 != 0 && n % 3 != 0 ? 1 : 0);
  return chars + lines;
}

size_t encodeBase64Into(std::string_view bytes, char* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  char* o = out;
  while (n >= 57) {
    for (int g = 0; g < 19; ++g) {
      encodeGroup(p, o);
      p += 3;
      o += 4;
    }
    *o++ = '\n';
    n -= 57;
  }
  while (n >= 3) {
    encodeGroup(p, o);
    p += 3;
    o += 4;
    n -= 3;
  }
  if (n > 0) {
    unsigned char last[3] = {p[0], n > 1 ? p[1] : uint8_t{0}, 0};
    encodeGroup(last, o);
    o[3] = '=';
    if (n == 1) o[2] = '=';
    o += 4;
    *o++ = '\n';
  }
  return static_cast<size_t>(o - out);
}

std::string encodedBase64Value(std::string_view bytes) {
  std::string out;
  out.resize(encodedBase64Length(bytes.size()));
  out.resize(encodeBase64Into(bytes, out.data()));
  return out;
}

}  // namespace mirabox
