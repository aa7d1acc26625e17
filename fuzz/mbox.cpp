// Feeds arbitrary bytes to the mbox scanner as a file read in small blocks
// and as bytes in memory (both must find the same messages), and each
// header it finds to the table-of-contents summary, which must answer what
// the Header getters answer for the same text.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "message/Header.h"
#include "store/HeaderSummary.h"
#include "store/MboxScanner.h"

namespace {

struct Found {
  uint64_t start, body;
  std::string header;
  bool complete;
  bool operator==(const Found&) const = default;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<Found> inMemory, fromFile;
  mirabox::MboxScanner::scanBytes(text, 0, [&](const mirabox::MboxScanner::MessageBounds& b, std::string_view h, bool c) {
    inMemory.push_back({b.start, b.bodyOffset, std::string(h), c});
  });
  uint64_t previous = 0;
  for (const auto& f : inMemory) {
    if (f.start < previous || f.body < f.start || f.body > size) abort();
    previous = f.body;
  }
  int fd = memfd_create("mbox", 0);
  if (fd >= 0) {
    if (write(fd, data, size) == static_cast<ssize_t>(size)) {
      std::string reason;
      size_t block = 8 + (size ? data[0] % 56 : 0);
      mirabox::MboxScanner::scanFile(
          fd, 0, size,
          [&](const mirabox::MboxScanner::MessageBounds& b, std::string_view h, bool c) {
            fromFile.push_back({b.start, b.bodyOffset, std::string(h), c});
          },
          &reason, block);
      if (fromFile != inMemory) abort();
    }
    close(fd);
  }
  for (const auto& f : inMemory) {
    auto header = mirabox::Header::headerWithString(f.header);
    header->setNotifiesObservers(false);
    for (const char* key : {"From:", "Subject:", "Date:", "Status:", "X-Status:"})
      if (mirabox::HeaderSummary::fieldValue(f.header, key) != header->substringForKey(key)) abort();
    auto a = mirabox::HeaderSummary::recordForHeaderText(f.header, 0);
    auto b = mirabox::HeaderSummary::recordForHeader(*header);
    if (a.status != b.status || a.date != b.date || a.from != b.from || a.subject != b.subject) abort();
  }
  return 0;
}
