// The first-launch setup wizard's behaviour: three pages — the outgoing
// identity and server (full name, e-mail address, mail server), one
// incoming account (protocol, server, user name, password, security, port,
// whether to delete mail at the server after receipt: off unless the user
// turns it on) and further spool files — and what finishing writes. The
// window (ui/SetupWizardWindow) is a thin view of it; MiraboxWizard decides
// whether it runs at all.
//
// Finishing stores "MailFrom" (the address with the full name, unless it
// carries one of its own), "MailHost" and "AdditionalBerkleyMailSources",
// and adds the account to the host list (with its password in the keyring)
// — added, never replacing the list: an account already listed is left as
// it is, and a list that cannot be read is not touched. An incomplete
// incoming page adds nothing.
#pragma once

#include <string>

#include "app/ConnectionTest.h"
#include "app/HostInspector.h"

namespace mirabox {

class SetupWizard {
 public:
  enum Page : size_t { kOutgoingPage = 0, kIncomingPage = 1, kSpoolPage = 2, kPageCount = 3 };

  struct Values {
    std::string fullName;
    std::string address;
    std::string mailServer;
    HostSettings account;
    std::string spoolFiles;  // paths separated by ","
  };

  // The values the settings hold now; the account's defaults: POP3 with
  // STARTTLS, every message retrieved, none deleted at the server.
  explicit SetupWizard(HostLoader& loader = HostLoader::defaultLoader());

  Values& values() { return _values; }
  const Values& values() const { return _values; }
  size_t page() const { return _page; }
  static const char* pageTitle(size_t page);

  bool canAdvance() const;  // not on the last page, and the page's fields allow it
  bool canBacktrack() const { return _page > 0; }
  bool canFinish() const { return _page == kSpoolPage; }
  bool incomingComplete() const;
  // Leaves the page forwards. False with *error when the page's values
  // cannot be used ("Unable to proceed: ..." for an address that does not
  // parse); *warning when the incoming account is incomplete (it is then
  // left out).
  bool advance(std::string* error, std::string* warning);
  void backtrack();

  // "Test connection" on the incoming page, as the host inspector runs it.
  // Blocks (run it on a worker).
  ConnectionTest::Result testAccount() const;

  // Writes the settings and adds the account. False with *error when
  // something could not be stored; *note says what was left as it was.
  bool finish(std::string* error, std::string* note);

  static constexpr const char* kIncompleteWarning =
      "Your remote mail server information is incomplete.  You can add this information later via the Mail "
      "Sources panel.";
  static constexpr const char* kCancelQuestion =
      "Cancelling this setup process will terminate the application, and you will have to go through this "
      "procedure again.  Are you sure you wish to do this?";

 private:
  HostLoader& _loader;
  Values _values;
  size_t _page = kOutgoingPage;
};

}  // namespace mirabox
