// Base64 (RFC 2045) on byte buffers. Both directions make one pass over the
// input into one output buffer sized from the input length; the results are
// new values owned by the caller.
#pragma once

#include <string>
#include <string_view>

namespace mirabox {

// Lines of 76 characters (57 input bytes) each ended by a line feed; a final
// padded group is followed by a line feed too, so the text ends with one
// when the input length is a multiple of 57 or needs padding. Empty input
// gives empty output.
std::string encodedBase64Value(std::string_view bytes);

// Every character outside the alphabet (line ends, blanks, stray bytes) is
// skipped. An "=" ends the data; the bytes completed so far are kept, as
// they are when the text ends in the middle of a group (two characters give
// one byte, three give two). Never fails.
std::string decodedBase64Value(std::string_view text);

// The decoder's core for callers that bring their own buffer: decodes text
// into out (room for text.size() / 4 * 3 + 3 bytes) and returns the number
// of bytes written.
size_t decodeBase64Into(std::string_view text, char* out);
// The same for one piece of a longer text: a group the piece leaves open is
// not decoded; *consumed receives how much of the piece was used (the rest
// goes in front of the next piece) and *ended whether a pad ended the data.
size_t decodeBase64GroupsInto(std::string_view text, char* out, size_t* consumed, bool* ended);
// The encoder's core: out needs encodedBase64Length(n) bytes.
size_t encodedBase64Length(size_t n);
size_t encodeBase64Into(std::string_view bytes, char* out);

}  // namespace mirabox
