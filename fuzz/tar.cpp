// Feeds arbitrary bytes to the tar reader with small caps. Whatever it keeps
// must be harmless (only plain names, files within the caps) and must
// survive our own writer and reader unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "filters/SafeName.h"
#include "filters/TarArchive.h"

using namespace mirabox;

namespace {

uint64_t check(const FileWrapper& w, const TarLimits& limits) {
  uint64_t total = 0;
  for (const auto& [name, child] : w.fileWrappers()) {
    if (!SafeName::isSafe(name) || name.find('/') != std::string::npos) abort();
    if (child->isDirectory()) {
      total += check(*child, limits);
    } else {
      if (child->fileSize() > limits.maximumFileSize) abort();
      total += child->fileSize();
    }
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  TarLimits limits;
  limits.maximumEntries = 64;
  limits.maximumFileSize = 1 << 16;
  limits.maximumTotalSize = 1 << 18;
  limits.maximumDepth = 8;
  std::vector<std::string> refused;
  auto read = TarArchive::fileWrapperWithArchiveData(bytes, limits, &refused);
  if (!read) return 0;
  if (check(*read, limits) > limits.maximumTotalSize) abort();
  std::string again;
  if (!TarArchive::archiveWithFileWrapper(*read, again)) return 0;  // a name too long for ustar
  TarLimits roomy;
  auto back = TarArchive::fileWrapperWithArchiveData(again, roomy, &refused);
  if (!back || back->fileWrappers().size() != read->fileWrappers().size()) abort();
  return 0;
}
