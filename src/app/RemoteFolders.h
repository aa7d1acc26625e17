// The IMAP4 folders of the configured accounts by the full names the
// command line and the sidebar show: "user@host/INBOX",
// "user@host/Lists/dev" (the server's hierarchy delimiter shown as "/").
// Lists an account's folders (LIST "" "*"), and turns a full name back into
// the account's Imap4Mailbox. Values only; each call reads the host list
// afresh.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "retrieval/HostObject.h"

namespace mirabox {

class Imap4Mailbox;

class RemoteFolders {
 public:
  struct Folder {
    std::string name;         // as the server names it
    std::string displayName;  // with "/" between levels
    std::string delimiter;
    bool selectable = true;  // not \Noselect
  };

  // The IMAP4 accounts of the host list, in its order.
  static std::vector<std::shared_ptr<HostObject>> imapHosts();
  // "user@host".
  static std::string accountName(const HostObject& host);
  // Every folder of the account, sorted by display name; nothing (with
  // *reason) when the server could not be asked.
  static std::optional<std::vector<Folder>> foldersOfHost(const std::shared_ptr<HostObject>& host, std::string* reason);
  // Whether the name begins with a configured IMAP4 account and "/".
  static bool isRemoteName(const std::string& fullName);
  // The account and the folder part ("Lists/dev") of a full name; the
  // longest account name that fits wins.
  static std::optional<std::pair<std::shared_ptr<HostObject>, std::string>> splitName(const std::string& fullName);
  // The folder's mailbox; nothing (with *reason) for a name of no account
  // or a folder the server does not list.
  static std::shared_ptr<Imap4Mailbox> mailboxForName(const std::string& fullName, std::string* reason);
  // A new folder (CREATE) or the end of one (DELETE) by full name.
  static bool createFolder(const std::string& fullName, std::string* reason);
  static bool deleteFolder(const std::string& fullName, std::string* reason);
};

}  // namespace mirabox
