// The system's MIME database, for attached files whose extension the
// "MIMEEncodings" table does not know: the glob list of the shared MIME
// database (/usr/share/mime/globs2, simple "*.ext" patterns only), then
// /etc/mime.types. Both are read once, on first use, and kept; a missing
// file is no error. Thread-safe.
#pragma once

#include <optional>
#include <string>

namespace mirabox {

class SystemMIMETypes {
 public:
  // The type for a lower-case extension (without the dot), or nothing.
  static std::optional<std::string> typeForExtension(const std::string& extension);
  // The same from given files (tests).
  static std::optional<std::string> typeForExtensionInFiles(const std::string& extension, const std::string& globs2,
                                                            const std::string& mimeTypes);
};

}  // namespace mirabox
