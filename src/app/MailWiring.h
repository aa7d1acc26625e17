// Connects the mail store, the mail sources and the fetcher once the
// application has launched: every enabled host of the host list becomes a
// mail source (the same account listed twice is fetched once), the extra
// spool files of "AdditionalBerkleyMailSources" too, the fetcher's
// destination is the Active mailbox, and — in a program that keeps running
// — the fetch timer starts ("TimedMailRetrieval" minutes divided by
// "TimeScale", a scale of 0 read as 1) and "RetrieveOnStartup" fetches at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "retrieval/HostObject.h"
#include "store/BerkleyMailbox.h"
#include "store/MessageRepository.h"

namespace mirabox {

class MailWiring {
 public:
  // The mailbox directory ("MailboxesDirectory", else ~/Mailboxes).
  static std::string mailboxesDirectory();
  // The file of the local mailbox with that path under the mailbox
  // directory ("Active", "Projects/Invoices"); nothing for a name that would
  // leave the directory.
  static std::optional<std::string> mailboxFileForName(const std::string& name);
  // The Active mailbox, its file created 0600 when missing. Raises
  // TQFileException naming the path when it cannot be (the mailbox
  // directory or Active.mbox not a directory, the mailbox file not a
  // regular file).
  static std::shared_ptr<BerkleyMailbox> activeMailbox();
  // Active (raising as activeMailbox does), Drafts and Outgoing, each made
  // when missing, so that the three stand at the top from the first run.
  static void makeStandardMailboxes();
  // The Active mailbox's repository (raises as activeMailbox does).
  static std::shared_ptr<MessageRepository> activeRepository();

  // The fetch timer's interval in seconds, 0 when timed fetching is off.
  static double fetchInterval();

  // Builds the sources and points the fetcher at Active. With
  // startTimers, also starts the timer and honours RetrieveOnStartup.
  // Sources that cannot be made are reported and left out.
  static void wireMailSources(bool startTimers);
  // Why a source could not be made, from the last wiring.
  static const std::vector<std::string>& wiringProblems();
};

}  // namespace mirabox
