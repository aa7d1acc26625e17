// The ".Z" format of the Unix compress program (adaptive LZW, 9 to 16 bit
// codes), both ways, in memory. NeXTmail documents travel as a compressed
// tar archive; this codec lets Mirabox read and write them without running
// any program.
//
// The format: the magic bytes 0x1f 0x9d, a flag byte (the largest code
// width in the low five bits, 0x80 for "block mode", in which code 256
// clears the table), then the codes packed least significant bit first.
// Codes start 9 bits wide and widen by one when the table outgrows them; at
// every widening and after a clear the reader skips to the end of the
// current group of eight codes, as compress itself does.
//
// Decoding is bounded: the output stops with an error past maximumOutput
// bytes (a few bytes of input can claim gigabytes), and a code the table
// cannot yet hold is an error, never undefined behaviour. Values only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mirabox {

class CompressCodec {
 public:
  static constexpr uint64_t kDefaultMaximumOutput = uint64_t{256} << 20;
  static constexpr unsigned kMaximumBits = 16;

  // True when the data begins with the magic bytes.
  static bool isCompressed(std::string_view data);

  // The compressed form of the bytes (block mode, codes up to maxBits wide,
  // 9..16), readable by compress -d.
  static std::string compress(std::string_view bytes, unsigned maxBits = kMaximumBits);

  // The bytes the data stands for, appended to out. False with an error
  // text for data that is not compress output, that is damaged, or that
  // would expand beyond maximumOutput bytes; out then holds what was
  // decoded up to that point.
  static bool decompress(std::string_view data, std::string& out, std::string* error = nullptr,
                         uint64_t maximumOutput = kDefaultMaximumOutput);
};

}  // namespace mirabox
