// The process-wide log center: delivers each record to every destination
// whose criteria dictionary is a subset of the record's user info, unless
// logging is off or a disabled entry matches. Configured from the "Logging"
// directives, whose keys user defaults may override. Destinations are
// looked up by class name in a registry; "TQLogDestinationDefault" (the
// console) is always present.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/PlistValue.h"
#include "foundation/TQLog.h"

namespace tq {

class TQLogDestination {
 public:
  virtual ~TQLogDestination() = default;
  virtual std::string className() const = 0;
  virtual void handleLog(const TQLog& record) = 0;

  // Destinations by class name.
  static void registerDestination(const std::shared_ptr<TQLogDestination>& destination);
  static std::shared_ptr<TQLogDestination> destinationNamed(const std::string& className);
  // The console destination, TQLogDestinationDefault.
  static std::shared_ptr<TQLogDestination> defaultDestination();
};

// isSubsetOfDictionary: — b present and every key of a with an equal value in b.
bool isSubsetOfDictionary(const PlistValue::Dictionary& a, const PlistValue::Dictionary* b);
bool containsKeys(const PlistValue::Dictionary& d, const std::vector<std::string>& keys);

class TQLogCenter {
 public:
  TQLogCenter();  // init: enabled, no destinations

  static std::shared_ptr<TQLogCenter> defaultCenter();
  static void setDefaultCenter(std::shared_ptr<TQLogCenter> center);

  // Nothing when the file cannot be read as a dictionary; raises
  // NSInternalInconsistencyException on an inconsistent configuration.
  static std::shared_ptr<TQLogCenter> initWithContentsOfFile(const std::string& path);

  void addDestination(const std::shared_ptr<TQLogDestination>& d);
  void addDestinationForKeys(const std::shared_ptr<TQLogDestination>& d, const PlistValue::Dictionary& criteria);
  void removeDestination(const std::shared_ptr<TQLogDestination>& d);
  void removeDestinationForKeys(const std::shared_ptr<TQLogDestination>& d, const PlistValue::Dictionary& criteria);
  bool hasDestination(const std::shared_ptr<TQLogDestination>& d) const;

  void setLoggingEnabled(bool enabled);
  bool isLoggingEnabled() const;
  void setLoggingEnabledForKeys(bool enabled, const PlistValue::Dictionary& keys);
  bool isLoggingEnabledForKeys(const PlistValue::Dictionary& userInfo) const;

  void distributeLog(const TQLog& record);
  std::string description() const;

 private:
  mutable std::mutex _mutex;
  std::vector<PlistValue::Dictionary> _disabled;
  std::vector<std::shared_ptr<TQLogDestination>> _destinations;
  std::vector<PlistValue::Dictionary> _criteria;
  bool _enabled = true;
};

}  // namespace tq
