// uuencode and uudecode between files and mail text. The coder is stateless;
// defaultCoder() is the one shared instance. Failures raise TQException
// (NSInvalidArgumentException for a source that is not a file,
// NSInternalInconsistencyException otherwise); files are closed in every case.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace mirabox {

class TQUUCoder {
 public:
  // Hands out one line per call (without its line feed); false at the end.
  using LineEnumerator = std::function<bool(std::string_view& line)>;

  static TQUUCoder& defaultCoder();

  // Writes "begin MODE NAME", the data lines, "`" and "end" to destination.
  // An empty filename takes the source's last path component.
  void uuencodeWithPathFilenameDestinationPath(const std::string& source, const std::string& filename,
                                               const std::string& destination);
  // Decodes the first part found in the lines into a new file inside the
  // existing directory destinationPath and answers the file's name (the
  // "begin" line's name reduced to its last path component). The file is
  // created, never overwritten: an existing name is an error.
  std::string uudecodeWithEnumeratorDestinationPath(const LineEnumerator& lines, const std::string& destinationPath);

  // The pieces, for callers that keep the data in memory.
  struct Begin {
    unsigned mode = 0644;
    std::string name;
  };
  // A line "begin MODE NAME" (octal mode); nothing for any other line.
  static std::optional<Begin> parseBeginLine(std::string_view line);
  // The data lines for bytes: 45 bytes per line, without "begin" and "end".
  static std::string encodedLines(std::string_view bytes);
  // A whole part: begin line, data lines, "`" and "end".
  static std::string encodedText(std::string_view bytes, unsigned mode, std::string_view name);
  // Decodes the data lines that follow a begin line, appending to out; false
  // when the lines run out before the zero-length line. *sawEnd tells whether
  // an "end" line followed it.
  static bool decodeLines(const LineEnumerator& lines, std::string& out, bool* sawEnd);
  // Line enumerator over a text (lines split at line feeds).
  static LineEnumerator linesOfText(std::string_view text);
};

// Decodes the text's first part with the shared coder into destinationPath;
// answers the decoded file's name.
std::string uudecodeStringWithDestinationPath(std::string_view text, const std::string& destinationPath);

}  // namespace mirabox
