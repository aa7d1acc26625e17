#include "filters/MIMEParameters.h"

#include <algorithm>
#include <map>

#include "foundation/TQString.h"
#include "message/Charset.h"

namespace mirabox {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Skips an RFC 822 comment starting at s[i] == '(' (nested, with quoted
// pairs); answers the index after it.
size_t skipComment(std::string_view s, size_t i) {
  int depth = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\') {
      ++i;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth == 0) return i + 1;
    }
  }
  return s.size();
}

// The index of the next ";" at or after i that is outside quotes and
// comments, or npos.
size_t nextSemicolon(std::string_view s, size_t i) {
  while (i < s.size()) {
    char c = s[i];
    if (c == ';') return i;
    if (c == '"') {
      for (++i; i < s.size() && s[i] != '"'; ++i)
        if (s[i] == '\\') ++i;
      if (i < s.size()) ++i;
    } else if (c == '(') {
      i = skipComment(s, i);
    } else {
      ++i;
    }
  }
  return std::string_view::npos;
}

struct RawParameter {
  std::string name;  // lower case, any "*" markers included
  std::string value;
};

// Reads the parameters after the first ";" as (name, value) pairs: values
// unquoted, quoted pairs undone, folding removed.
std::optional<std::vector<RawParameter>> rawParameters(std::string_view s) {
  size_t i = nextSemicolon(s, 0);
  if (i == std::string_view::npos) return std::nullopt;
  std::vector<RawParameter> out;
  ++i;
  while (i < s.size()) {
    // Blanks, comments and empty parameters.
    while (i < s.size() && (isBlank(s[i]) || s[i] == ';' || s[i] == '(')) i = s[i] == '(' ? skipComment(s, i) : i + 1;
    if (i >= s.size()) break;
    size_t nameStart = i;
    while (i < s.size() && s[i] != '=' && s[i] != ';') ++i;
    std::string_view name = tq::trimmed(s.substr(nameStart, i - nameStart));
    while (!name.empty() && isBlank(name.back())) name.remove_suffix(1);
    if (i >= s.size() || s[i] == ';') continue;  // an attribute without a value
    ++i;                                         // "="
    while (i < s.size() && isBlank(s[i])) ++i;
    std::string value;
    if (i < s.size() && s[i] == '"') {
      for (++i; i < s.size() && s[i] != '"'; ++i) {
        char c = s[i];
        if (c == '\\' && i + 1 < s.size()) {
          value += s[++i];
        } else if (c == '\r' || c == '\n') {
          // Folding inside a quoted string: the line end goes, the blank stays.
        } else {
          value += c;
        }
      }
      if (i < s.size()) ++i;
    } else {
      size_t start = i;
      while (i < s.size() && s[i] != ';' && !isBlank(s[i])) ++i;
      value.assign(s.substr(start, i - start));
    }
    if (!name.empty()) out.push_back({tq::lowercase(name), std::move(value)});
    // Whatever follows the value up to the next ";" is not part of it.
    i = nextSemicolon(s, i);
    if (i == std::string_view::npos) break;
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecoded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    int hi, lo;
    if (s[i] == '%' && i + 2 < s.size() && (hi = hexValue(s[i + 1])) >= 0 && (lo = hexValue(s[i + 2])) >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

struct Section {
  bool extended = false;
  std::string value;
};

// Joins the sections of one RFC 2231 parameter and decodes it into UTF-8.
std::string assembled(std::map<int, Section>& sections) {
  std::string bytes, charset;
  bool first = true;
  for (auto& [number, section] : sections) {
    std::string_view v = section.value;
    if (section.extended && first) {
      // charset'language'text; without both quotes the value is all text.
      size_t q1 = v.find('\'');
      size_t q2 = q1 == std::string_view::npos ? q1 : v.find('\'', q1 + 1);
      if (q2 != std::string_view::npos) {
        charset = std::string(v.substr(0, q1));
        v = v.substr(q2 + 1);
      }
    }
    first = false;
    bytes += section.extended ? percentDecoded(v) : std::string(v);
  }
  if (!charset.empty()) return Charset::displayString(bytes, charset);
  return bytes;
}

// Splits "title*2*" into ("title", 2, extended) and "title*" into
// ("title", -1, extended); false for a plain name.
bool splitExtendedName(std::string_view name, std::string* base, int* section, bool* extended) {
  if (name.find('*') == std::string_view::npos) return false;
  *extended = !name.empty() && name.back() == '*';
  if (*extended) name.remove_suffix(1);
  *section = -1;
  size_t star = name.rfind('*');
  if (star != std::string_view::npos) {
    std::string_view digits = name.substr(star + 1);
    if (digits.empty() || digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string_view::npos)
      return false;
    *section = std::stoi(std::string(digits));
    name = name.substr(0, star);
  }
  if (name.empty() || name.find('*') != std::string_view::npos) return false;
  *base = std::string(name);
  return true;
}

}  // namespace

std::optional<MIMEParameters> MIMEParameters::parametersWithString(std::string_view value) {
  auto raw = rawParameters(value);
  if (!raw) return std::nullopt;
  MIMEParameters result;
  std::vector<std::string> order;
  std::map<std::string, std::string> plain;
  std::map<std::string, std::map<int, Section>> extended;
  for (auto& p : *raw) {
    std::string base;
    int section;
    bool isExtended;
    if (splitExtendedName(p.name, &base, &section, &isExtended)) {
      auto& sections = extended[base];
      if (sections.count(section)) continue;
      sections[section] = Section{isExtended, std::move(p.value)};
      if (std::find(order.begin(), order.end(), base) == order.end()) order.push_back(base);
    } else {
      if (plain.count(p.name)) continue;
      plain[p.name] = std::move(p.value);
      if (std::find(order.begin(), order.end(), p.name) == order.end()) order.push_back(p.name);
    }
  }
  for (const auto& name : order) {
    auto e = extended.find(name);
    if (e != extended.end()) {
      result._entries.emplace_back(name, assembled(e->second));
    } else {
      result._entries.emplace_back(name, plain[name]);
    }
  }
  return result;
}

std::optional<std::string> MIMEParameters::parameterWithString(std::string_view value, std::string_view name) {
  // Most values are short and plain: read them all, then pick.
  auto parameters = parametersWithString(value);
  if (!parameters) return std::nullopt;
  if (const std::string* v = parameters->find(name)) return *v;
  return std::nullopt;
}

const std::string* MIMEParameters::find(std::string_view name) const {
  for (const auto& [key, value] : _entries)
    if (tq::equalsIgnoringCase(key, name)) return &value;
  return nullptr;
}

}  // namespace mirabox
