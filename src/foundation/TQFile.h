// A mail file opened for reading: a thin object over a buffered C stream
// that adds positioned reads of byte ranges, line reading and the whole file
// as bytes. Offsets and sizes are 64-bit. Failures of the stream raise
// TQFileException naming the file and the system's error text.
//
// Files are shared objects (std::shared_ptr); the class-level factories
// enter each file opened by path in a process-wide registry (path to the
// most recently opened file), which never keeps a file open by itself. A
// file opened by path closes its stream when the last holder lets it go; a
// wrapped stream is closed only when asked to be. Returned strings are
// copies owned by the caller. One file object is used by one thread at a
// time; the registry may be used from any thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace tq {

class TQFileEnumerator;
class TQMutableFile;

// A byte range of a file.
struct TQRange {
  uint64_t location = 0;
  uint64_t length = 0;
  uint64_t end() const { return location + length; }
};

class TQFile : public std::enable_shared_from_this<TQFile> {
 public:
  // Origins for setCurrentPositionRelativeTo.
  static constexpr int kFromStart = 0;
  static constexpr int kFromCurrent = 1;
  static constexpr int kFromEnd = 2;

  // fileWithPath: opens an existing file for reading and registers it.
  // NSInvalidArgumentException for an empty path, TQFileException when it
  // cannot be opened.
  static std::shared_ptr<TQFile> fileWithPath(const std::string& path);
  // fileWithFile: opens the other file's path anew.
  static std::shared_ptr<TQFile> fileWithFile(const TQFile& other);
  // initWithUnixFile:closeOnDealloc: wraps an open stream (not registered;
  // it has no path).
  static std::shared_ptr<TQFile> fileWithUnixFile(FILE* stream, bool closeOnDealloc);

  // The registered open file for the path, or nothing.
  static std::shared_ptr<TQFile> cachedFileForPath(const std::string& path);
  static void registerFile(const std::shared_ptr<TQFile>& file);
  static void unregisterFile(const TQFile* file);

  virtual ~TQFile();
  TQFile(const TQFile&) = delete;
  TQFile& operator=(const TQFile&) = delete;

  // A mutable copy: a new TQMutableFile on the same path (defined in
  // TQMutableFile.cpp).
  std::shared_ptr<TQMutableFile> mutableCopy() const;

  const std::string& path() const { return _path; }
  FILE* unixFile() const { return _file; }
  virtual const char* className() const { return "TQFile"; }

  uint64_t currentPosition();
  void setCurrentPosition(uint64_t offset);
  void setCurrentPositionRelativeTo(int64_t offset, int origin);
  // The file's length; the current position is unchanged.
  uint64_t size();
  bool isAtEnd();

  // The whole file (read from offset 0; the position is left at the end).
  // Nothing when reading fails.
  std::optional<std::string> dataValue();
  std::optional<std::string> stringValue();
  // The bytes of the range; the position is left at the range's end.
  // NSRangeException when the range reaches beyond the end of the file;
  // nothing when reading fails.
  std::optional<std::string> dataWithRange(TQRange range);
  std::optional<std::string> stringWithRange(TQRange range);

  // The next line with its line end; nothing at the end of the file.
  std::optional<std::string> nextString();
  // Reads the next line (line end included) into *buffer, a malloc'd block
  // of *capacity bytes, enlarging it by its initial capacity at a time and
  // updating *capacity; the line is followed by a zero byte. *length gets
  // the number of bytes read; true when at least one was read.
  bool getNextStringArraySizeLength(char** buffer, size_t* capacity, size_t* length);

  // A TQFileEnumerator over the file's lines (it keeps the file alive;
  // defined in TQFileEnumerator.cpp).
  TQFileEnumerator objectEnumerator();

 protected:
  friend class TQMutableFile;
  TQFile(std::string path, FILE* stream, bool closeOnDealloc);
  // Opens `path` with fopen's mode; raises TQFileException.
  static FILE* openStream(const std::string& path, const char* mode);
  enum class FileError { Open, DeterminePosition, SetPosition, Write, Flush, Reattach };
  // TQFileException with the reason for `what`, this path and errno's text.
  [[noreturn]] void raiseFileError(FileError what) const;
  [[noreturn]] static void raiseFileError(FileError what, const std::string& path, int error);
  FILE* stream() const;  // raises when the stream was lost
  // A C stream opened for update needs a positioning call between reading
  // and writing; these keep track of which came last.
  void prepareForReading();
  void prepareForWriting();
  std::optional<std::string> readRange(TQRange range, const char* operation);
  void closeStream();

  std::string _path;
  FILE* _file = nullptr;
  bool _closeOnDealloc = true;

 private:
  enum class LastAccess { None, Read, Write };
  LastAccess _last = LastAccess::None;
};

}  // namespace tq
