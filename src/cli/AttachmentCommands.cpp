// "attachments [MAILBOX] N" lists the parts of a message; "save [MAILBOX] N
// [PART...] [--to DIR] [--force]" writes them (every attachment when no PART
// is named) into DIR, the current folder by default. A part's file name
// comes from the message, so it is made safe first: only its last
// component, never a path out of DIR; an existing file (or a link) is never
// written over without --force, and then it is replaced by a rename, not
// written through; saved files get no execute bits.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

#include "app/MailWiring.h"
#include "cli/Command.h"
#include "cli/MessageNumbers.h"
#include "cli/MessageParts.h"
#include "foundation/FileDescriptor.h"
#include "cli/OptionParser.h"
#include "foundation/FileManager.h"
#include "foundation/ReplacementFile.h"
#include "foundation/TQString.h"
#include "store/CachedBerkleyMessageRepository.h"
#include "store/MailboxLock.h"

namespace mirabox::cli {
namespace {

// The parts of [MAILBOX] N, read under the mailbox's lock; false (reported)
// when there is no such mailbox or message.
bool readParts(std::vector<std::string>& args, MessageParts& parts) {
  std::string name = "Active";
  if (!args.empty() && !args[0].empty() && !std::isdigit(static_cast<unsigned char>(args[0][0]))) {
    name = args[0];
    args.erase(args.begin());
  }
  if (args.empty()) throw UsageError("expected a message number");
  auto file = MailWiring::mailboxFileForName(name);
  if (!file) {
    printError("not a mailbox name: " + name);
    return false;
  }
  if (name == "Active") MailWiring::activeMailbox();
  if (!tq::FileManager::fileExists(*file)) {
    printError("no mailbox " + name + " in " + MailWiring::mailboxesDirectory());
    return false;
  }
  MailboxLock::Hold hold(*file);
  auto repository = CachedBerkleyMessageRepository::repositoryWithPath(*file);
  std::vector<size_t> index;
  try {
    index = MessageNumbers::parse({args[0]}, repository->numberOfMessages());
  } catch (const std::out_of_range& e) {
    printError(e.what());
    return false;
  }
  if (index.size() != 1) throw UsageError("expected one message number");
  args.erase(args.begin());
  std::string reason;
  if (!parts.read(*repository, index[0], &reason)) {
    printError(reason);
    return false;
  }
  return true;
}

int attachments(const std::vector<std::string>& input) {
  std::vector<std::string> args = input;
  MessageParts parts;
  if (!readParts(args, parts)) return kExitFailure;
  if (!args.empty()) throw UsageError("too many arguments");
  std::string out;
  for (const auto& part : parts.parts()) out += MessageParts::description(part) + "\n";
  fputs(out.c_str(), stdout);
  return kExitOK;
}

mode_t currentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// Writes the part as DIR/NAME; false with the reason.
bool savePart(const std::string& dir, const std::string& name, const std::string& bytes, bool force,
              std::string* reason) {
  std::string path = tq::appendPathComponent(dir, name);
  const mode_t mode = 0644;  // no execute bits, whatever the part says
  if (!force) {
    tq::FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) {
      *reason = errno == EEXIST ? path + " exists (--force replaces it)" : path + ": " + strerror(errno);
      return false;
    }
    bool ok = tq::FileManager::writeAll(fd.get(), bytes) && fsync(fd.get()) == 0;
    int error = errno;
    fd.reset();
    if (!ok) {
      ::unlink(path.c_str());
      *reason = path + ": " + strerror(error);
    }
    return ok;
  }
  // Replaced by a rename: a link at PATH is replaced itself, never followed.
  tq::ReplacementFile file(path, O_WRONLY);
  if (!file.valid()) {
    *reason = dir + ": " + strerror(errno);
    return false;
  }
  if (!tq::FileManager::writeAll(file.fd(), bytes) || !file.commit(mode & ~currentUmask())) {
    *reason = path + ": " + strerror(errno);
    return false;
  }
  return true;
}

int save(const std::vector<std::string>& input) {
  std::string dir = ".";
  bool force = false;
  auto args = OptionParser().flag("--force", &force).value("--to", &dir).needs("--to", "a folder").parse(input);
  auto attributes = tq::FileManager::attributes(dir, /*traverseLink=*/true);
  if (!attributes || !attributes->isDirectory) {
    printError("no folder " + dir);
    return kExitFailure;
  }
  MessageParts parts;
  if (!readParts(args, parts)) return kExitFailure;
  std::vector<const MessageParts::Part*> chosen;
  if (args.empty()) {
    for (const auto& part : parts.parts())
      if (part.attachment) chosen.push_back(&part);
    if (chosen.empty()) {
      printError("the message has no attachments");
      return kExitFailure;
    }
  } else {
    std::vector<size_t> numbers;
    try {
      numbers = MessageNumbers::parse(args, parts.parts().size());
    } catch (const std::out_of_range&) {
      printError(tq::stringWithFormat("the message has %zu parts (\"attachments\" lists them)", parts.parts().size()));
      return kExitFailure;
    }
    for (size_t n : numbers) chosen.push_back(&parts.parts()[n]);
  }
  int status = kExitOK;
  for (const auto* part : chosen) {
    std::string name = MessageParts::safeFileName(*part), reason;
    if (savePart(dir, name, part->bytes, force, &reason)) {
      fputs((tq::appendPathComponent(dir, name) + "\n").c_str(), stdout);
    } else {
      printError("part " + std::to_string(part->number) + " not saved: " + reason);
      status = kExitFailure;
    }
  }
  return status;
}

CommandRegistration attachmentsRegistration({"attachments", "[MAILBOX] N", attachments});
CommandRegistration saveRegistration({"save", "[MAILBOX] N [PART...] [--to DIR] [--force]", save});

}  // namespace
}  // namespace mirabox::cli
