// The transfer-coding benchmark driver. Streams a file through one coder to
// standard output the way the command-line peers do (coreutils base64 and
// md5sum), so bench/run can time both on the same input:
//   bench_codecs generate SEED BYTES FILE   pseudo-random bytes, fixed by SEED
//   bench_codecs base64-encode FILE         76-column Base64 of FILE
//   bench_codecs base64-decode FILE         bytes of a Base64 FILE
//   bench_codecs md5 FILE                   hexadecimal digest of FILE
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "message/Base64.h"
#include "message/MD5.h"

namespace {

constexpr size_t kChunk = 1 << 20;

[[noreturn]] void die(const char* what) {
  fprintf(stderr, "bench_codecs: %s: %s\n", what, strerror(errno));
  exit(1);
}

void writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) die("write");
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// Reads up to want bytes; fewer only at the end of the file.
size_t readFull(int fd, char* p, size_t want) {
  size_t got = 0;
  while (got < want) {
    ssize_t r = ::read(fd, p + got, want - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) die("read");
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

int openInput(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) die(path);
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return fd;
}

int generate(uint64_t seed, uint64_t bytes, const char* path) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) die(path);
  std::vector<uint64_t> block(kChunk / 8);
  uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
  while (bytes > 0) {
    for (auto& w : block) {  // xorshift64*
      x ^= x >> 12;
      x ^= x << 25;
      x ^= x >> 27;
      w = x * 0x2545F4914F6CDD1DULL;
    }
    size_t n = bytes < kChunk ? static_cast<size_t>(bytes) : kChunk;
    writeAll(fd, reinterpret_cast<const char*>(block.data()), n);
    bytes -= n;
  }
  return ::close(fd) == 0 ? 0 : 1;
}

int encode(const char* path) {
  int fd = openInput(path);
  const size_t chunk = 57 * 18396;  // whole lines, about 1 MiB
  std::string in(chunk, '\0'), out(mirabox::encodedBase64Length(chunk), '\0');
  for (;;) {
    size_t n = readFull(fd, in.data(), chunk);
    if (n == 0) break;
    size_t m = mirabox::encodeBase64Into(std::string_view(in.data(), n), out.data());
    writeAll(1, out.data(), m);
    if (n < chunk) break;
  }
  return 0;
}

int decode(const char* path) {
  int fd = openInput(path);
  std::string in(kChunk + 4096, '\0'), out(kChunk + 4096, '\0');
  size_t carried = 0;
  for (;;) {
    size_t n = readFull(fd, in.data() + carried, kChunk);
    size_t have = carried + n;
    // Decode up to the last line end; the rest waits for the next read, so
    // no group is cut between two reads.
    size_t cut = have;
    if (n > 0) {
      const void* lf = memrchr(in.data(), '\n', have);
      cut = lf ? static_cast<size_t>(static_cast<const char*>(lf) - in.data()) + 1 : 0;
    }
    size_t m = mirabox::decodeBase64Into(std::string_view(in.data(), cut), out.data());
    writeAll(1, out.data(), m);
    carried = have - cut;
    memmove(in.data(), in.data() + cut, carried);
    if (n == 0) break;
  }
  return 0;
}

int digest(const char* path) {
  int fd = openInput(path);
  std::string in(kChunk, '\0');
  mirabox::MD5 md5;
  for (;;) {
    size_t n = readFull(fd, in.data(), kChunk);
    md5.update(std::string_view(in.data(), n));
    if (n < kChunk) break;
  }
  printf("%s  %s\n", md5.hexDigest().c_str(), path);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && !strcmp(argv[1], "generate"))
    return generate(strtoull(argv[2], nullptr, 10), strtoull(argv[3], nullptr, 10), argv[4]);
  if (argc == 3 && !strcmp(argv[1], "base64-encode")) return encode(argv[2]);
  if (argc == 3 && !strcmp(argv[1], "base64-decode")) return decode(argv[2]);
  if (argc == 3 && !strcmp(argv[1], "md5")) return digest(argv[2]);
  fprintf(stderr, "usage: bench_codecs generate SEED BYTES FILE | base64-encode FILE | base64-decode FILE | md5 FILE\n");
  return 2;
}
