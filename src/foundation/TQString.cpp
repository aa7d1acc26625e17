/*
 * Formats, compares, splits and converts strings, and takes file paths apart or joins them purely
 * as text, without looking at the disk. Letter case and white space are judged byte by byte with
 * the C library functions, and the path functions build on the string functions above them.
 */
#include "foundation/TQString.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace tq {

std::string stringWithFormatV(const char* format, va_list args) {
  va_list copy;
  // The arguments may be needed for a second pass, and a va_list cannot be reused once vsnprintf
  // has consumed it.
  va_copy(copy, args);
  char small[256];
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  // n leaves out the terminator: 255 characters still fit in the buffer, while 256 take the second
  // pass with 257 bytes.
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string stringWithFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = stringWithFormatV(format, args);
  va_end(args);
  return s;
}

bool hasPrefix(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool hasSuffix(std::string_view s, std::string_view suffix) {
  // The size test comes first because the subtraction would wrap around for a shorter string.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The casts to unsigned char here and below are needed because tolower() and its kin are undefined
// for negative values.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string uppercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The result is a view into the given text and must not outlive it.
std::string_view trimmed(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Keeps empty parts: "a,,b" gives "a", "", "b", and an empty text gives one empty part.
std::vector<std::string> split(std::string_view s, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(separator, start);
    if (pos == std::string_view::npos) {
      parts.emplace_back(s.substr(start));
      return parts;
    }
    parts.emplace_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  // An empty search text would match at every position and never end.
  if (from.empty()) return;
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Steps over the inserted text, so replacing "a" by "aa" in "aba" ends with "aabaa".
    pos += to.size();
  }
}

// Reads leading digits and ignores the rest: " 42px" gives 42, "px" gives 0, and values out of
// range stop at the type's limit. The copy supplies the terminator strtoll needs.
long long integerPrefix(std::string_view s) {
  std::string copy(trimmed(s));
  return std::strtoll(copy.c_str(), nullptr, 10);
}

double floatPrefix(std::string_view s) {
  std::string copy(trimmed(s));
  return std::strtod(copy.c_str(), nullptr);
}

// "/a//./b/" becomes "/a/b" and "./" becomes "."; ".." parts are kept as they are.
std::string standardizePath(std::string_view path) {
  if (path.empty()) return std::string();
  bool absolute = path.front() == '/';
  std::vector<std::string> kept;
  for (auto& part : split(path, '/')) {
    if (part.empty() || part == ".") continue;
    kept.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  out += join(kept, "/");
  if (out.empty()) out = ".";
  return out;
}

// Puts exactly one slash at the joint when dir ends in at most one: "/a/" and "/b" give "/a/b".
// With an empty dir the component is returned unchanged.
std::string appendPathComponent(std::string_view dir, std::string_view component) {
  if (dir.empty()) return std::string(component);
  std::string out(dir);
  if (out.back() != '/') out += '/';
  while (!component.empty() && component.front() == '/') component.remove_prefix(1);
  out += component;
  return out;
}

// "/a/b/" gives "b", and "/" gives "/".
std::string lastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t pos = path.rfind('/');
  if (pos == std::string_view::npos || path.size() == 1) return std::string(path);
  return std::string(path.substr(pos + 1));
}

// "/a/b/" gives "/a", "/a" gives "/", and "a" gives an empty string.
std::string deletingLastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t pos = path.rfind('/');
  if (pos == std::string_view::npos) return std::string();
  if (pos == 0) return "/";
  return std::string(path.substr(0, pos));
}

std::string pathExtension(std::string_view path) {
  std::string last = lastPathComponent(path);
  size_t dot = last.rfind('.');
  // A leading dot marks a hidden name, not an extension: ".profile" has none, while "a.tar.gz" has
  // "gz".
  if (dot == std::string::npos || dot == 0) return std::string();
  return last.substr(dot + 1);
}

std::string deletingPathExtension(std::string_view path) {
  std::string ext = pathExtension(path);
  if (ext.empty()) return std::string(path);
  return std::string(path.substr(0, path.size() - ext.size() - 1));
}

std::string abbreviatingWithTilde(std::string_view path, std::string_view home) {
  if (home.empty() || home == "/") return std::string(path);
  if (path == home) return "~";
  // The slash test keeps neighbours apart: with home "/home/u", "/home/u/x" becomes "~/x" but
  // "/home/user" stays.
  if (path.size() > home.size() && hasPrefix(path, home) && path[home.size()] == '/')
    return "~" + std::string(path.substr(home.size()));
  return std::string(path);
}

// Expands the given home only; a form such as "~name/x" is returned unchanged.
std::string expandingTilde(std::string_view path, std::string_view home) {
  if (path == "~") return std::string(home);
  if (hasPrefix(path, "~/")) return appendPathComponent(home, path.substr(2));
  return std::string(path);
}

}  // namespace tq
