/*
 * Gives each desktop test a throw-away home and fills it with mailboxes on disk. freshDesktopHome
 * comes first: it sets the process-wide mailbox path, mail directory and alert presenter, and
 * returns the home's path. writeMailbox takes that path and writes an mbox file below it for the
 * application to read.
 */
#include "ui/UiTestSupport.h"

#include <sys/stat.h>

#include <fstream>

#include "foundation/TQString.h"
#include "foundation/TQUserDefaults.h"
#include "store/Mailbox.h"
#include "support/TestHome.h"

namespace mirabox::test {

std::string freshDesktopHome(std::shared_ptr<RecordingAlerts>* alerts) {
  std::string home = TestHome::installFreshHome();
  Mailbox::resetMailboxPath();
  mkdir((home + "/Mailboxes").c_str(), 0700);
  mkdir((home + "/spool").c_str(), 0700);
  Mailbox::setMailboxPath(home + "/Mailboxes");
  // Never the machine's own spool: a fetch would empty it.
  tq::TQUserDefaults::standardUserDefaults().setObject(tq::PlistValue(home + "/spool"), "MailDirectory");
  auto presenter = std::make_shared<RecordingAlerts>();
  tq::ErrorHandler::mainHandler().setPresenter(presenter);
  if (alerts) *alerts = presenter;
  return home;
}

void writeMailbox(const std::string& home, const std::string& name, const std::vector<std::string>& subjects,
                  size_t read, const std::string& extraBody) {
  std::string dir = home + "/Mailboxes/" + name + ".mbox";
  // mkdir makes one level only, so "Projects/Plans" needs Projects first. For "Active" the parent
  // exists already and the failed call is ignored.
  mkdir(tq::deletingLastPathComponent(dir).c_str(), 0700);
  mkdir(dir.c_str(), 0700);
  std::ofstream out(dir + "/mbox", std::ios::binary);
  for (size_t i = 0; i < subjects.size(); ++i) {
    out << "From sender" << i << "@example.org Mon Jan  1 10:00:00 2024\n"
        << "From: Sender " << i << " <sender" << i << "@example.org>\n"
        << "Date: Mon, 1 Jan 2024 10:" << (i % 60 < 10 ? "0" : "") << i % 60 << ":00 +0000\n"
        << "Subject: " << subjects[i] << "\n";
    // Marks the first messages as read: with read = 1, three subjects leave two unread.
    if (i < read) out << "Status: RO\n";
    out << "\nBody of " << subjects[i] << "\n" << extraBody << "\n";
  }
}

}  // namespace mirabox::test
