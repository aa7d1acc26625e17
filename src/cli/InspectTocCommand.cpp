// "inspect toc [--summary|--check] MAILBOX": the table of contents of a
// mailbox as Mirabox keeps it. MAILBOX is the mailbox's path under the
// mailbox directory without ".mbox" ("Active", "Projects/Invoices").
//
// Without an option the mailbox is opened as the program opens it (the
// table is built or rebuilt when it does not describe the mailbox file)
// and the stored table is printed: a line "version V count N mtime T size
// S" (V 1 for the 32-bit layout, 2 for the 64-bit one; S the size of
// mailbox file the table accounts for), then one tab-separated line per
// record: message offset, body offset, end offset, size, flags (R read, D
// deleted, M MIME, N NeXTmail, P read receipt pending, or "-"), date in
// seconds since 1970, sender, subject (without their final line feed;
// control characters and "\" written as C escapes). --summary prints the
// first line only. --check only compares the stored table with the
// mailbox file (every record's offset must begin a "From " line): exit 0
// when it matches, 1 when it is missing, unreadable, damaged or stale (the
// reason printed).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "cli/Command.h"
#include "foundation/FileDescriptor.h"
#include "foundation/FileManager.h"
#include "foundation/TQString.h"
#include "store/BerkleyMailbox.h"
#include "store/CachedBerkleyMessageRepository.h"
#include "store/Mailbox.h"
#include "store/MailboxLock.h"
#include "store/TableMapping.h"
#include "store/TableOfContents.h"

namespace mirabox::cli {
namespace {

std::string escaped(std::string_view text) {
  text = Header::removingNewlineTermination(text);
  std::string out;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\\') out += "\\\\";
    else if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c < 0x20 || c == 0x7F) out += tq::stringWithFormat("\\x%02x", c);
    else out += ch;
  }
  return out;
}

std::string flags(uint32_t status) {
  std::string out;
  if (status & TableOfContents::kRead) out += 'R';
  if (status & TableOfContents::kDeleted) out += 'D';
  if (status & TableOfContents::kMIME) out += 'M';
  if (status & TableOfContents::kNeXTmail) out += 'N';
  if (status & TableOfContents::kReadReceipt) out += 'P';
  return out.empty() ? "-" : out;
}

int inspectToc(const std::vector<std::string>& args) {
  bool summary = false, check = false;
  std::string name;
  for (const auto& arg : args) {
    if (arg == "--summary") summary = true;
    else if (arg == "--check") check = true;
    else if (tq::hasPrefix(arg, "--")) throw UsageError("unknown option " + arg);
    else if (name.empty()) name = arg;
    else throw UsageError("expected one MAILBOX");
  }
  if (name.empty()) throw UsageError("expected a MAILBOX");
  if (summary && check) throw UsageError("--summary and --check exclude each other");
  std::string reason;
  auto path = Mailbox::mailboxFilePathForName(name, &reason);
  if (!path) {
    printError(reason);
    return kExitFailure;
  }
  if (!tq::FileManager::fileExists(*path)) {
    printError(tq::stringWithFormat("There is no mailbox %s (%s)", name.c_str(), path->c_str()));
    return kExitFailure;
  }
  if (check) {
    auto problem = CachedBerkleyMessageRepository::tableOfContentsProblem(*path);
    if (!problem) return kExitOK;
    printf("%s\n", problem->c_str());
    return kExitFailure;
  }

  // Opened as the program opens it, under the mailbox's lock; a mailbox in
  // use elsewhere is only read, and only when its table is current.
  auto mailbox = BerkleyMailbox::mailboxWithPath(*path);
  std::string why;
  auto hold = MailboxLock::Hold::tryHold(*path, &why);
  if (!hold) {
    if (auto problem = CachedBerkleyMessageRepository::tableOfContentsProblem(*path)) {
      printError(why + "; its table of contents is " + *problem);
      return kExitFailure;
    }
  } else {
    mailbox->cachedRepository();
  }

  // The stored table, mapped: the summary reads its header and its last
  // record only, the listing every record.
  std::string tablePath = CachedBerkleyMessageRepository::tableOfContentsPathForMailbox(*path);
  tq::FileDescriptor fd(tq::FileManager::openOwnFile(tablePath, O_RDONLY, 0, &reason));
  struct stat st;
  TableMapping mapping;
  if (!fd || ::fstat(fd.get(), &st) != 0 || !mapping.map(fd.get(), static_cast<size_t>(st.st_size))) {
    if (fd || reason.empty())
      reason = tq::stringWithFormat("Unable to read file %s: %s", tablePath.c_str(), strerror(errno));
    fd.reset();
    printError(reason);
    return kExitFailure;
  }
  fd.reset();
  std::string_view bytes = mapping.bytes();
  auto table = summary ? TableOfContents::parseLength(bytes, &reason, nullptr)
                       : TableOfContents::parse(bytes, &reason, nullptr);
  if (table && summary && table->header.count > 0 &&
      !TableOfContents::checkRecords(*table, table->header.count - 1, table->header.count, &reason, nullptr))
    table.reset();
  if (!table) {
    printError("The table of contents is damaged: " + reason);
    return kExitFailure;
  }
  std::string out = tq::stringWithFormat("version %d count %u mtime %" PRIu64 " size %" PRIu64 "\n",
                                         static_cast<int>(table->header.layout), table->header.count,
                                         table->header.mailboxTime, table->endOffset());
  if (!summary) {
    size_t size = TableOfContents::recordSize(table->header.layout);
    for (size_t i = 0; i < table->header.count; ++i) {
      auto r = TableOfContents::decodeRecord(table->header.layout, table->records.substr(i * size, size));
      if (!r) continue;
      out += tq::stringWithFormat("%" PRIu64 "\t%" PRIu64 "\t%" PRIu64 "\t%" PRIu64 "\t%s\t%" PRId64 "\t",
                                  r->messageOffset, r->bodyOffset, r->messageEndOffset, r->virtualSize,
                                  flags(r->status).c_str(), r->date);
      out += escaped(r->from) + "\t" + escaped(r->subject) + "\n";
    }
  }
  fwrite(out.data(), 1, out.size(), stdout);
  return kExitOK;
}

CommandRegistration tocRegistration({"inspect toc", "[--summary|--check] MAILBOX", inspectToc});

}  // namespace
}  // namespace mirabox::cli
