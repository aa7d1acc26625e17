// "Test connection" for one account, as the host inspector, the setup
// wizard and "mirabox-cli hosts test" run it: connect to the server the way
// a fetch would (the host's port, security, CA file and pinned
// certificate), upgrade to TLS where the host asks for it, log in and log
// out, and say what happened. Nothing is fetched and nothing is changed at
// the server or in the host list. When the server's certificate is refused,
// the result carries its subject, issuer and SHA-256 fingerprint, so that
// the user can decide to pin it.
//
// The test blocks its caller until the server answers or the connection's
// deadline passes: windows run it on a worker. What the translator reports
// through the alert service while it runs is collected into the result,
// not shown.
#pragma once

#include <optional>
#include <string>

#include "retrieval/HostObject.h"

namespace mirabox {

class ConnectionTest {
 public:
  struct Result {
    bool succeeded = false;
    // One paragraph for the user: "Logged in to ... over TLSv1.3 and
    // logged out." or why it failed.
    std::string text;
    bool encrypted = false;
    std::string tlsVersion;  // "TLSv1.3"; empty without TLS
    // The server's certificate was not trusted (or did not match the pin):
    // what it says of itself, to decide whether to pin it.
    bool certificateRejected = false;
    std::string subject, issuer, fingerprint;
  };

  // Tests a copy of the host (the caller's host is not touched). A given
  // password is used instead of the host's own (the credential store's, the
  // password command's, or an answer typed at a terminal).
  static Result testHost(const HostObject& host, const std::optional<std::string>& password = std::nullopt);
};

}  // namespace mirabox
