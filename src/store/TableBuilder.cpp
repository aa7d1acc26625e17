// TableBuilder: each part's records are encoded into a string of its own
// by whichever thread scans it; the last message of a part ends where the
// part ends, which is where the next part's first message starts.
#include "store/TableBuilder.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

#include "store/HeaderSummary.h"
#include "store/MboxScanner.h"

namespace mirabox {
namespace {

size_t usableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

TableBuilder::Plan TableBuilder::planForSize(uint64_t size) {
  if (size < kParallelScanSize) return Plan{1, 1};
  // Parts of at least a few megabytes; a few per thread, so that the
  // threads finish close together.
  size_t threads = std::min<size_t>(usableCpus(), 16);
  size_t parts = static_cast<size_t>(std::min<uint64_t>(threads * 4, size / (4ull << 20)));
  return Plan{threads, std::max(parts, threads)};
}

bool TableBuilder::build(int fd, uint64_t size, TableOfContents::Layout layout, const Plan& plan, std::string* records,
                         std::string* reason) {
  std::vector<MboxScanner::Part> parts =
      plan.parts > 1 ? MboxScanner::partsOfFile(fd, size, plan.parts) : std::vector<MboxScanner::Part>{{0, size}};
  size_t rsize = TableOfContents::recordSize(layout);
  struct PartResult {
    std::string records;
    size_t count = 0;
    bool ok = false;
    std::string reason;
  };
  std::vector<PartResult> results(parts.size());
  auto scanPart = [&](size_t k) {
    PartResult& out = results[k];
    uint64_t previousStart = 0;
    // A record is finished when the next message's start is known.
    auto finish = [&](uint64_t end) {
      char* raw = out.records.data() + (out.count - 1) * rsize;
      TableOfContents::setOffsetsOfRaw(layout, raw, previousStart, TableOfContents::bodyOffsetOfRaw(layout, raw), end,
                                       end - previousStart);
    };
    try {
      out.ok = MboxScanner::scanFile(
          fd, parts[k].begin, parts[k].end,
          [&](const MboxScanner::MessageBounds& b, std::string_view text, bool) {
            if (out.count > 0) finish(b.start);
            TableOfContents::Record r = HeaderSummary::recordForHeaderText(text, 0);
            r.messageOffset = b.start;
            r.bodyOffset = b.bodyOffset;
            if (out.records.size() < (out.count + 1) * rsize) out.records.resize(out.records.size() * 2 + 64 * rsize);
            TableOfContents::encodeRecord(layout, r, out.records.data() + out.count * rsize);
            ++out.count;
            previousStart = b.start;
          },
          &out.reason);
      if (out.count > 0) finish(parts[k].end);
      out.records.resize(out.count * rsize);
    } catch (const std::exception& e) {
      out.ok = false;
      out.reason = e.what();
    }
  };
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t k = next++; k < parts.size(); k = next++) scanPart(k);
  };
  size_t threads = std::min(plan.threads, parts.size());
  std::vector<std::thread> workers;
  for (size_t t = 1; t < threads; ++t) workers.emplace_back(work);
  work();
  for (auto& w : workers) w.join();
  size_t total = 0;
  for (const auto& r : results) {
    if (!r.ok) {
      if (reason) *reason = r.reason;
      return false;
    }
    total += r.records.size();
  }
  if (results.size() == 1 && records->empty()) {
    *records = std::move(results[0].records);
    return true;
  }
  records->reserve(records->size() + total);
  for (auto& r : results) {
    records->append(r.records);
    std::string().swap(r.records);
  }
  return true;
}

}  // namespace mirabox
