// "inspect date TEXT" and "inspect header FILE": what the message model
// makes of a date text and of a message's header.
#include <cinttypes>
#include <cstdio>

#include "cli/Command.h"
#include "foundation/FileManager.h"
#include "foundation/TQString.h"
#include "message/EncodedWords.h"
#include "message/Header.h"
#include "message/TQGetDate.h"

namespace mirabox::cli {
namespace {

int inspectDate(const std::vector<std::string>& args) {
  if (args.empty()) throw UsageError("expected a date text");
  printf("%" PRId64 "\n", TQGetDate(tq::join(args, " ")));
  return kExitOK;
}

// Each field on its own line: the key as stored, a space and the decoded
// value; a line without a key (the mbox separator) decoded as a whole.
int inspectHeader(const std::vector<std::string>& args) {
  if (args.size() != 1) throw UsageError("expected one FILE");
  std::string text, reason;
  if (!tq::FileManager::readFile(args[0], text, &reason)) {
    printError(reason);
    return kExitFailure;
  }
  auto header = Header::headerWithString(text);
  std::string out;
  for (const auto& field : header->unfoldedFields()) {
    // The key as a stored line has it ("X-Empty:" followed by its newline).
    std::string line = field + "\n";
    std::string_view key = Header::keyForString(line);
    if (key.empty()) {
      out += EncodedWords::decodedHeaderValue(field);
    } else {
      std::string value = EncodedWords::decodedHeaderValue(tq::trimmed(std::string_view(field).substr(key.size())));
      out += key;
      if (!value.empty()) out += " " + value;
    }
    out += '\n';
  }
  fwrite(out.data(), 1, out.size(), stdout);
  return kExitOK;
}

CommandRegistration dateRegistration({"inspect date", "TEXT", inspectDate});
CommandRegistration headerRegistration({"inspect header", "FILE", inspectHeader});

}  // namespace
}  // namespace mirabox::cli
