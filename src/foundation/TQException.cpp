/*
 * Builds exceptions whose what() text is "name: reason" and throws them from printf-style
 * arguments.
 */
#include "foundation/TQException.h"

#include <cstdarg>

#include "foundation/TQString.h"

namespace tq {

// The base is initialised first, so it copies both strings before the members move them.
TQException::TQException(std::string name, std::string reason, std::map<std::string, std::string> userInfo)
    : std::runtime_error(name + ": " + reason), _name(std::move(name)), _reason(std::move(reason)),
      _userInfo(std::move(userInfo)) {}

void TQException::raise(const char* name, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string reason = stringWithFormatV(format, args);
  va_end(args);
  throw TQException(name, std::move(reason));
}

}  // namespace tq
