// The body of a message, abstract: its content as bytes or as text (both
// held as bytes here; text is the same bytes read in the default 8-bit
// encoding), and the file that backs it, if any. Bodies are shared through
// std::shared_ptr; every value answered is a new value.
#pragma once

#include <optional>
#include <string>

namespace mirabox {

inline constexpr const char* kBodyUpdatedNotification = "TQBodyUpdated";
inline constexpr const char* kUpdateBodyNotification = "_TQUpdateBody";

class Body {
 public:
  virtual ~Body();

  // Nothing when the body has no content or its content cannot be read.
  virtual std::optional<std::string> dataValue() = 0;
  virtual void setDataValue(std::string data) = 0;
  virtual std::optional<std::string> stringValue() = 0;
  virtual void setStringValue(std::string text) = 0;
  // The backing file, or nothing.
  virtual std::optional<std::string> path() const = 0;

  // Decodes the first uuencoded part of the text into a new file inside the
  // directory; answers the file's name. Raises as TQUUCoder does.
  virtual std::string uudecodeWithDestinationPath(const std::string& destinationPath);
  // uuencodes the backing file into destinationPath and takes the encoded
  // file's bytes as the new content. Raises NSInvalidArgumentException
  // without a backing file.
  void uuencodeWithDestinationPath(const std::string& destinationPath, const std::string& filename);
  // Writes dataValue (atomically: temporary file, fsync, rename; mode 0600
  // for a new file); false when there is nothing to write or it fails.
  bool writeToFile(const std::string& path, bool atomically);
};

}  // namespace mirabox
