// The ".Z" format of compress, both ways (see CompressCodec.h).
#include "filters/CompressCodec.h"

#include <algorithm>
#include <vector>

#include "foundation/TQString.h"

namespace mirabox {
namespace {

constexpr unsigned char kMagic0 = 0x1f;
constexpr unsigned char kMagic1 = 0x9d;
constexpr unsigned char kBlockMode = 0x80;
constexpr unsigned kBitsMask = 0x1f;
constexpr unsigned kInitialBits = 9;
constexpr uint32_t kClear = 256;
constexpr uint32_t kFirst = 257;

// The table size after which codes must widen: 511 for 9 bits. At the full width it is one more
// than the largest code (65536 for 16 bits), a value freeEntry can reach but not exceed, so the
// width never grows past maxBits.
uint32_t maximumCodeFor(unsigned bits, unsigned maxBits) {
  return bits >= maxBits ? (uint32_t{1} << maxBits) : (uint32_t{1} << bits) - 1;
}

// Codes least significant bit first, with compress's skip to the end of the
// group of eight codes whenever the width changes.
class BitWriter {
 public:
  explicit BitWriter(std::string& out) : _out(out) {}
  void put(uint32_t code, unsigned bits) {
    // Fewer than 8 bits are pending here, so even a 16-bit code fits the accumulator easily. Code
    // 65 in 9 bits writes the byte 0x41 and leaves one zero bit pending.
    _accumulator |= uint64_t{code} << _pending;
    _pending += bits;
    while (_pending >= 8) {
      _out.push_back(static_cast<char>(_accumulator & 0xff));
      _accumulator >>= 8;
      _pending -= 8;
    }
    ++_codesInGroup;
  }
  // Zero codes up to the end of the current group of eight.
  void padGroup(unsigned bits) {
    while (_codesInGroup % 8 != 0) put(0, bits);
    _codesInGroup = 0;
  }
  void flush() {
    if (_pending > 0) _out.push_back(static_cast<char>(_accumulator & 0xff));
    _accumulator = 0;
    _pending = 0;
  }

 private:
  std::string& _out;
  uint64_t _accumulator = 0;
  unsigned _pending = 0;
  uint64_t _codesInGroup = 0;
};

// An open-addressing table from (prefix code, next byte) to code, sized for
// the entries it will hold (at most half full).
class StringTable {
 public:
  // The size is a power of two so that _mask can wrap the probe, and twice the entries so that an
  // empty slot remains. Probing ends only at a match or an empty slot; a full table would make
  // find loop forever.
  explicit StringTable(size_t entries) {
    while (_size < entries * 2) _size <<= 1;
    _mask = _size - 1;
    _keys.assign(_size, kEmpty);
    _codes.assign(_size, 0);
  }
  bool find(uint32_t key, uint32_t& code) const {
    for (size_t i = slot(key);; i = (i + 1) & _mask) {
      if (_keys[i] == kEmpty) return false;
      if (_keys[i] == key) {
        code = _codes[i];
        return true;
      }
    }
  }
  // Does not look for an equal key: compress inserts only right after find has missed it.
  void insert(uint32_t key, uint32_t code) {
    size_t i = slot(key);
    while (_keys[i] != kEmpty) i = (i + 1) & _mask;
    _keys[i] = key;
    _codes[i] = code;
  }

 private:
  // No real key has this value, since a 16-bit prefix and a byte fill only 24 bits.
  static constexpr uint32_t kEmpty = 0xffffffffu;
  size_t slot(uint32_t key) const { return static_cast<size_t>((key * 2654435761u) >> 7) & _mask; }
  size_t _size = 1024;
  size_t _mask = 0;
  std::vector<uint32_t> _keys;
  std::vector<uint32_t> _codes;
};

}  // namespace

bool CompressCodec::isCompressed(std::string_view data) {
  return data.size() >= 2 && static_cast<unsigned char>(data[0]) == kMagic0 &&
         static_cast<unsigned char>(data[1]) == kMagic1;
}

std::string CompressCodec::compress(std::string_view bytes, unsigned maxBits) {
  if (maxBits < kInitialBits) maxBits = kInitialBits;
  if (maxBits > kMaximumBits) maxBits = kMaximumBits;
  std::string out;
  out.reserve(bytes.size() / 2 + 16);
  out.push_back(static_cast<char>(kMagic0));
  out.push_back(static_cast<char>(kMagic1));
  out.push_back(static_cast<char>(kBlockMode | maxBits));
  // Empty input is the three header bytes alone, which decompress accepts and turns into no
  // output.
  if (bytes.empty()) return out;

  const uint32_t tableLimit = uint32_t{1} << maxBits;
  // Each input byte adds at most one entry, so short input gets a small table.
  StringTable table(std::min<size_t>(tableLimit, bytes.size() + 1));
  BitWriter writer(out);
  unsigned bits = kInitialBits;
  uint32_t maxCode = maximumCodeFor(bits, maxBits);
  uint32_t freeEntry = kFirst;
  // After a code is written, the reader widens its codes once the table it
  // will have built outgrows them; the writer follows the same rule.
  auto emit = [&](uint32_t code) {
    writer.put(code, bits);
    // Tested before the new entry is inserted, because the reader's table runs one entry behind.
    // From 257, the 256th code sees freeEntry at 512, above 511, and the next code is 10 bits
    // wide.
    if (freeEntry > maxCode) {
      writer.padGroup(bits);
      ++bits;
      maxCode = maximumCodeFor(bits, maxBits);
    }
  };
  uint32_t prefix = static_cast<unsigned char>(bytes[0]);
  for (size_t i = 1; i < bytes.size(); ++i) {
    uint32_t c = static_cast<unsigned char>(bytes[i]);
    uint32_t key = prefix << 8 | c;
    uint32_t code;
    if (table.find(key, code)) {
      prefix = code;
      continue;
    }
    emit(prefix);
    // Once full, the table stays as it is and coding goes on with the entries it has. Code 256 is
    // never written: prefixes are bytes or entries from 257 up.
    if (freeEntry < tableLimit) table.insert(key, freeEntry++);
    prefix = c;
  }
  // No code follows the last one, so the width needs no further check.
  writer.put(prefix, bits);
  writer.flush();
  return out;
}

bool CompressCodec::decompress(std::string_view data, std::string& out, std::string* error, uint64_t maximumOutput) {
  auto fail = [&](const std::string& text) {
    if (error) *error = text;
    return false;
  };
  if (data.size() < 3 || !isCompressed(data)) return fail("not compressed data (no compress magic number)");
  const auto flags = static_cast<unsigned char>(data[2]);
  const unsigned maxBits = flags & kBitsMask;
  const bool blockMode = (flags & kBlockMode) != 0;
  // Must come before the tables are sized from maxBits; the upper bound also lets every code fit
  // the 16-bit prefixes.
  if (maxBits < kInitialBits || maxBits > kMaximumBits)
    return fail(tq::stringWithFormat("compressed with %u-bit codes, which is not supported", maxBits));

  const uint32_t tableLimit = uint32_t{1} << maxBits;
  std::vector<uint16_t> prefixes(tableLimit, 0);
  std::vector<unsigned char> suffixes(tableLimit, 0);
  for (uint32_t i = 0; i < 256; ++i) suffixes[i] = static_cast<unsigned char>(i);
  std::vector<unsigned char> stack;
  stack.reserve(tableLimit + 1);

  const unsigned char* codes = reinterpret_cast<const unsigned char*>(data.data()) + 3;
  const uint64_t totalBits = uint64_t{data.size() - 3} * 8;
  uint64_t position = 0;
  uint64_t groupStart = 0;
  unsigned bits = kInitialBits;
  uint32_t maxCode = maximumCodeFor(bits, maxBits);
  uint32_t freeEntry = blockMode ? kFirst : 256;
  int64_t oldCode = -1;
  unsigned char finalChar = 0;
  // Bytes already in out do not count against maximumOutput.
  const size_t startSize = out.size();

  // Skips to the end of the current group of eight codes.
  auto skipGroup = [&] {
    const uint64_t groupBits = uint64_t{bits} * 8;
    const uint64_t used = position - groupStart;
    // Rounds up to whole groups: after three 9-bit codes, 27 bits are used and the position moves
    // to bit 72. An exact multiple stays where it is. Must run while bits still holds the old
    // width.
    position = groupStart + (used + groupBits - 1) / groupBits * groupBits;
    groupStart = position;
  };
  auto readCode = [&]() {
    uint32_t code = 0;
    for (unsigned taken = 0; taken < bits;) {
      // Takes the code in pieces that end at byte borders. A 9-bit code at bit 9 takes 7 bits from
      // byte 1, then 2 bits from byte 2 as its high part. The caller has checked that all its bits
      // exist.
      const uint64_t at = position + taken;
      const unsigned shift = static_cast<unsigned>(at % 8);
      const unsigned take = std::min(8 - shift, bits - taken);
      const uint32_t piece = (codes[at / 8] >> shift) & ((1u << take) - 1);
      code |= piece << taken;
      taken += take;
    }
    position += bits;
    return code;
  };

  for (;;) {
    if (freeEntry > maxCode) {
      skipGroup();
      ++bits;
      maxCode = maximumCodeFor(bits, maxBits);
    }
    // Leftover bits too few for a code are a normal end, as the writer's final byte may carry
    // padding. A skip may also have moved the position past the data.
    if (position + bits > totalBits) break;
    uint32_t code = readCode();
    if (oldCode < 0) {
      if (code >= 256) return fail(tq::stringWithFormat("damaged compressed data: first code %u is not a byte", code));
      if (out.size() - startSize + 1 > maximumOutput)
        return fail(tq::stringWithFormat("compressed data expands beyond %llu bytes",
                                         static_cast<unsigned long long>(maximumOutput)));
      finalChar = static_cast<unsigned char>(code);
      out.push_back(static_cast<char>(finalChar));
      // The first code adds no entry, as there is no earlier string to extend.
      oldCode = code;
      continue;
    }
    if (code == kClear && blockMode) {
      // One below the first usable entry, because the next code still adds an entry built on the
      // string before the clear. That entry lands in slot 256, which no code refers to in block
      // mode, and real entries start at 257 again.
      freeEntry = kFirst - 1;
      skipGroup();
      bits = kInitialBits;
      maxCode = maximumCodeFor(bits, maxBits);
      continue;
    }
    const uint32_t inCode = code;
    stack.clear();
    if (code >= freeEntry) {
      if (code > freeEntry)
        return fail(
            tq::stringWithFormat("damaged compressed data: code %u before its table entry %u", code, freeEntry));
      // The code names the entry about to be made: the previous string plus its own first byte.
      // "aaa" is written as 97, 257; when 257 arrives it is still free, so it decodes as "a"
      // followed by "a".
      stack.push_back(finalChar);
      code = static_cast<uint32_t>(oldCode);
    }
    // Walks from the last byte of the string to its first, hence the reversed append below. It
    // ends because an entry's prefix is always an older, smaller code.
    while (code >= 256) {
      stack.push_back(suffixes[code]);
      code = prefixes[code];
    }
    finalChar = static_cast<unsigned char>(code);
    stack.push_back(finalChar);
    if (out.size() - startSize + stack.size() > maximumOutput)
      return fail(tq::stringWithFormat("compressed data expands beyond %llu bytes",
                                       static_cast<unsigned long long>(maximumOutput)));
    out.append(stack.rbegin(), stack.rend());
    // The new entry is the previous string plus the first byte of this one, which finalChar now
    // holds.
    if (freeEntry < tableLimit) {
      prefixes[freeEntry] = static_cast<uint16_t>(oldCode);
      suffixes[freeEntry] = finalChar;
      ++freeEntry;
    }
    oldCode = inCode;
  }
  return true;
}

}  // namespace mirabox
