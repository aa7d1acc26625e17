// A local spool file (where the system's mail delivery appends) as a mail
// source. It never reads the live spool: a fetch takes the spool's dotlock
// and an fcntl lock, moves the spool's messages into a retrieval copy, lets
// the spool go at once, and reads the copy as an ordinary mailbox file; the
// fetcher removes the copy once it has stored the messages.
//
// Moving the messages: where the spool's directory lets us, the spool file
// is renamed to the copy beside it ("P.mirabox"). Where it does not (on
// Debian /var/mail is root:mail 2775, so a user can neither rename nor
// create files there), the spool's bytes are copied into a copy in the
// private temporary directory, that copy is synced, and only then is the
// spool truncated, all under both locks, so mail that arrives meanwhile
// waits for the locks and stays in the spool. The dotlock is made by
// Debian's setgid helper dotlockfile when we may not create it ourselves;
// without the helper the fcntl lock alone guards the copy. The spool is
// opened without following links and must be a regular file of our own.
// A copy left by an interrupted fetch gets the new spool appended after an
// empty line, and all of it is retrieved again.
//
// The repository itself always holds no messages.
#pragma once

#include "store/BerkleyMessageRepository.h"

namespace mirabox {

class BerkleySpoolMessageRepository : public BerkleyMessageRepository {
 public:
  explicit BerkleySpoolMessageRepository(std::string spoolPath) : BerkleyMessageRepository(std::move(spoolPath)) {}
  static std::shared_ptr<BerkleySpoolMessageRepository> repositoryWithPath(const std::string& spoolPath);

  // The messages of the spool (and of a leftover copy), or nothing when
  // there is nothing to fetch or the spool could not be taken.
  MessageList messagesWithRetrievedIndices(IndexList* indices) override;
  // Removes the retrieval copy; always true.
  bool deleteMessagesAtIndicesFailureIndex(const IndexList& indices, size_t* failureIndex) override;
  bool update() override { return false; }

  // Where the copy goes when the spool can be renamed, and otherwise.
  std::string retrievalCopyPathBesideSpool() const { return path() + ".mirabox"; }
  std::string retrievalCopyPathInTemporaryDirectory() const;

  // Where the dotlock helper is (tests point it elsewhere).
  static void setDotlockHelper(const std::string& path);

 protected:
  const char* className() const override { return "BerkleySpoolMessageRepository"; }
  void parse() override {}
  void load() override {}

 private:
  std::shared_ptr<BerkleyMessageRepository> _copy;
  std::string _copyPath;
};

}  // namespace mirabox
