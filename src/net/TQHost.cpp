/*
 * Substitutes "localhost" for an empty system name; keeping that rule in a static function lets it
 * run on any given string.
 */
#include "net/TQHost.h"

#include "foundation/ProcessInfo.h"

namespace tq {

TQHost TQHost::currentHost() { return TQHost(); }

std::string TQHost::nameForSystemName(const std::string& systemName) {
  return systemName.empty() ? std::string("localhost") : systemName;
}

std::string TQHost::name() const { return nameForSystemName(ProcessInfo::hostName()); }

}  // namespace tq
