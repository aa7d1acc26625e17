// The byte-range source of a body handed out by a mailbox repository: it
// names the message by its header object and reads and writes through the
// repository, under its lock, with the offsets the repository has now, so
// a body stays right while earlier messages grow, shrink or go away. Once
// the repository is gone the body can no longer be read. Owned by the body
// (shared); holds the repository without ownership.
#pragma once

#include <memory>

#include "message/ByteRangeSource.h"
#include "message/Header.h"

namespace mirabox {

class HeaderBodyStore;

class RepositoryBodySource : public ByteRangeSource {
 public:
  RepositoryBodySource(std::weak_ptr<HeaderBodyStore> repository, std::shared_ptr<Header> header, std::string path);
  const std::string& path() const override { return _path; }
  bool readRange(uint64_t offset, uint64_t length, std::string& out, std::string* reason) override;
  bool replaceRange(uint64_t offset, uint64_t length, std::string_view bytes, std::string* reason) override;
  bool replaceRangeWithLength(uint64_t offset, uint64_t length, std::string_view bytes, uint64_t* writtenLength,
                              std::string* reason) override;

 private:
  std::weak_ptr<HeaderBodyStore> _repository;
  std::shared_ptr<Header> _header;
  std::string _path;
};

}  // namespace mirabox
