/*
 * Keeps a record's criticality and classification as entries of one string map, which the log
 * center matches against its criteria; the constructor sets both, so the getters' at() finds them.
 */
#include "foundation/TQLog.h"

namespace tq {

TQLog::TQLog(std::string criticality, std::string classification, std::string message) : _message(std::move(message)) {
  _userInfo[kLogCriticalityKey] = std::move(criticality);
  _userInfo[kLogClassificationKey] = std::move(classification);
}

std::string TQLog::criticality() const { return _userInfo.at(kLogCriticalityKey); }
void TQLog::setCriticality(const std::string& c) { _userInfo[kLogCriticalityKey] = c; }
std::string TQLog::classification() const { return _userInfo.at(kLogClassificationKey); }
void TQLog::setClassification(const std::string& c) { _userInfo[kLogClassificationKey] = c; }

std::string TQLog::formMessage(const std::string& criticality, const char* file, int line, const std::string& text) {
  std::string base = lastPathComponent(file ? file : "?");
  // A criticality other than the two tested, an unknown one included, gets the error form.
  const char* form = criticality == kCriticalityWarning    ? "Warning"
                     : criticality == kCriticalityCritical ? "*** Critical"
                                                           : "*** Error";
  return stringWithFormat("%s: %s:%d: %s", form, base.c_str(), line, text.c_str());
}

}  // namespace tq
