// Feeds arbitrary bytes to the host list reader: it either gives hosts or
// raises a TQException, and whatever it gives writes out and reads back to
// the same hosts. The bytes are tried as a whole file, and (so that the
// fuzzer reaches the value decoding without a corpus) as the values of one
// host in an archive whose class version is picked by the first byte.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/TQException.h"
#include "foundation/TQLogCenter.h"
#include "retrieval/HostLoader.h"

namespace {

void check(const std::string& text) {
  mirabox::HostList hosts;
  try {
    hosts = mirabox::HostLoader::hostsFromArchive(text);
  } catch (const tq::TQException&) {
    return;
  }
  for (auto& h : hosts) h->forgetPassword();
  auto again = mirabox::HostLoader::hostsFromArchive(mirabox::HostLoader::archivedHosts(hosts));
  if (again.size() != hosts.size()) abort();
  for (size_t i = 0; i < hosts.size(); ++i) {
    if (again[i]->host() != hosts[i]->host() || again[i]->username() != hosts[i]->username() ||
        again[i]->protocol() != hosts[i]->protocol() || !(again[i]->userInfo() == hosts[i]->userInfo()) ||
        again[i]->enabled() != hosts[i]->enabled() || again[i]->usesAPOP() != hosts[i]->usesAPOP() ||
        again[i]->retrieveAll() != hosts[i]->retrieveAll() || again[i]->reserved() != hosts[i]->reserved())
      abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    tq::TQLogCenter::defaultCenter()->setLoggingEnabled(false);  // old versions log a warning each
    return true;
  }();
  (void)quiet;
  std::string raw(reinterpret_cast<const char*>(data), size);
  check(raw);
  if (size > 0)
    check("{ TQArchiveFormat = MiraboxArchive; TQArchiveFormatVersion = 1; TQClassVersions = { HostObject = " +
          std::to_string(data[0] % 6) + "; }; TQRootObject = ( { TQClass = HostObject; TQValues = ( " + raw.substr(1) +
          " ); } ); }");
  return 0;
}
