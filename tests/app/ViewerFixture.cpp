/*
 * Gives a test its own mail directory and lets it fill that with mbox files. SetUp redirects the
 * process-wide mailbox path and presenters, and TearDown restores them so that nothing leaks into
 * the next test. makeMailbox needs the directory SetUp made; it writes the file first, then opens
 * it as a mailbox.
 */
#include "app/ViewerFixture.h"

#include <sys/stat.h>

#include <fstream>

#include "app/MiraboxDefaultHandler.h"
#include "app/MiraboxWizard.h"
#include "foundation/FileManager.h"
#include "foundation/TQString.h"
#include "foundation/TQUserDefaults.h"
#include "store/Mailbox.h"
#include "support/TestHome.h"

namespace mirabox::test {

void ViewerFixture::SetUp() {
  _home = TestHome::installFreshHome();
  Mailbox::resetMailboxPath();
  _mailboxes = _home + "/Mailboxes";
  mkdir(_mailboxes.c_str(), 0700);
  Mailbox::setMailboxPath(_mailboxes);
  // The defaults handler as the program sets it up, so that settings the
  // windows store land where the program reads them.
  MiraboxWizard::defaultWizard().setPresenter([] {});
  _handler = std::make_unique<MiraboxDefaultHandler>();
  _presenter = std::make_shared<RecordingPresenter>();
  tq::ErrorHandler::mainHandler().setPresenter(_presenter);
}

void ViewerFixture::TearDown() {
  tq::ErrorHandler::mainHandler().setPresenter(std::make_shared<tq::TerminalAlertPresenter>());
  Mailbox::resetMailboxPath();
  _handler.reset();
  MiraboxWizard::defaultWizard().setPresenter(nullptr);
}

std::shared_ptr<BerkleyMailbox> ViewerFixture::makeMailbox(const std::string& name,
                                                           const std::vector<std::string>& subjects, size_t bodySize) {
  std::string dir = _mailboxes + "/" + name + ".mbox";
  std::string parent = tq::deletingLastPathComponent(dir);
  // Makes one folder level, so a name like "Folder/Sub" works; if the directory exists, the
  // failure is ignored.
  mkdir(parent.c_str(), 0700);
  mkdir(dir.c_str(), 0700);
  std::ofstream out(dir + "/mbox", std::ios::binary);
  int n = 0;
  for (const auto& subject : subjects) {
    ++n;
    out << "From sender" << n << "@example.org Mon Jan  " << (n % 9) + 1 << " 10:00:00 2024\n"
        << "From: Sender " << n << " <sender" << n << "@example.org>\n"
        << "To: me@example.org\n"
        << "Date: Mon, " << (n % 9) + 1 << " Jan 2024 10:00:00 +0000\n"
        << "Subject: " << subject << "\n\n";
    std::string body = "Body of " + subject + "\n";
    // Pads to exactly bodySize: subject "a" gives 10 bytes, so a size of 20 adds nine x and a
    // newline. The comparison keeps the unsigned subtraction from wrapping.
    if (bodySize > body.size()) body += std::string(bodySize - body.size() - 1, 'x') + "\n";
    out << body << "\n";
  }
  out.close();
  return BerkleyMailbox::mailboxWithPath(dir + "/mbox");
}

}  // namespace mirabox::test
