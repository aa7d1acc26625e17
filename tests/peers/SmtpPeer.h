// The private SMTP sink of the tests (smtp_sink.py beside this file) on
// loopback ports chosen at run time: STARTTLS on the plain port, implicit
// TLS on the other, AUTH PLAIN and LOGIN for one user, and the refusals and
// stalls a test asks for. Each received message is a file in its directory.
// The destructor stops it by its pid.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "support/MissingPeer.h"

namespace mirabox::test {

struct SmtpReceived {
  std::string message;  // the bytes of the DATA, as received
  std::string mailFrom;
  std::vector<std::string> rcptTos;
  std::string helo;
  std::string login;  // empty without AUTH
  bool tls = false;
};

class SmtpPeer {
 public:
  struct Options {
    std::string user = "carol";
    std::string password = "secret pass";
    std::vector<std::string> refuseRecipients;  // "address=code"
    std::string refuseData;                     // "451", "554"
    double stallData = 0;
    bool refuseEhlo = false;
  };

  static std::unique_ptr<SmtpPeer> start(const Options& options, std::string* whyNot);
  ~SmtpPeer();

  int plainPort() const { return _plain; }
  int implicitTLSPort() const { return _implicit; }
  const std::string& certificateFile() const { return _certificate; }
  // Where the received messages are written (N.eml, N.json).
  std::string mailDirectory() const { return _directory + "/mail"; }
  // Every message received so far, in order.
  std::vector<SmtpReceived> received() const;

 private:
  SmtpPeer() = default;
  std::string _directory, _certificate;
  int _plain = 0, _implicit = 0;
  pid_t _pid = -1;
};

}  // namespace mirabox::test

#define MIRABOX_SMTP_OR_SKIP(var, options)                            \
  std::string var##WhyNot;                                            \
  auto var = ::mirabox::test::SmtpPeer::start(options, &var##WhyNot); \
  if (!var) MIRABOX_PEER_MISSING("The SMTP sink cannot run here: " + var##WhyNot)
