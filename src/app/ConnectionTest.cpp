/*
 * Performs a real login and logout through the translator that fits the account, then turns the
 * outcome into a result. The order matters: the host is copied, the translator made, the login
 * tried, and the port's state read before the port is closed. A failed login still runs through
 * the certificate check and the choice of an explanation.
 */
#include "app/ConnectionTest.h"

#include <memory>

#include "foundation/ErrorHandler.h"
#include "foundation/TQException.h"
#include "foundation/TQString.h"
#include "retrieval/ProtocolTranslator.h"

namespace mirabox {

namespace {
// Skips a text already contained in the output, so "timed out" after "read timed out" adds
// nothing.
std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) {
    if (t.empty() || out.find(t) != std::string::npos) continue;
    if (!out.empty()) out += "\n";
    out += t;
  }
  return out;
}
}  // namespace

ConnectionTest::Result ConnectionTest::testHost(const HostObject& host, const std::optional<std::string>& password) {
  Result result;
  auto copy = std::make_shared<HostObject>(host);
  if (password) copy->setPassword(*password);
  std::shared_ptr<ProtocolTranslator> translator;
  try {
    translator = ProtocolTranslator::translatorForHost(copy);
  } catch (const tq::TQException& e) {
    result.text = e.reason();
    return result;
  }
  tq::ErrorHandler::Collector collected;
  bool loggedIn = false;
  try {
    loggedIn = translator->login(copy);
  } catch (const tq::TQException& e) {
    // No return here: the port may still hold details of a refused certificate, and it has to be
    // closed below.
    result.text = copy->accountName() + ": " + e.reason();
  }
  auto& port = translator->portHandler();
  if (loggedIn) {
    result.encrypted = port.isEncrypted();
    result.tlsVersion = port.tlsProtocolVersion();
    bool loggedOut = translator->logOut();
    port.closePort();
    // The login alone decides success; an unanswered logout only adds a remark to the text.
    result.succeeded = true;
    std::string how = result.encrypted ? " over " + result.tlsVersion : std::string(" without encryption");
    result.text = tq::stringWithFormat("Logged in to %s as %s on port %d%s, and logged out%s.", copy->host().c_str(),
                                       copy->username().c_str(), copy->port(), how.c_str(),
                                       loggedOut ? "" : " (the server did not answer the logout)");
    return result;
  }
  if (port.failure() == tq::TQPortHandler::Failure::Certificate && !port.rejectedCertificateFingerprint().empty()) {
    result.certificateRejected = true;
    result.fingerprint = port.rejectedCertificateFingerprint();
    result.subject = port.rejectedCertificateSubject();
    result.issuer = port.rejectedCertificateIssuer();
  }
  // The first explanation found wins: the exception's reason, then the collected reports, then the
  // translator's own error, then a fixed sentence, so a failed login never ends without a text.
  if (result.text.empty()) result.text = joined(collected.texts());
  if (result.text.empty()) result.text = translator->error();
  if (result.text.empty()) result.text = copy->accountName() + ": the login failed.";
  port.closePort();
  return result;
}

}  // namespace mirabox
