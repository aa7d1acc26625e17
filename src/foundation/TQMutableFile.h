// A mail file opened for reading and writing: a TQFile that also writes at
// the current position, replaces a byte range and copies ranges from other
// files. Replacing a range rewrites the file atomically: a temporary file in
// the same directory (created exclusively, with the original's mode and,
// where allowed, owner) receives the new contents, is synced and renamed
// over the file, so a crash leaves either the old file or the new one,
// whole. A lock file's fcntl guard on the file moves to the new file before
// the rename, so it never lapses. Shared like TQFile.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "foundation/TQFile.h"

namespace tq {

class TQMutableFile : public TQFile {
 public:
  // initWithPath: opens the file for reading and writing, creating it empty
  // (mode 0600) when it does not exist; the stored path has symbolic links
  // resolved. Registered like TQFile's.
  static std::shared_ptr<TQMutableFile> fileWithPath(const std::string& path);

  const char* className() const override { return "TQMutableFile"; }

  // Write at the current position; TQFileException on failure.
  void writeString(std::string_view bytes);
  void writeData(std::string_view bytes);
  // Pushes buffered output to the file; synchronize also makes it durable.
  void flush();
  void synchronize();
  // Cuts the file to `length` bytes (a failed append is truncated back).
  void truncateFileAtOffset(uint64_t length);

  // replaceBytesInRange:withString: — the file grows or shrinks by the
  // difference; the position keeps its byte offset. NSRangeException for a
  // range beyond the end, NSInternalInconsistencyException when the new
  // file cannot be written (the old one is then untouched and still open),
  // TQFileException when it cannot be reopened afterwards.
  void replaceBytesInRangeWithString(TQRange range, std::string_view bytes);

  // writeBytesFromFile:range: — copies the source's range to the current
  // position, 8192 bytes at a time; the source is left at the range's end.
  void writeBytesFromFileRange(TQFile& source, TQRange range);

 private:
  using TQFile::TQFile;
};

}  // namespace tq
