// Reads a TQFile line by line, each line with its line end. It keeps the
// file alive; the buffers it returns belong to it and stay valid until the
// next call.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace tq {

class TQFile;

class TQFileEnumerator {
 public:
  static constexpr size_t kInitialBufferLength = 255;

  explicit TQFileEnumerator(std::shared_ptr<TQFile> file);
  ~TQFileEnumerator();
  TQFileEnumerator(TQFileEnumerator&& other) noexcept;
  TQFileEnumerator& operator=(TQFileEnumerator&&) = delete;
  TQFileEnumerator(const TQFileEnumerator&) = delete;
  TQFileEnumerator& operator=(const TQFileEnumerator&) = delete;

  // The next line as a string; nothing at the end of the file.
  std::optional<std::string> nextObject();
  // The next line's bytes (zero-terminated) in the enumerator's buffer, or
  // null at the end of the file; nextStringWithLength also gives the length.
  const char* nextString();
  const char* nextStringWithLength(size_t* length);

  size_t bufferLength() const { return _bufferLength; }

 private:
  std::shared_ptr<TQFile> _file;
  char* _lineBuffer = nullptr;  // malloc'd, grown by the file as needed
  size_t _bufferLength = 0;
};

}  // namespace tq
