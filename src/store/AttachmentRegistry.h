// Where the decoded attachments of displayed messages go: one directory
// under the private temporary directory, readable by the user alone, with
// one file (or folder) per part of a message, so that showing a message
// again reuses what was written the first time.
//
// Files are keyed by the repository the message came from (an identity the
// caller chooses: a path, an address), the message (the identity of its
// header object, never a field a sender chose) and the part (its position in
// the message, "1.2"). Names pass SafeName; a taken name is numbered
// ("report-1.doc", up to "report-999999.doc"). Every file is created
// O_CREAT|O_EXCL|O_NOFOLLOW with mode 0600 under a descriptor of its
// directory, written under a temporary name
// and renamed into place without replacing anything, so a reader never sees
// half a file; folders are made 0700. Nothing is ever given an execute bit.
//
// The default registry lives for the whole process and uses a directory of
// its own process ("attachments/<pid>"), so that two Mirabox programs of one
// user never empty each other's files; it empties the directory on
// TQProcessWillTerminate and when it is destroyed. Paths handed out stay
// recorded for the life of the registry. All operations lock; answers are
// values, writers belong to the caller.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/FileDescriptor.h"

namespace mirabox {

class Header;

// The message an attachment belongs to.
struct AttachmentOwner {
  std::string repository;
  std::shared_ptr<const Header> message;
};

class AttachmentRegistry {
 public:
  class Writer;

  static AttachmentRegistry& defaultRegistry();
  // The directory of the default registry for this process.
  static std::string defaultAttachmentPath();

  // Creates the directory (with missing parents) and observes
  // TQProcessWillTerminate. Raises NSInternalInconsistencyException "Unable
  // to create attachment path: %@" or "Attachment directory not writable: %@".
  explicit AttachmentRegistry(const std::string& attachmentPath);
  ~AttachmentRegistry();
  AttachmentRegistry(const AttachmentRegistry&) = delete;
  AttachmentRegistry& operator=(const AttachmentRegistry&) = delete;

  // Empties the current directory, then takes the new one (standardized,
  // created, made 0700; raises as the constructor does).
  void setAttachmentPath(const std::string& path);
  std::string attachmentPath() const;

  // The path recorded for a part, if any (whether or not it still exists).
  std::optional<std::string> attachmentPathForPart(const AttachmentOwner& owner, std::string_view part) const;
  // The first path recorded for the message under that file name (the name
  // before it was made safe or numbered).
  std::optional<std::string> attachmentPathForMessageFilename(const AttachmentOwner& owner,
                                                              std::string_view filename) const;
  // Records a path chosen elsewhere for a part.
  void registerAttachmentPath(const std::string& path, const AttachmentOwner& owner, std::string_view part,
                              std::string_view filename);

  // The file of a part. When one is recorded and still there, *existingPath
  // receives it and the answer is null. Otherwise the answer is a writer for
  // a new file named after filename; committing it records the path. Null
  // with *error when the file cannot be created.
  std::unique_ptr<Writer> writerForPart(const AttachmentOwner& owner, std::string_view part, std::string_view filename,
                                        std::string* existingPath, std::string* error);
  // A new file inside a directory of one's own (a folder made below); not
  // recorded.
  static std::unique_ptr<Writer> writerInDirectory(const std::string& directory, std::string_view filename,
                                                   std::string* error);

  // The directory of a folder part: the recorded one when it still exists
  // (*created false), else a new one (0700, *created true). Nothing plus
  // *error when it cannot be made.
  std::optional<std::string> folderForPart(const AttachmentOwner& owner, std::string_view part, std::string_view name,
                                           bool* created, std::string* error);
  // A new directory inside a directory of one's own; not recorded.
  static std::optional<std::string> folderInDirectory(const std::string& directory, std::string_view name,
                                                      std::string* error);

  // "<seconds since 1970>_<counter>", made unique in the directory.
  std::string uniqueFileNameAtAttachmentPath();

  // Removes every entry of the directory; errors are ignored. The records
  // stay, and a part whose file is gone is written again when asked for.
  void flushAttachments();

  // Files and folders that got no name because every numbered form of
  // theirs was taken, since the last call (a text for each, naming the
  // directory and the name; at most 100 are kept). Numbering goes on from
  // the last number given in a directory, so many files of one name are
  // named in linear time.
  static std::vector<std::string> takeNamingFailures();
  // Tests lower the highest number (names are numbered below limit; 0
  // restores the usual 1000000).
  static void setNumberLimit(unsigned limit);

 private:
  struct OwnerKey {
    std::string repository;
    std::weak_ptr<const Header> message;
  };
  struct OwnerLess {
    bool operator()(const OwnerKey& a, const OwnerKey& b) const;
  };
  struct Entry {
    std::string filename;
    std::string path;
  };
  using Parts = std::map<std::string, Entry, std::less<>>;

  static OwnerKey keyFor(const AttachmentOwner& owner);
  void record(const AttachmentOwner& owner, std::string_view part, std::string_view filename, const std::string& path);
  std::optional<std::string> recordedPathLocked(const AttachmentOwner& owner, std::string_view part) const;

  mutable std::mutex _lock;
  std::string _attachmentPath;
  std::map<OwnerKey, Parts, OwnerLess> _registry;
  bool _removeDirectoryOnDestruction = false;
};

// A file being written: bytes go to a temporary name in the target
// directory; commit() gives the file its final name (numbered when taken,
// never replacing anything) and answers the path. A writer destroyed
// without committing removes what it wrote.
class AttachmentRegistry::Writer {
 public:
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // False once a write has failed (the reason in error()).
  bool write(std::string_view bytes);
  std::optional<std::string> commit();
  const std::string& error() const { return _error; }
  uint64_t bytesWritten() const { return _written; }

 private:
  friend class AttachmentRegistry;
  Writer(tq::FileDescriptor directoryDescriptor, std::string directory, std::string name,
         std::function<void(const std::string&)> onCommit);
  static std::unique_ptr<Writer> open(const std::string& directory, std::string_view filename,
                                      std::function<void(const std::string&)> onCommit, std::string* error);
  bool flush();

  tq::FileDescriptor _dirfd;
  tq::FileDescriptor _fd;
  std::string _directory;
  std::string _name;
  std::string _temporaryName;
  std::function<void(const std::string&)> _onCommit;
  std::string _buffer;
  std::string _error;
  uint64_t _written = 0;
  bool _failed = false;
  bool _committed = false;
};

}  // namespace mirabox
