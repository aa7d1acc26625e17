/*
 * Keeps one process-wide table of MIME directives, loaded from the main bundle while a stale flag
 * is set and registered as user defaults; a reset only raises the flag.
 */
#include "filters/MIMEDirectives.h"

#include <mutex>

#include "foundation/Bundle.h"
#include "foundation/TQUserDefaults.h"

namespace mirabox {

namespace {

std::atomic<bool>& stale() {
  static std::atomic<bool> flag{true};
  return flag;
}

}  // namespace

tq::PlistValue::Dictionary& MIMEDirectives::dynamicMIMEDirectives() {
  static std::mutex lock;
  static tq::PlistValue::Dictionary directives;
  if (stale().load()) {
    std::lock_guard<std::mutex> guard(lock);
    if (stale().load()) {
      directives.clear();
      auto read = tq::Bundle::mainBundle()->directives("MIME");
      if (read && read->isDictionary()) directives = read->dictionary();
      if (!directives.empty()) tq::TQUserDefaults::standardUserDefaults().registerDefaults(directives);
      // Cleared last, so the unlocked test above cannot skip a half-filled table, and cleared even
      // after a failed read, which is not repeated until reset().
      stale() = false;
    }
  }
  return directives;
}

void MIMEDirectives::reset() { stale() = true; }

void MIMEDirectives::setDynamicMIMEDirectives(tq::PlistValue::Dictionary directives) {
  // Loading first clears the flag; otherwise the next access would overwrite the new table with
  // the bundle's.
  auto& current = dynamicMIMEDirectives();
  current = std::move(directives);
  tq::TQUserDefaults::standardUserDefaults().registerDefaults(current);
}

}  // namespace mirabox
