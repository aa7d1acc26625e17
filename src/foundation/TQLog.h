// One log record: a criticality ("Error", "Warning", "Critical"), a
// classification (the reporting class's name, or "TQFoundation") and the
// finished message. The TQ_LOG_* macros build the system's three message
// forms with the source file's base name and line and hand the record to the
// shared log center in the reporting thread.
#pragma once

#include <map>
#include <string>

#include "foundation/TQString.h"

namespace tq {

inline constexpr const char* kLogCriticalityKey = "TQLogCriticality";
inline constexpr const char* kLogClassificationKey = "TQLogClassification";
inline constexpr const char* kCriticalityError = "Error";
inline constexpr const char* kCriticalityWarning = "Warning";
inline constexpr const char* kCriticalityCritical = "Critical";
inline constexpr const char* kTQFoundationClassification = "TQFoundation";

class TQLog {
 public:
  TQLog(std::string criticality, std::string classification, std::string message);

  std::string criticality() const;
  void setCriticality(const std::string& c);
  std::string classification() const;
  void setClassification(const std::string& c);
  const std::string& message() const { return _message; }
  void setMessage(std::string m) { _message = std::move(m); }
  const std::map<std::string, std::string>& userInfo() const { return _userInfo; }

  // "*** Error: file:line: text", "Warning: file:line: text",
  // "*** Critical: file:line: text" for the three criticalities.
  static std::string formMessage(const std::string& criticality, const char* file, int line, const std::string& text);
  // Builds the record and distributes it through the default center
  // (defined in TQLogCenter.cpp).
  static void report(const char* criticality, const std::string& classification, const char* file, int line,
                     const std::string& text);

 private:
  std::string _message;
  std::map<std::string, std::string> _userInfo;
};

}  // namespace tq

#define TQ_LOG_ERROR(classification, ...) \
  ::tq::TQLog::report(::tq::kCriticalityError, classification, __FILE__, __LINE__, ::tq::stringWithFormat(__VA_ARGS__))
#define TQ_LOG_WARNING(classification, ...) \
  ::tq::TQLog::report(::tq::kCriticalityWarning, classification, __FILE__, __LINE__, ::tq::stringWithFormat(__VA_ARGS__))
#define TQ_LOG_CRITICAL(classification, ...) \
  ::tq::TQLog::report(::tq::kCriticalityCritical, classification, __FILE__, __LINE__, ::tq::stringWithFormat(__VA_ARGS__))
