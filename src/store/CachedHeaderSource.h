// Where a header read from a table of contents gets its lines when they are
// first needed: the repository that made it (CachedBerkleyMessageRepository).
// CachedHeader holds it weakly through this, so that it need not know the
// repository's class.
#pragma once

namespace mirabox {

class CachedHeader;

class CachedHeaderSource {
 public:
  virtual ~CachedHeaderSource() = default;
  // Reads the header's lines from the mailbox file into it.
  virtual void faultCachedHeader(CachedHeader& header) = 0;
};

}  // namespace mirabox
