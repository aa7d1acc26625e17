// "inspect encode|decode base64|qp|uu" (standard input to standard output,
// byte for byte) and "inspect md5 TEXT": the transfer codings and the digest.
#include <cstdio>

#include "cli/Command.h"
#include "foundation/TQString.h"
#include "message/Base64.h"
#include "message/MD5.h"
#include "message/QuotedPrintable.h"
#include "message/TQUUCoder.h"

namespace mirabox::cli {
namespace {

// Collects input in one string until fread returns nothing, because the coders below take the
// whole text at once. Bytes are appended by count, so zero bytes in binary input survive; empty
// input gives an empty string.
std::string readStandardInput() {
  std::string data;
  char buffer[1 << 16];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, stdin)) > 0) data.append(buffer, n);
  return data;
}

// True only when stdio took the full count and the flush succeeded: output is buffered, so a full
// disk may show up only at fflush.
bool writeStandardOutput(const std::string& data) {
  return fwrite(data.data(), 1, data.size(), stdout) == data.size() && fflush(stdout) == 0;
}

// The result refers into args, so it is valid only as long as they are. Encoding passes 2 for
// maxArgs to admit a NAME, which is then limited to uu: "uu a.bin" passes, "base64 a.bin" is
// refused.
const std::string& codingArgument(const std::vector<std::string>& args, size_t maxArgs) {
  if (args.empty() || args.size() > maxArgs) throw UsageError("expected base64, qp or uu");
  const std::string& coding = args[0];
  if (coding != "base64" && coding != "qp" && coding != "uu") throw UsageError("unknown coding: " + coding);
  if (coding != "uu" && args.size() > 1) throw UsageError("too many arguments");
  return coding;
}

int inspectEncode(const std::vector<std::string>& args) {
  const std::string& coding = codingArgument(args, 2);
  std::string data = readStandardInput();
  std::string out;
  if (coding == "base64")
    out = encodedBase64Value(data);
  else if (coding == "qp")
    out = quotedPrintableStringWithData(data);
  else
    out = TQUUCoder::encodedText(data, 0644, args.size() > 1 ? args[1] : "stdin");
  if (!writeStandardOutput(out)) {
    printError("cannot write the output");
    return kExitFailure;
  }
  return kExitOK;
}

int inspectDecode(const std::vector<std::string>& args) {
  const std::string& coding = codingArgument(args, 1);
  std::string text = readStandardInput();
  std::string out;
  if (coding == "base64") {
    out = decodedBase64Value(text);
  } else if (coding == "qp") {
    out = decodeQuotedPrintableWithString(text);
  } else {
    // The reader keeps its place: the loop below takes lines up to and including the begin line,
    // and decodeLines carries on from there.
    auto lines = TQUUCoder::linesOfText(text);
    std::string_view line;
    bool begun = false;
    while (!begun && lines(line)) begun = TQUUCoder::parseBeginLine(line).has_value();
    if (!begun) {
      printError("no \"begin\" line");
      return kExitFailure;
    }
    bool sawEnd = false;
    // A failure returns before the write, so partly decoded data never reaches standard output.
    if (!TQUUCoder::decodeLines(lines, out, &sawEnd)) {
      printError("short file: the data ends before its last line");
      return kExitFailure;
    }
    // A missing end line costs only a warning; the decoded data is still written.
    if (!sawEnd) printError("warning: no \"end\" line");
  }
  if (!writeStandardOutput(out)) {
    printError("cannot write the output");
    return kExitFailure;
  }
  return kExitOK;
}

int inspectMD5(const std::vector<std::string>& args) {
  if (args.empty()) throw UsageError("expected a text");
  // Separate arguments are hashed with one space between them: a and b give the digest of "a b".
  printf("%s\n", stringWithMD5Encoding(tq::join(args, " ")).c_str());
  return kExitOK;
}

CommandRegistration encodeRegistration({"inspect encode", "base64|qp|uu [NAME]", inspectEncode});
CommandRegistration decodeRegistration({"inspect decode", "base64|qp|uu", inspectDecode});
CommandRegistration md5Registration({"inspect md5", "TEXT", inspectMD5});

}  // namespace
}  // namespace mirabox::cli
