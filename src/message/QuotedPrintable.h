// Quoted-printable (RFC 2045) between bytes and mail text. Results are new
// values owned by the caller; both directions make one pass into one
// output buffer.
#pragma once

#include <string>
#include <string_view>

namespace mirabox {

// Lines of at most 76 characters, a soft break's "=" included. Line feeds
// stay line feeds; printable bytes other than "=" stay themselves; every
// other byte (tab and carriage return included) becomes "=" and two
// upper-case hexadecimal digits, and so does a blank that ends a line. A
// line that would start with "From " starts with "=46rom " instead, and the
// escape counts towards the line's length. Soft breaks go after a blank or
// ">", else after a "-" or before an escape, else where the line is full;
// an escape is never split. Empty input gives the empty string.
std::string quotedPrintableStringWithData(std::string_view bytes);
// The same, for text already held as bytes.
std::string quotedPrintableStringWithString(std::string_view text);

// "=XX" escapes (either case) become their bytes; "=" before a line end is a
// soft break, also when blanks added by a transport stand between them; a
// carriage return inside an escape is skipped. An escape with any other
// character is dropped (with one warning per text naming the first such
// character); so is one left open at the end.
std::string decodeQuotedPrintableWithString(std::string_view text);

}  // namespace mirabox
