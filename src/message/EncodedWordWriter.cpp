/*
 * Turns 8-bit UTF-8 text in header values into Base64 encoded words and leaves values without such
 * text as they are. encodeHeader walks the unfolded fields, picks the address or the unstructured
 * path by field name and writes the result back into the header. Both paths find the part to
 * encode and hand it to encodedWords, which cuts it at character boundaries. No state is kept
 * between calls.
 */
#include "message/EncodedWordWriter.h"

#include <vector>

#include "foundation/TQString.h"
#include "message/Base64.h"

namespace mirabox {

namespace {

bool hasEightBit(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return true;
  return false;
}

// A byte that cannot start a character, such as a lone continuation byte, counts as one, so a scan
// still moves forward.
size_t utf8SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xe0) == 0xc0) return 2;
  if ((lead & 0xf0) == 0xe0) return 3;
  if ((lead & 0xf8) == 0xf0) return 4;
  return 1;
}

// The encoder ends a padded group with a line feed even in short text, and an encoded word must
// not contain a line break.
std::string base64OneLine(std::string_view bytes) {
  std::string b = encodedBase64Value(bytes);
  std::string out;
  for (char c : b)
    if (c != '\n') out += c;
  return out;
}

bool isAddressField(std::string_view key) {
  static const char* keys[] = {"from", "to", "cc", "bcc", "reply-to", "sender", "resent-from", "resent-to",
                               "resent-cc", "return-receipt-to", "disposition-notification-to"};
  std::string k = tq::lowercase(key);
  for (const char* x : keys)
    if (k == x) return true;
  return false;
}

}  // namespace

std::string EncodedWordWriter::encodedWords(std::string_view utf8) {
  // "=?UTF-8?B?" + payload + "?=" within 75 characters: 63 characters of
  // Base64, that is 45 bytes of text, never splitting a character.
  const size_t prefix = 12;  // "=?UTF-8?B?" and "?="
  // (75 - 12) / 4 gives 15 whole groups, so 45 bytes; they take 60 characters, and the whole word
  // 72.
  const size_t maxBytes = (kMaximumWordLength - prefix) / 4 * 3;
  std::vector<std::string> words;
  size_t i = 0;
  while (i < utf8.size()) {
    size_t end = i;
    while (end < utf8.size()) {
      size_t n = utf8SequenceLength(static_cast<unsigned char>(utf8[end]));
      if (end + n - i > maxBytes) break;
      // A character cut off at the end of the text can carry end past utf8.size(); substr then
      // takes what is there and both loops stop.
      end += n;
    }
    if (end == i) end = i + 1;  // a stray byte longer than the room: send it alone
    words.push_back("=?UTF-8?B?" + base64OneLine(utf8.substr(i, end - i)) + "?=");
    i = end;
  }
  return tq::join(words, " ");
}

std::string EncodedWordWriter::encodedUnstructuredValue(std::string_view utf8) {
  if (!hasEightBit(utf8)) return std::string(utf8);
  // Encode from the first word with 8-bit text to the end of the last one,
  // so the blanks between encoded words are kept inside them.
  size_t first = std::string_view::npos, last = 0;
  for (size_t i = 0; i < utf8.size(); ++i)
    if (static_cast<unsigned char>(utf8[i]) >= 0x80) {
      if (first == std::string_view::npos) first = i;
      last = i;
    }
  // "Re: Grüße an alle" keeps "Re: " and " an alle" and encodes only "Grüße".
  size_t start = utf8.rfind(' ', first);
  start = start == std::string_view::npos ? 0 : start + 1;
  size_t end = utf8.find(' ', last);
  if (end == std::string_view::npos) end = utf8.size();
  return std::string(utf8.substr(0, start)) + encodedWords(utf8.substr(start, end - start)) +
         std::string(utf8.substr(end));
}

std::string EncodedWordWriter::encodedAddressListValue(std::string_view utf8) {
  if (!hasEightBit(utf8)) return std::string(utf8);
  // Cut at commas outside quotes, comments and angle brackets; in each
  // address the display name is what stands before "<".
  std::vector<std::string> pieces;
  std::string current;
  bool quoted = false;
  int comment = 0, angle = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    char c = utf8[i];
    // A backslash pair inside quotes is copied whole, so an escaped quote does not end the quoted
    // string.
    if (quoted && c == '\\' && i + 1 < utf8.size()) {
      current += c;
      current += utf8[++i];
      continue;
    }
    if (c == '"' && comment == 0) quoted = !quoted;
    if (!quoted) {
      if (c == '(') ++comment;
      if (c == ')' && comment > 0) --comment;
      if (c == '<' && comment == 0) ++angle;
      if (c == '>' && comment == 0 && angle > 0) --angle;
      if (c == ',' && comment == 0 && angle == 0) {
        pieces.push_back(current);
        current.clear();
        continue;
      }
    }
    current += c;
  }
  pieces.push_back(current);
  for (auto& p : pieces) {
    size_t lt = p.find('<');
    if (lt == std::string::npos || !hasEightBit(std::string_view(p).substr(0, lt))) continue;
    std::string phrase(tq::trimmed(std::string_view(p).substr(0, lt)));
    if (phrase.size() >= 2 && phrase.front() == '"' && phrase.back() == '"') {
      std::string inner;
      for (size_t i = 1; i + 1 < phrase.size(); ++i) {
        // The backslash is syntax and is dropped before encoding; the bound keeps one just before
        // the closing quote from pulling that quote in.
        if (phrase[i] == '\\' && i + 2 < phrase.size()) ++i;
        inner += phrase[i];
      }
      phrase = inner;
    }
    // The pieces are joined by a bare comma, so the blanks that followed a comma in the input are
    // kept here.
    std::string lead(p.substr(0, p.find_first_not_of(' ')));
    p = lead + encodedWords(phrase) + " " + p.substr(lt);
  }
  return tq::join(pieces, ",");
}

void EncodedWordWriter::encodeHeader(Header& header) {
  auto fields = header.unfoldedFields();
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string& field = fields[i];
    if (!hasEightBit(field)) continue;
    size_t colon = field.find(':');
    // The "From " envelope line has colons in its time of day and would otherwise be taken for a
    // field.
    if (colon == std::string::npos || tq::hasPrefix(field, "From ")) continue;
    std::string key = field.substr(0, colon);
    std::string value(tq::trimmed(std::string_view(field).substr(colon + 1)));
    std::string encoded = isAddressField(key) ? encodedAddressListValue(value) : encodedUnstructuredValue(value);
    header.replaceKeyWithString(key, key + ": " + encoded + "\n");
  }
}

}  // namespace mirabox
