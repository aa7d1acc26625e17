// The system's exception: a name, a formatted reason and a user-info
// dictionary. Programming errors and unrecoverable file errors are raised as
// TQException; operational failures are returned as values instead.
#pragma once

#include <map>
#include <stdexcept>
#include <string>

namespace tq {

// The documented exception names.
inline constexpr const char* kInternalInconsistencyException = "NSInternalInconsistencyException";
inline constexpr const char* kInvalidArgumentException = "NSInvalidArgumentException";
inline constexpr const char* kRangeException = "NSRangeException";
inline constexpr const char* kFileException = "TQFileException";

class TQException : public std::runtime_error {
 public:
  TQException(std::string name, std::string reason, std::map<std::string, std::string> userInfo = {});

  const std::string& name() const { return _name; }
  const std::string& reason() const { return _reason; }
  const std::map<std::string, std::string>& userInfo() const { return _userInfo; }

  // Raises with a printf-style reason; the format must be a literal.
  [[noreturn]] static void raise(const char* name, const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  std::string _name;
  std::string _reason;
  std::map<std::string, std::string> _userInfo;
};

}  // namespace tq
