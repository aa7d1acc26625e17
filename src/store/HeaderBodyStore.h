// Where the body of a stored message is read and replaced: the repository
// that holds the message (BerkleyMessageRepository). The bodies it hands out
// (RepositoryBodySource) hold it weakly through this, so that they need not
// know the repository's class.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace mirabox {

class Header;

class HeaderBodyStore {
 public:
  virtual ~HeaderBodyStore() = default;
  // The body of the message with this header, read or replaced with the
  // offsets as they are now; *written is the new length.
  virtual bool readBodyOfHeader(const std::shared_ptr<Header>& header, std::string& out, std::string* reason) = 0;
  virtual bool replaceBodyOfHeader(const std::shared_ptr<Header>& header, std::string_view bytes, uint64_t* written,
                                   std::string* reason) = 0;
};

}  // namespace mirabox
