// A private Dovecot (POP3 and IMAP4) for the tests, on loopback ports chosen
// at run time: its own base_dir, state_dir, instance_name and log_path in a
// fresh directory, a passwd-file passdb with {PLAIN} passwords (so APOP
// works), mail users of a non-zero uid, no delay after a failed login, and a
// certificate made at run time for the names given (localhost and 127.0.0.1
// by default), served on an implicit-TLS listener and by STARTTLS/STLS on
// the plain one. start() returns once every greeting has been read; the
// destructor stops Dovecot by its pid and removes the directory. Mail is
// put into a mailbox with doveadm save.
//
// Tests that need it call MIRABOX_DOVECOT_OR_SKIP, which skips with the
// reason when Dovecot is not installed or cannot start here (and fails
// under CI: see MissingPeer.h). The shared instance it hands out has every
// mailbox empty: what one test delivered never reaches the next.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/MissingPeer.h"

namespace mirabox::test {

struct DovecotUser {
  std::string name;
  std::string password;
};

class DovecotPeer {
 public:
  struct Options {
    std::vector<DovecotUser> users{{"alice", "wonderland"}, {"bob", "builder"}};
    // The certificate's subjectAltName.
    std::string subjectAltName = "DNS:localhost,IP:127.0.0.1";
  };

  // Null, with *whyNot, when Dovecot is missing or does not come up.
  static std::unique_ptr<DovecotPeer> start(const Options& options, std::string* whyNot);
  // One instance with the default options for the whole test program,
  // started on first use and stopped when the program ends.
  static DovecotPeer* shared(std::string* whyNot);
  ~DovecotPeer();
  DovecotPeer(const DovecotPeer&) = delete;
  DovecotPeer& operator=(const DovecotPeer&) = delete;

  int pop3Port() const { return _ports[0]; }
  int pop3sPort() const { return _ports[1]; }
  int imapPort() const { return _ports[2]; }
  int imapsPort() const { return _ports[3]; }
  // The server's certificate (PEM), to be trusted as a CA file.
  const std::string& certificateFile() const { return _certificate; }
  // Its SHA-256 fingerprint as openssl prints it ("AB:CD:...").
  const std::string& certificateFingerprint() const { return _fingerprint; }
  const std::string& directory() const { return _directory; }
  const std::string& configFile() const { return _config; }
  pid_t pid() const { return _pid; }
  const std::vector<DovecotUser>& users() const { return _options.users; }

  // Appends one message (bytes with LF or CRLF line ends) to the user's INBOX.
  bool deliver(const std::string& user, const std::string& message, std::string* error);
  // Empties the user's INBOX.
  bool expunge(const std::string& user, std::string* error);
  // Empties every mailbox of every user (what a test finds at its start).
  bool emptyEveryMailbox(std::string* error);
  // Puts many messages into the user's INBOX at once, straight into its
  // Maildir as a delivery agent would (much faster than one save each).
  bool deliverToMaildir(const std::string& user, const std::vector<std::string>& messages, std::string* error);
  // Gives the user's INBOX a new UIDVALIDITY (as when a server rebuilds it).
  bool changeUidValidity(const std::string& user, uint32_t validity, std::string* error);
  // Runs doveadm with this instance's configuration and the arguments
  // (a second client: "fetch", "flags", "save", ...); its output in *output.
  bool doveadm(const std::vector<std::string>& args, std::string* output);
  // What Dovecot has logged so far.
  std::string log() const;

 private:
  DovecotPeer() = default;
  bool launch(std::string* whyNot);
  void stop();

  Options _options;
  std::string _directory, _config, _certificate, _fingerprint;
  int _ports[4] = {0, 0, 0, 0};
  pid_t _pid = -1;
};

// Runs a program (no shell) with stdin from a file (or /dev/null) and its
// output appended to a file; returns its exit status, or -1 when it could
// not be started or did not end within the limit (it is then killed).
int runPeerProgram(const std::vector<std::string>& argv, const std::string& inputFile, const std::string& outputFile,
                   int limitSeconds = 60);

}  // namespace mirabox::test

#define MIRABOX_DOVECOT_OR_SKIP(var)                                                      \
  std::string var##WhyNot;                                                                \
  ::mirabox::test::DovecotPeer* var = ::mirabox::test::DovecotPeer::shared(&var##WhyNot); \
  if (!var) MIRABOX_PEER_MISSING("Dovecot cannot run here: " + var##WhyNot);              \
  ASSERT_TRUE(var->emptyEveryMailbox(&var##WhyNot)) << var##WhyNot
