// IMAP4 folders browsed as message stores against a real Dovecot: a folder
// of 2,000 messages listed, a body read on demand, read and deleted marks
// seen by a second client (doveadm) and its changes seen back, the lasting
// cache shared by two runs, a new UIDVALIDITY under a listed folder, and
// appending, moving and the folder operations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "foundation/FileManager.h"
#include "foundation/TQString.h"
#include "message/Header.h"
#include "net/TQTransactionLog.h"
#include "peers/DovecotPeer.h"
#include "retrieval/HostObject.h"
#include "retrieval/Imap4Mailbox.h"
#include "retrieval/Imap4MessageRepository.h"
#include "retrieval/LazyRemoteBody.h"
#include "retrieval/RemoteHeader.h"
#include "retrieval/TranslatorTestSupport.h"
#include "support/TestHome.h"

using mirabox::HostObject;
using mirabox::Imap4Mailbox;
using mirabox::Imap4MessageRepository;
using mirabox::test::DovecotPeer;

namespace {

// The number n goes into the sender, subject, message ID and body, so a header or body found at
// some index can be traced to the message it belongs to. X-Long stands for a field that the folder
// listing does not fetch.
std::string message(int n, const std::string& extra = "") {
  return tq::stringWithFormat(
      "From: Sender %d <s%d@example.org>\nTo: bob@localhost\nDate: Tue, 2 Jan 2024 08:30:00 +0000\n"
      "Subject: message %d\nMessage-ID: <m%d@example.org>\nX-Long: not listed\n\nBody of message %d\n%s",
      n, n, n, n, n, extra.c_str());
}

std::shared_ptr<HostObject> bobHost(DovecotPeer* peer) {
  auto host =
      mirabox::test::makeHost("localhost", peer->imapPort(), "bob", "builder", HostObject::Security::None, "IMAP4");
  return host;
}

void freshHome() {
  mirabox::test::TestHome::installFreshHome();
  // A cache directory named by this variable would lie outside the new home. Lists kept there by
  // another run would upset the counts of downloaded headers and bodies.
  unsetenv("XDG_CACHE_HOME");
}

// What doveadm says of one message's flags.
std::string flagsOf(DovecotPeer* peer, const std::string& folder, uint32_t uid) {
  // Asks the server through doveadm and not through the repository, so the answer shows what
  // really reached the mailbox. The check is an EXPECT because an ASSERT cannot be used in a
  // function that returns a value.
  std::string out;
  EXPECT_TRUE(peer->doveadm({"fetch", "-u", "bob", "flags", "mailbox", folder, "uid", std::to_string(uid)}, &out))
      << out;
  return out;
}

// A header without a subject gives an empty string, which then fails the comparison instead of
// ending the test.
std::string subjectOf(const std::shared_ptr<mirabox::Header>& header) {
  return std::string(tq::trimmed(header->subject().value_or("")));
}

}  // namespace

TEST(Imap4MessageRepositoryDovecot, ListsABigFolderReadsOnDemandAndKeepsFlagsInStep) {
  MIRABOX_DOVECOT_OR_SKIP(peer);
  freshHome();
  std::string error;
  std::vector<std::string> messages;
  // Numbers start at 1 and indices at 0, so at first index i holds message i + 1.
  for (int i = 1; i <= 2000; ++i) messages.push_back(message(i));
  ASSERT_TRUE(peer->expunge("bob", &error)) << error;
  ASSERT_TRUE(peer->deliverToMaildir("bob", messages, &error)) << error;

  auto repository = Imap4MessageRepository::repositoryForFolder(bobHost(peer), "INBOX");
  ASSERT_TRUE(repository->load()) << repository->error();
  ASSERT_EQ(repository->numberOfMessages(), 2000u);
  EXPECT_EQ(repository->headersDownloaded(), 2000u);
  // Listing the folder fetches headers alone; the body counter must stay at 0 until a body is
  // asked for.
  EXPECT_EQ(repository->bodiesDownloaded(), 0u);
  EXPECT_EQ(repository->title(), "bob@localhost - INBOX");
  auto header = repository->headerAtIndex(1233);
  EXPECT_EQ(subjectOf(header), "message 1234");
  EXPECT_FALSE(header->stringForKey("X-Long")) << "only the listed fields come with the list";
  EXPECT_FALSE(header->isRead());
  EXPECT_GT(header->size(), 100u);

  // The body is read on demand, without marking the message read.
  auto opened = repository->messageAtIndex(1233);
  // Asking twice for the same index gives the same object, so the body it has fetched can serve
  // again.
  EXPECT_EQ(opened.get(), repository->messageAtIndex(1233).get());
  EXPECT_EQ(opened->body()->stringValue().value_or("?"), "Body of message 1234\n");
  EXPECT_EQ(repository->bodiesDownloaded(), 1u);
  // The UID is noted now because it stays with the message, while its index changes as soon as an
  // earlier message goes.
  uint32_t uid = repository->uidAtIndex(1233);
  EXPECT_EQ(flagsOf(peer, "INBOX", uid).find("\\Seen"), std::string::npos);

  // Marked read and deleted here: the second client sees it.
  header->setRead(true);
  EXPECT_NE(flagsOf(peer, "INBOX", uid).find("\\Seen"), std::string::npos);
  // This only sets the mark: the message stays in the folder and in the list until
  // deleteMessagesAtIndices() below.
  ASSERT_TRUE(repository->markMessageDeletedAtIndex(true, 1233));
  EXPECT_NE(flagsOf(peer, "INBOX", uid).find("\\Deleted"), std::string::npos);
  header->setRead(false);
  EXPECT_EQ(flagsOf(peer, "INBOX", uid).find("\\Seen"), std::string::npos);

  // The second client's changes are seen on update.
  uint32_t other = repository->uidAtIndex(10);
  std::string out;
  ASSERT_TRUE(
      peer->doveadm({"flags", "add", "-u", "bob", "\\Seen", "mailbox", "INBOX", "uid", std::to_string(other)}, &out))
      << out;
  ASSERT_TRUE(peer->doveadm(
      {"expunge", "-u", "bob", "mailbox", "INBOX", "uid", std::to_string(repository->uidAtIndex(0))}, &out))
      << out;
  ASSERT_TRUE(repository->update()) << repository->error();
  // Message 1 is gone, so from here index i holds message i + 2. Message 11, marked read by the
  // other client at index 10, is now at 9, and message 1234 has moved from 1233 to 1232.
  ASSERT_EQ(repository->numberOfMessages(), 1999u);
  EXPECT_EQ(subjectOf(repository->headerAtIndex(0)), "message 2");
  EXPECT_TRUE(repository->headerAtIndex(9)->isRead());
  EXPECT_TRUE(repository->headerAtIndex(1232)->isDeleted());

  // Deleting removes exactly the messages named.
  ASSERT_TRUE(repository->deleteMessagesAtIndices({0, 1232}));
  // Indices 0 and 1232 were messages 2 and 1234. Messages 3 to 1233 now fill indices 0 to 1230, so
  // index 1231 holds message 1235. Had the indices been applied one after the other to a shrinking
  // list, the second would have hit a wrong message.
  ASSERT_EQ(repository->numberOfMessages(), 1997u);
  EXPECT_EQ(subjectOf(repository->headerAtIndex(0)), "message 3");
  EXPECT_EQ(subjectOf(repository->headerAtIndex(1231)), "message 1235");
  auto gone = flagsOf(peer, "INBOX", uid);
  EXPECT_EQ(gone.find("Seen"), std::string::npos) << gone;
  // A further update must bring no message back, which shows that the server agrees with the list.
  ASSERT_TRUE(repository->update());
  EXPECT_EQ(repository->numberOfMessages(), 1997u);
}

TEST(Imap4MessageRepositoryDovecot, TwoRunsShareTheCacheAndANewValidityDropsIt) {
  MIRABOX_DOVECOT_OR_SKIP(peer);
  freshHome();
  std::string error;
  ASSERT_TRUE(peer->expunge("bob", &error)) << error;
  for (int i = 1; i <= 5; ++i) ASSERT_TRUE(peer->deliver("bob", message(i), &error)) << error;
  {
    // The block ends this repository before the next one opens, so the second can know the
    // messages only from what was kept on disk.
    auto first = Imap4MessageRepository::repositoryForFolder(bobHost(peer), "INBOX");
    // There is no call of load() here: asking for the number of messages is enough to get the
    // folder listed.
    ASSERT_EQ(first->numberOfMessages(), 5u) << first->error();
    EXPECT_EQ(first->messageAtIndex(2)->body()->stringValue().value_or(""), "Body of message 3\n");
    EXPECT_EQ(first->bodiesDownloaded(), 1u);
  }
  ASSERT_TRUE(peer->deliver("bob", message(6), &error)) << error;
  {
    // The second run lists only the new header and reads the kept body.
    auto second = Imap4MessageRepository::repositoryForFolder(bobHost(peer), "INBOX");
    ASSERT_EQ(second->numberOfMessages(), 6u) << second->error();
    // Five headers come from the kept list, and only message 6 is fetched.
    EXPECT_EQ(second->headersDownloaded(), 1u);
    // The cast gives access to isCached(), which must be asked before the text is read; afterwards
    // it would no longer show that the body was there beforehand.
    auto body = std::dynamic_pointer_cast<mirabox::LazyRemoteBody>(second->messageAtIndex(2)->body());
    ASSERT_TRUE(body);
    EXPECT_TRUE(body->isCached());
    EXPECT_EQ(body->stringValue().value_or(""), "Body of message 3\n");
    EXPECT_EQ(subjectOf(second->headerAtIndex(5)), "message 6");
    EXPECT_EQ(second->bodiesDownloaded(), 0u);
  }
  // The server renumbers: new UIDVALIDITY, other messages under the old UIDs.
  ASSERT_TRUE(peer->expunge("bob", &error)) << error;
  // Six messages again, as many as before, so the count alone cannot reveal that they are
  // different ones.
  for (int i = 11; i <= 16; ++i) ASSERT_TRUE(peer->deliver("bob", message(i), &error)) << error;
  // In IMAP a UID has a meaning only together with its UIDVALIDITY. With a new value everything
  // kept under the old UIDs has to be dropped, even where the numbers agree.
  ASSERT_TRUE(peer->changeUidValidity("bob", 777, &error)) << error;
  auto third = Imap4MessageRepository::repositoryForFolder(bobHost(peer), "INBOX");
  ASSERT_EQ(third->numberOfMessages(), 6u) << third->error();
  EXPECT_EQ(third->uidValidity(), "777");
  EXPECT_EQ(third->headersDownloaded(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(subjectOf(third->headerAtIndex(i)), "message " + std::to_string(11 + i));
    EXPECT_EQ(third->messageAtIndex(i)->body()->stringValue().value_or(""),
              "Body of message " + std::to_string(11 + i) + "\n");
  }
  // The body of message 3 was kept under the old validity. Had it been used again, only five
  // bodies would have been downloaded and one text would be wrong.
  EXPECT_EQ(third->bodiesDownloaded(), 6u);
}

// Every line the client sent while the transaction log was on.
std::vector<std::string> commandsSent(const std::function<void()>& work) {
  auto& log = tq::TQTransactionLog::sharedLog();
  // The old log is removed first, so the lines found afterwards come from work() alone.
  tq::FileManager::removeFile(tq::TQTransactionLog::logPath());
  log.setEnabled(true);
  work();
  // Logging is changed back before the file is read, so later commands of the test are not meant
  // to be part of the result.
  log.setEnabled(std::nullopt);
  std::string text;
  tq::FileManager::readFile(tq::TQTransactionLog::logPath(), text);
  std::vector<std::string> sent;
  // Each line is "DATE TIME SERVER > TEXT" for what was sent.
  for (const auto& line : tq::split(text, '\n')) {
    size_t mark = line.find(" > ");
    // The mark is three characters long, so the command starts at mark + 3. A line ending in ">
    // A0003 NOOP" gives "A0003 NOOP", while sent text that does not begin with A0 is left out.
    if (mark != std::string::npos && tq::hasPrefix(line.substr(mark + 3), "A0")) sent.push_back(line.substr(mark + 3));
  }
  return sent;
}

// Looks for the part anywhere in a line, so the caller need not know the tag in front of the
// command.
bool anySent(const std::vector<std::string>& sent, const std::string& part) {
  for (const auto& line : sent)
    if (line.find(part) != std::string::npos) return true;
  return false;
}

TEST(Imap4MessageRepositoryDovecot, AReopenAsksOnlyForWhatChangedSinceTheKeptList) {
  MIRABOX_DOVECOT_OR_SKIP(peer);
  freshHome();
  std::string error, out;
  ASSERT_TRUE(peer->expunge("bob", &error)) << error;
  for (int i = 1; i <= 8; ++i) ASSERT_TRUE(peer->deliver("bob", message(i), &error)) << error;
  // The UIDs are declared outside the block because doveadm needs them after the first repository
  // is gone.
  uint32_t seen = 0, expunged = 0;
  {
    auto first = Imap4MessageRepository::repositoryForFolder(bobHost(peer), "INBOX");
    ASSERT_EQ(first->numberOfMessages(), 8u) << first->error();
    EXPECT_EQ(first->headersDownloaded(), 8u);
    // Index 2 is message 3, which will be marked read, and index 5 is message 6, which will be
    // expunged.
    seen = first->uidAtIndex(2);
    expunged = first->uidAtIndex(5);
  }
  // A second client changes a flag, expunges a message and one arrives.
  ASSERT_TRUE(
      peer->doveadm({"flags", "add", "-u", "bob", "\\Seen", "mailbox", "INBOX", "uid", std::to_string(seen)}, &out))
      << out;
  ASSERT_TRUE(peer->doveadm({"expunge", "-u", "bob", "mailbox", "INBOX", "uid", std::to_string(expunged)}, &out))
      << out;
  ASSERT_TRUE(peer->deliver("bob", message(9), &error)) << error;

  std::shared_ptr<Imap4MessageRepository> second;
  // A failed ASSERT inside the lambda leaves only the lambda. The repository is declared outside
  // it, so the checks below can go on using it once logging has ended.
  auto sent = commandsSent([&] {
    second = Imap4MessageRepository::repositoryForFolder(bobHost(peer), "INBOX");
    ASSERT_TRUE(second->load()) << second->error();
  });
  // QRESYNC lets a client name the state it last knew when it opens a folder, and the server
  // answers with the flags changed and the messages expunged since then. That is what makes the
  // full listing needless.
  EXPECT_TRUE(anySent(sent, "QRESYNC")) << tq::join(sent, "\n");
  EXPECT_FALSE(anySent(sent, "UID FETCH 1:*")) << "no full listing: " << tq::join(sent, "\n");
  EXPECT_EQ(second->headersDownloaded(), 1u) << "only the new message's header";
  // One message was expunged and one arrived, so the count is 8 as before. Only the subjects
  // compared below show that message 6 is gone and message 9 has come.
  ASSERT_EQ(second->numberOfMessages(), 8u);
  std::vector<std::string> subjects;
  for (size_t i = 0; i < 8; ++i) subjects.push_back(subjectOf(second->headerAtIndex(i)));
  EXPECT_EQ(subjects, (std::vector<std::string>{"message 1", "message 2", "message 3", "message 4", "message 5",
                                                "message 7", "message 8", "message 9"}));
  // Message 3, at index 2, must be the only one read: a flag change applied to the wrong message
  // would show here.
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(second->headerAtIndex(i)->isRead(), i == 2) << subjects[i];

  // Marked here, then reopened: the change comes back by the same way.
  second->headerAtIndex(4)->setRead(true);
  // The repository has to go before the next one is made, so that the flag set above is found
  // through the kept list and the server and not in memory.
  second.reset();
  auto third = Imap4MessageRepository::repositoryForFolder(bobHost(peer), "INBOX");
  ASSERT_EQ(third->numberOfMessages(), 8u) << third->error();
  // Nothing has arrived since, so no header at all is fetched, yet both read marks must be right.
  EXPECT_EQ(third->headersDownloaded(), 0u);
  EXPECT_TRUE(third->headerAtIndex(4)->isRead());
  EXPECT_TRUE(third->headerAtIndex(2)->isRead());
  EXPECT_FALSE(third->headerAtIndex(3)->isRead());
}

TEST(Imap4MessageRepositoryDovecot, AKeptListWithoutFlagsIsBroughtUpToDateByAFullListing) {
  MIRABOX_DOVECOT_OR_SKIP(peer);
  freshHome();
  std::string error, out;
  ASSERT_TRUE(peer->expunge("bob", &error)) << error;
  for (int i = 1; i <= 4; ++i) ASSERT_TRUE(peer->deliver("bob", message(i), &error)) << error;
  std::string listPath, oldList;
  {
    auto first = Imap4MessageRepository::repositoryForFolder(bobHost(peer), "INBOX");
    ASSERT_EQ(first->numberOfMessages(), 4u) << first->error();
    // The list as an earlier version kept it: no flags, no HIGHESTMODSEQ.
    for (size_t i = 0; i < 4; ++i) {
      // The UID and the raw header fields needed for the list are reached through RemoteHeader,
      // the type behind the headers of this repository.
      auto header = std::static_pointer_cast<mirabox::RemoteHeader>(first->headerAtIndex(i));
      // An entry is the UID, the message size and the length of the fields, parted by tabs, then a
      // line end and the fields themselves. Nothing else marks where an entry ends: after "7 210
      // 130" the next one starts 130 bytes past the line end.
      oldList += std::to_string(header->uid()) + "\t" + std::to_string(header->size()) + "\t" +
                 std::to_string(header->fields().size()) + "\n" + std::string(header->fields());
    }
    // The name of the list file contains the UIDVALIDITY, so a validity of 777 gives h777.list.
    listPath = first->cacheDirectory() + "/h" + first->uidValidity() + ".list";
    // Shows that the path put together here is the one the repository uses; otherwise the old list
    // would be written to a file that is never read.
    ASSERT_TRUE(tq::FileManager::fileExists(listPath));
  }
  // Written only after the first repository is gone, so that one cannot replace it with a list in
  // the current form.
  ASSERT_TRUE(tq::FileManager::writeFileAtomically(listPath, oldList, 0600));
  // The marks are set after the old list was put in place, and that list knows no flags. A
  // repository content with the list alone would show all four messages as unread.
  ASSERT_TRUE(peer->doveadm({"flags", "add", "-u", "bob", "\\Seen", "mailbox", "INBOX", "all"}, &out)) << out;
  auto second = Imap4MessageRepository::repositoryForFolder(bobHost(peer), "INBOX");
  ASSERT_EQ(second->numberOfMessages(), 4u) << second->error();
  // The headers kept in the old form are still used; only what the list lacks is asked of the
  // server.
  EXPECT_EQ(second->headersDownloaded(), 0u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(second->headerAtIndex(i)->isRead());
    EXPECT_EQ(subjectOf(second->headerAtIndex(i)), "message " + std::to_string(i + 1));
  }
}

TEST(Imap4MessageRepositoryDovecot, FoldersAppendMoveCreateRenameDelete) {
  MIRABOX_DOVECOT_OR_SKIP(peer);
  freshHome();
  std::string error;
  ASSERT_TRUE(peer->expunge("bob", &error)) << error;
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(peer->deliver("bob", message(i), &error)) << error;
  auto inbox = std::make_shared<Imap4Mailbox>(bobHost(peer), "INBOX");
  inbox->setINBOX(true);
  // Once marked as the INBOX, the mailbox says that it cannot be deleted.
  EXPECT_FALSE(inbox->canDelete());
  std::string reason;
  auto lists = inbox->createMailboxNamed("Lists", &reason);
  ASSERT_TRUE(lists) << reason;
  auto archive = lists->createMailboxNamed("Archive", &reason);
  ASSERT_TRUE(archive) << reason;
  // Although it was created through lists, the folder is called Archive with no Lists in front: in
  // this case the new mailbox stands beside the one that was asked and not below it.
  EXPECT_EQ(archive->folder(), "Archive");

  // A move between folders of one account leaves the source without them.
  auto source = inbox->imapRepository();
  ASSERT_EQ(source->numberOfMessages(), 3u);
  auto target = lists->imapRepository();
  ASSERT_TRUE(target->transferMessagesAtIndicesFromRepository({0, 2}, *source)) << target->error();
  // Messages 1 and 3 went over, so message 2 is left in the source, now at index 0.
  EXPECT_EQ(source->numberOfMessages(), 1u);
  ASSERT_EQ(target->numberOfMessages(), 2u);
  // The moved messages keep their order: source indices 0 and 2 become 0 and 1 in the target.
  EXPECT_EQ(subjectOf(target->headerAtIndex(1)), "message 3");
  EXPECT_EQ(target->messageAtIndex(1)->body()->stringValue().value_or(""), "Body of message 3\n");

  // Appending takes the message's header and body.
  target->appendMessage(source->messageAtIndex(0));
  // Index 0 of the source is message 2 by now, and an appended message goes to the end of the
  // target.
  ASSERT_EQ(target->numberOfMessages(), 3u);
  EXPECT_EQ(subjectOf(target->headerAtIndex(2)), "message 2");

  ASSERT_TRUE(archive->renameTo("Old", &reason)) << reason;
  // The rename also changes the object itself, so the deletion that follows is aimed at Old and
  // not at the former name.
  EXPECT_EQ(archive->folder(), "Old");
  ASSERT_TRUE(archive->deleteMailboxWithReason(&reason)) << reason;
  std::string out;
  // The list comes from doveadm, so it shows the folders that the server has. Neither the old nor
  // the new name of the deleted one may be left.
  ASSERT_TRUE(peer->doveadm({"mailbox", "list", "-u", "bob"}, &out));
  EXPECT_NE(out.find("Lists"), std::string::npos) << out;
  EXPECT_EQ(out.find("Old"), std::string::npos) << out;
  EXPECT_EQ(out.find("Archive"), std::string::npos) << out;
  // Deleting the same folder again must fail and give a reason, not pass quietly because the
  // folder is already gone.
  EXPECT_FALSE(archive->deleteMailboxWithReason(&reason));
  EXPECT_FALSE(reason.empty());
}
