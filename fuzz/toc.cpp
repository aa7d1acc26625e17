// Feeds arbitrary bytes to the table-of-contents reader: a table it accepts
// has records whose offsets run in order, and every record decodes and
// encodes back to a record that decodes the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "store/TableOfContents.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using mirabox::TableOfContents;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string reason;
  size_t bad = 0;
  auto table = TableOfContents::parse(bytes, &reason, &bad);
  if (!table) {
    if (reason.empty()) abort();
    return 0;
  }
  size_t rsize = TableOfContents::recordSize(table->header.layout);
  if (table->records.size() != table->header.count * rsize) abort();
  uint64_t previous = table->firstOffset();
  for (size_t i = 0; i < table->header.count; ++i) {
    auto r = TableOfContents::decodeRecord(table->header.layout, table->records.substr(i * rsize, rsize));
    if (!r || r->messageOffset != previous || r->bodyOffset < r->messageOffset || r->messageEndOffset < r->bodyOffset)
      abort();
    previous = r->messageEndOffset;
    auto again = TableOfContents::decodeRecord(table->header.layout, TableOfContents::encodeRecord(table->header.layout, *r));
    if (!again || again->from != r->from || again->subject != r->subject || again->messageOffset != r->messageOffset ||
        again->status != r->status)
      abort();
  }
  if (previous != table->endOffset()) abort();
  return 0;
}
