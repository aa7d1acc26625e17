// The compress (".Z") codec: round trips, both directions against Debian's
// ncompress, damaged data and a compress bomb.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "filters/CompressCodec.h"
#include "support/TestHome.h"

namespace mirabox {
namespace {

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

// Words from a small vocabulary: compressible, with a growing table.
std::string wordText(size_t n, unsigned seed) {
  static const char* words[] = {"mail ", "box ", "the ", "read ", "receipt ", "attach\n", "From ", "tar "};
  std::mt19937 gen(seed);
  std::string s;
  while (s.size() < n) s += words[gen() % 8];
  return s;
}

struct Sample {
  const char* name;
  std::string bytes;
};

std::vector<Sample> samples() {
  return {
      {"empty", ""},
      {"one byte", "a"},
      {"KwKwK run", std::string(5000, 'x')},
      {"text", wordText(300000, 1)},
      {"random (fills the 16-bit table)", randomBytes(400000, 2)},
      // Text, then noise: compress clears its table when the ratio falls.
      {"text then noise", wordText(600000, 3) + randomBytes(600000, 4)},
  };
}

std::string writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(CompressCodec, RoundTripsAtEveryWidth) {
  for (const auto& sample : samples()) {
    for (unsigned bits : {9u, 12u, 16u}) {
      std::string packed = CompressCodec::compress(sample.bytes, bits);
      EXPECT_TRUE(CompressCodec::isCompressed(packed));
      std::string back, error;
      ASSERT_TRUE(CompressCodec::decompress(packed, back, &error)) << sample.name << " " << bits << ": " << error;
      EXPECT_EQ(back, sample.bytes) << sample.name << " " << bits;
    }
  }
}

TEST(CompressCodec, AgreesWithTheCompressProgramBothWays) {
  const std::string dir = test::TestHome::installFreshHome();
  for (const auto& sample : samples()) {
    for (const char* bits : {"12", "16"}) {
      SCOPED_TRACE(std::string(sample.name) + " -b" + bits);
      // Ours, unpacked by uncompress.
      writeFile(dir + "/ours.Z", CompressCodec::compress(sample.bytes, static_cast<unsigned>(std::stoi(bits))));
      auto r = test::runProgram("/bin/sh", {"-c", "uncompress -c \"$0\" > \"$0.out\"", dir + "/ours.Z"});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(readFile(dir + "/ours.Z.out") == sample.bytes);
      // Theirs, read by us. compress refuses to write output that does not
      // shrink unless forced (-f).
      writeFile(dir + "/plain", sample.bytes);
      r = test::runProgram("/bin/sh",
                           {"-c", std::string("compress -f -c -b ") + bits + " \"$0\" > \"$0.Z\"", dir + "/plain"});
      ASSERT_TRUE(r.status == 0 || r.status == 2) << r.err;  // 2: it grew, written anyway
      std::string back, error;
      ASSERT_TRUE(CompressCodec::decompress(readFile(dir + "/plain.Z"), back, &error)) << error;
      EXPECT_TRUE(back == sample.bytes);
    }
  }
}

TEST(CompressCodec, RefusesDamagedData) {
  const std::string good = CompressCodec::compress(wordText(20000, 5));
  struct Case {
    const char* name;
    std::string data;
    const char* error;
  } cases[] = {
      {"no magic", "plain text", "no compress magic"},
      {"gzip", std::string("\x1f\x8b\x08\0", 4), "no compress magic"},
      {"17-bit codes", std::string("\x1f\x9d\x91\x41\x00", 5), "17-bit"},
      {"8-bit codes", std::string("\x1f\x9d\x88\x41\x00", 5), "8-bit"},
      // First code 0x1ff (nine set bits).
      {"first code not a byte", std::string("\x1f\x9d\x90\xff\x01", 5), "first code"},
      // 'A' then code 0x1ff, far beyond the table.
      {"code beyond the table", std::string("\x1f\x9d\x90\x41\xfe\x03", 6), "before its table entry"},
  };
  for (const auto& c : cases) {
    std::string out, error;
    EXPECT_FALSE(CompressCodec::decompress(c.data, out, &error)) << c.name;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
  }
  // Cut short: what was there decodes, without reading past the end.
  std::string out, error;
  EXPECT_TRUE(CompressCodec::decompress(good.substr(0, good.size() / 2), out, &error)) << error;
  EXPECT_LT(out.size(), 20000u);
  EXPECT_EQ(out, wordText(20000, 5).substr(0, out.size()));
}

TEST(CompressCodec, StopsABombAtTheOutputCap) {
  // 64 MiB of zeros packs into a few kilobytes.
  const std::string bomb = CompressCodec::compress(std::string(size_t{64} << 20, '\0'));
  ASSERT_LT(bomb.size(), 200000u);
  std::string out, error;
  EXPECT_FALSE(CompressCodec::decompress(bomb, out, &error, uint64_t{1} << 20));
  EXPECT_NE(error.find("expands beyond 1048576 bytes"), std::string::npos) << error;
  EXPECT_LE(out.size(), size_t{1} << 20);
}

}  // namespace
}  // namespace mirabox
