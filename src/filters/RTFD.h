// RTFD documents: a directory holding the text as "TXT.rtf" and one file
// (or folder) per attachment, named in the text by its placeholder. Builds
// the directory wrapper of a text, reads a text back from one (accepting
// "index.rtf", the name NeXTmail documents use, when there is no
// "TXT.rtf"), writes and reads such directories on disk, and gives the
// "RTFD data" of a text: the document as one byte string (the serialised
// directory wrapper). Results are values and shared file wrappers.
//
// Attachment names come from each file wrapper's preferred name (else its
// name), made safe and unique ignoring case; the text file's own name is
// never given to an attachment. A name in the text can only find an entry
// of the directory itself: "../x" or "/etc/passwd" finds nothing.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "filters/AttributedString.h"
#include "filters/FileWrapper.h"
#include "filters/RTFReader.h"

namespace mirabox {

class RTFD {
 public:
  static constexpr const char* kTextFileName = "TXT.rtf";
  static constexpr const char* kNeXTmailTextFileName = "index.rtf";

  static std::shared_ptr<FileWrapper> fileWrapperFromRange(const AttributedString& text, TextRange range);
  static std::shared_ptr<FileWrapper> fileWrapper(const AttributedString& text) {
    return fileWrapperFromRange(text, text.fullRange());
  }

  // Reads a directory wrapper as an RTFD document, or a regular file
  // wrapper as RTF. False (with an error text) when there is no RTF text to
  // read; a text with faults still reads, its fault in `fault` when given
  // and logged as a warning.
  static bool readFileWrapper(const FileWrapper& wrapper, AttributedString& text, std::string* error = nullptr,
                              std::optional<RTFError>* fault = nullptr);

  static bool writeToPath(const AttributedString& text, TextRange range, const std::string& path, bool replaceExisting,
                          std::string* error = nullptr);
  static bool readFromPath(const std::string& path, AttributedString& text, std::string* error = nullptr);

  // RTFD data of a range, and a text read back from such data.
  static bool dataFromRange(const AttributedString& text, TextRange range, std::string& data,
                            std::string* error = nullptr);
  static bool attributedStringWithData(std::string_view data, AttributedString& text, std::string* error = nullptr);
};

}  // namespace mirabox
