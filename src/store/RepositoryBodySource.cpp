// RepositoryBodySource: forwards to the repository, which finds the message
// by its header and uses its current offsets (the body's own are ignored).
#include "store/RepositoryBodySource.h"

#include "foundation/TQString.h"
#include "store/HeaderBodyStore.h"

namespace mirabox {

RepositoryBodySource::RepositoryBodySource(std::weak_ptr<HeaderBodyStore> repository, std::shared_ptr<Header> header,
                                           std::string path)
    : _repository(std::move(repository)), _header(std::move(header)), _path(std::move(path)) {}

// Ignores the range it is given and asks for the whole body of _header. The locked pointer keeps
// the repository alive until the read returns, even if its last other owner lets go meanwhile.
bool RepositoryBodySource::readRange(uint64_t, uint64_t, std::string& out, std::string* reason) {
  auto repository = _repository.lock();
  if (!repository) {
    if (reason) *reason = tq::stringWithFormat("The mailbox %s is closed", _path.c_str());
    return false;
  }
  return repository->readBodyOfHeader(_header, out, reason);
}

bool RepositoryBodySource::replaceRange(uint64_t offset, uint64_t length, std::string_view bytes,
                                        std::string* reason) {
  // The null pointer tells the shared path that this caller does not want the written length.
  return replaceRangeWithLength(offset, length, bytes, nullptr, reason);
}

// The bytes stand for the message's entire body, as the offset and length are not passed on. When
// the repository is gone, *writtenLength is left untouched.
bool RepositoryBodySource::replaceRangeWithLength(uint64_t, uint64_t, std::string_view bytes,
                                                  uint64_t* writtenLength, std::string* reason) {
  auto repository = _repository.lock();
  if (!repository) {
    if (reason) *reason = tq::stringWithFormat("The mailbox %s is closed", _path.c_str());
    return false;
  }
  return repository->replaceBodyOfHeader(_header, bytes, writtenLength, reason);
}

}  // namespace mirabox
