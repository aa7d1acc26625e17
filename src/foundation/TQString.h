// String helpers shared by every layer: printf-style formatting with a
// compiler-checked literal format, case-insensitive comparison, trimming and
// path standardisation. Everything returns values; nothing is retained.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

namespace tq {

// Formats like printf. The format must be a literal (checked by -Wformat):
// text from outside (a server reply, a message) is passed as an argument,
// never as the format.
std::string stringWithFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string stringWithFormatV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

bool hasPrefix(std::string_view s, std::string_view prefix);
bool hasSuffix(std::string_view s, std::string_view suffix);
bool equalsIgnoringCase(std::string_view a, std::string_view b);
std::string lowercase(std::string_view s);
std::string uppercase(std::string_view s);
std::string_view trimmed(std::string_view s);
std::vector<std::string> split(std::string_view s, char separator);
std::string join(const std::vector<std::string>& parts, std::string_view separator);
void replaceAll(std::string& s, std::string_view from, std::string_view to);

// Leading integer / float prefix of a string, as the defaults' typed getters
// read them ("12abc" is 12, "" is 0).
long long integerPrefix(std::string_view s);
double floatPrefix(std::string_view s);

// Path helpers. standardizePath removes redundant "/" and "." components and
// a trailing "/"; it does not resolve "..", and leaves "~" alone.
std::string standardizePath(std::string_view path);
std::string appendPathComponent(std::string_view dir, std::string_view component);
std::string lastPathComponent(std::string_view path);
std::string deletingLastPathComponent(std::string_view path);
std::string pathExtension(std::string_view path);
std::string deletingPathExtension(std::string_view path);
// Replaces a leading home directory by "~" (the short form shown to users).
std::string abbreviatingWithTilde(std::string_view path, std::string_view home);
// Expands a leading "~" or "~/" to the home directory.
std::string expandingTilde(std::string_view path, std::string_view home);

}  // namespace tq
