// tar archives (the POSIX ustar layout, as GNU tar also reads and writes
// it) between a directory file wrapper and bytes, without running any
// program. NeXTmail documents travel as such an archive.
//
// Writing: the directory's entries (not the directory itself), depth first
// in name order, as ustar headers with files 0644 and folders 0755, ending
// with two zero blocks and padded to whole 10240-byte records.
//
// Reading is for archives a stranger sent, so it keeps only what is
// harmless: regular files and folders. Links, devices, FIFOs and unknown
// kinds are left out; so are absolute names, names with a ".." part and
// names nested deeper than the limit; every part of a name passes SafeName;
// a leading "./" is dropped. Each left-out entry is named in `refused`. The
// count of entries, the size of one file, the total size and the length of
// a name are capped (TarLimits): past a cap the whole archive is refused,
// without reading further. GNU long names ("././@LongLink") and the path of
// a pax extended header are understood. The answer is a new directory
// wrapper whose files are 0600 and folders 0700 once written to disk.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "filters/FileWrapper.h"

namespace mirabox {

struct TarLimits {
  uint64_t maximumEntries = 10000;
  uint64_t maximumFileSize = uint64_t{64} << 20;
  uint64_t maximumTotalSize = uint64_t{256} << 20;
  unsigned maximumDepth = 32;
  size_t maximumNameLength = 4096;
};

class TarArchive {
 public:
  static constexpr size_t kBlockSize = 512;
  static constexpr size_t kRecordSize = 10240;

  // False with an error text for an entry whose name does not fit a ustar
  // header or whose contents cannot be read.
  static bool archiveWithFileWrapper(const FileWrapper& directory, std::string& archive, std::string* error = nullptr);

  // Null with an error text for an archive that is damaged, cut short or
  // over a cap.
  static std::shared_ptr<FileWrapper> fileWrapperWithArchive(std::istream& in, const TarLimits& limits = {},
                                                             std::vector<std::string>* refused = nullptr,
                                                             std::string* error = nullptr);
  static std::shared_ptr<FileWrapper> fileWrapperWithArchiveData(std::string_view data, const TarLimits& limits = {},
                                                                 std::vector<std::string>* refused = nullptr,
                                                                 std::string* error = nullptr);
};

}  // namespace mirabox
