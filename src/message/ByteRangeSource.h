// Where a cached body's bytes live: a byte range of a mailbox file. The
// repository that owns the file supplies the source; reading is all a plain
// file offers, and a repository that can rewrite its file (and move the
// offsets of the bodies after the changed range) overrides replaceRange.
// Sources are shared through std::shared_ptr by the bodies of one file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mirabox {

class ByteRangeSource {
 public:
  virtual ~ByteRangeSource();
  virtual const std::string& path() const = 0;
  // Reads exactly length bytes at offset into out; false with a reason
  // otherwise (the file is missing, unreadable or shorter).
  virtual bool readRange(uint64_t offset, uint64_t length, std::string& out, std::string* reason) = 0;
  // Replaces [offset, offset + length) with bytes. This default refuses.
  virtual bool replaceRange(uint64_t offset, uint64_t length, std::string_view bytes, std::string* reason);
  // The same, answering in *writtenLength how many bytes the range holds
  // afterwards: a source may add what its file format needs (a mailbox
  // ends a body with a line feed so that the next message stays apart).
  // This default calls replaceRange and answers the length of bytes.
  virtual bool replaceRangeWithLength(uint64_t offset, uint64_t length, std::string_view bytes,
                                      uint64_t* writtenLength, std::string* reason);
};

// A source reading a file by path with pread; it cannot write.
class FileByteRangeSource : public ByteRangeSource {
 public:
  explicit FileByteRangeSource(std::string path) : _path(std::move(path)) {}
  const std::string& path() const override { return _path; }
  bool readRange(uint64_t offset, uint64_t length, std::string& out, std::string* reason) override;

 private:
  std::string _path;
};

}  // namespace mirabox
