// Benchmark driver for the mail store; bench/run times it against cat, cp
// and mutt.
//   generate SEED COUNT PATH  a mailbox of COUNT messages with realistic
//                             headers, text bodies and base64 attachments
//   build PATH                remove the table of contents and open the
//                             mailbox (the table is built from the file)
//   open PATH                 open with the existing table; prints the
//                             seconds it took and the peak RSS in kB
//   flag PATH                 change one message's read flag; prints the
//                             bytes written and the seconds
//   compact PATH              mark every tenth message deleted, compact;
//                             prints the seconds of the compaction
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "foundation/NotificationQueue.h"
#include "foundation/ProcessInfo.h"
#include "foundation/TQWorkQueue.h"
#include "foundation/Thread.h"
#include "store/CachedBerkleyMessageRepository.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// All values come from the one _rng, so a mailbox depends on the seed and on the order of the
// draws. A new draw in message() changes the rest of that message and all later ones.
class Generator {
 public:
  explicit Generator(uint64_t seed) : _rng(seed) {}
  // Gives 0 to n - 1. For n = 0 it gives 0 without a draw, which avoids a division by zero.
  uint64_t next(uint64_t n) { return n ? _rng() % n : 0; }
  // The list must not be empty, since the index would then be 0 with nothing there.
  const std::string& pick(const std::vector<std::string>& v) { return v[next(v.size())]; }

  std::string word() {
    static const std::vector<std::string> words = {
        "the",     "report",  "meeting", "project", "budget",  "review", "next",     "week",    "please",
        "attached", "draft",  "update",  "server",  "release", "notes",  "customer", "invoice", "schedule",
        "question", "about",  "thanks",  "for",     "your",    "help",   "we",       "should",  "discuss",
        "results", "quarter", "plan",    "team",    "change",  "request", "status",  "fixed",   "issue",
        "tomorrow", "morning", "lunch",  "office",  "travel",  "hotel",  "flight",   "contract", "signed"};
    return pick(words);
  }
  // Puts single spaces between the words and none at the ends; n = 0 gives an empty string.
  std::string words(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += (i ? " " : "") + word();
    return s;
  }
  // Returns the display name and stores the matching address through the pointer, which must not
  // be null: "Anna Keller" gets anna.keller@ and a drawn domain.
  std::string person(std::string* address) {
    static const std::vector<std::string> first = {"Anna", "Bernd", "Chloe", "David", "Eva", "Farid", "Grace",
                                                   "Hiro", "Ines", "Jonas", "Karin", "Luis", "Mona", "Nils"};
    static const std::vector<std::string> last = {"Keller", "Martin", "Novak", "Olsen", "Petit", "Quist",
                                                  "Rossi", "Schmidt", "Tanaka", "Urban", "Vogel", "Weiss"};
    static const std::vector<std::string> domains = {"example.org", "example.com", "mail.example.net",
                                                     "corp.example", "uni.example.edu", "lists.example.org"};
    std::string f = pick(first), l = pick(last);
    *address = lower(f) + "." + lower(l) + "@" + pick(domains);
    return f + " " + l;
  }
  static std::string lower(std::string s) {
    // tolower is undefined for negative values other than EOF, and a plain char can be negative,
    // hence the cast to unsigned char first.
    for (auto& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
  }
  std::string hex(size_t n) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) s += digits[next(16)];
    return s;
  }
  // The first number runs from 1 to 223, which leaves out 0 and the multicast range from 224 up.
  std::string ip() {
    return std::to_string(next(223) + 1) + "." + std::to_string(next(256)) + "." + std::to_string(next(256)) + "." +
           std::to_string(next(256));
  }
  // Encodes nothing: it draws random letters of the Base64 alphabet, as many as that number of
  // bytes would take. 8000 bytes make 2667 groups, or 10,668 characters, in 140 full lines and one
  // of 28. bytes must be at least 1, because out.back() needs a character.
  std::string base64Lines(size_t bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t chars = (bytes + 2) / 3 * 4;
    out.reserve(chars + chars / 76 + 1);
    for (size_t i = 0; i < chars; ++i) {
      // The mask gives 0 to 63, one index for each letter of the alphabet.
      out += alphabet[_rng() & 63];
      if ((i + 1) % 76 == 0) out += '\n';
    }
    // When the length is a multiple of 76 the loop has already ended the last line, and a second
    // line feed would leave an empty one.
    if (out.back() != '\n') out += '\n';
    return out;
  }

  // Builds one complete mbox entry, from its "From " line to the blank line after it. Addresses,
  // date and time are drawn first because the "From " line, the Received lines and the header
  // fields repeat them.
  std::string message(size_t index) {
    static const char* days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::string fromAddress, toAddress, ccAddress;
    std::string fromName = person(&fromAddress), toName = person(&toAddress);
    // Every 18,000 messages move the year on by one: index 0 gives 2015, 18,000 gives 2016 and
    // 179,999 gives 2024. Days stop at 28, so each exists in every month.
    int year = 2015 + static_cast<int>(index * 10 / 180000), day = 1 + static_cast<int>(next(28));
    const char* month = months[next(12)];
    const char* weekday = days[next(7)];
    char time[16];
    snprintf(time, sizeof time, "%02d:%02d:%02d", static_cast<int>(next(24)), static_cast<int>(next(60)),
             static_cast<int>(next(60)));
    // A day below 10 gets a second space, as in asctime, so the day column is always two wide.
    std::string m = "From " + fromAddress + " " + weekday + " " + month + " " + (day < 10 ? " " : "") +
                    std::to_string(day) + " " + time + " " + std::to_string(year) + "\n";
    m += "Return-Path: <" + fromAddress + ">\n";
    // Two to five Received fields. Their further lines begin with a tab, which marks them as
    // continuations of the same field.
    size_t hops = 2 + next(4);
    for (size_t h = 0; h < hops; ++h)
      m += "Received: from mx" + std::to_string(next(9)) + ".example.net (mx.example.net [" + ip() +
           "])\n\tby mail.example.org (Postfix) with ESMTPS id " + hex(10) + "\n\tfor <" + toAddress + ">; " +
           weekday + ", " + std::to_string(day) + " " + month + " " + std::to_string(year) + " " + time +
           " +0000 (UTC)\n";
    if (next(3) == 0)
      m += "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.net; s=mail;\n\th=from:to:subject:date;"
           " bh=" + hex(44) + ";\n\tb=" + hex(70) + "\n\t " + hex(70) + "\n\t " + hex(36) + "\n";
    m += "Message-ID: <" + hex(16) + "." + std::to_string(index) + "@example.net>\n";
    m += std::string("Date: ") + weekday + ", " + std::to_string(day) + " " + month + " " + std::to_string(year) +
         " " + time + " +0100\n";
    m += "From: " + fromName + " <" + fromAddress + ">\n";
    m += "To: " + toName + " <" + toAddress + ">\n";
    // The address is joined on after person() has filled it in, because the result of person() is
    // part of the left operand of that + and ccAddress is passed by reference.
    if (next(4) == 0) m += "Cc: " + person(&ccAddress) + " <" + ccAddress + ">\n";
    std::string subject = words(2 + next(8));
    if (next(4) == 0) subject = "Re: " + subject;
    // Replaces the whole subject, including any "Re: " from the line before, with an encoded word
    // in about one message of twenty.
    if (next(20) == 0) subject = "=?UTF-8?Q?Gr=C3=BC=C3=9Fe_" + word() + "?=";
    m += "Subject: " + subject + "\n";
    if (next(5) == 0) m += "List-Id: " + word() + " <" + word() + ".lists.example.org>\n";
    m += "X-Mailer: " + std::string(next(2) ? "Mirabox 2.0" : "ExampleMail 7.1") + "\n";
    // In an mbox, R in the Status field means read and O means old, so about one message in six is
    // marked as read.
    if (next(6) == 0) m += "Status: RO\n";
    m += "MIME-Version: 1.0\n";
    // About seven messages in a hundred get an attachment.
    bool attachment = next(100) < 7;
    std::string boundary = "=_" + hex(24);
    if (attachment)
      m += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\n";
    else
      m += "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n";
    m += "\n";
    std::string text;
    size_t lines = 5 + next(40);
    for (size_t l = 0; l < lines; ++l) {
      if (next(12) == 0) text += "> ";
      // The mark before "From" is the mbox quoting. Without it a line could begin with "From " and
      // be taken for the start of another message.
      if (next(200) == 0) text += ">From the earlier message ";
      text += words(3 + next(10)) + "\n";
      if (next(8) == 0) text += "\n";
    }
    // The text becomes the first part of the multipart and the attachment the second, with a size
    // of 8000 to 59,999 bytes before encoding.
    if (attachment) {
      m += "--" + boundary + "\nContent-Type: text/plain; charset=utf-8\n\n" + text + "\n--" + boundary +
           "\nContent-Type: application/pdf; name=\"" + word() + ".pdf\"\nContent-Transfer-Encoding: base64\n"
           "Content-Disposition: attachment; filename=\"" + word() + ".pdf\"\n\n" +
           base64Lines(8000 + next(52000)) + "\n--" + boundary + "--\n";
    } else {
      m += text;
    }
    // The text ends with a line feed, so this one makes the empty line that parts the message from
    // the next "From " line.
    return m + "\n";
  }

 private:
  std::mt19937_64 _rng;
};

// VmHWM is the highest resident size the process has reached so far, in kB. atol skips the blanks
// after the name and stops before the unit. Without such a line the result is -1.
long peakRssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// wchar counts the bytes the process has handed to write calls since it started, whether or not
// they reached the disk. Only the difference of two readings tells what one step wrote.
long long writtenBytes() {
  std::ifstream io("/proc/self/io");
  std::string line;
  while (std::getline(io, line))
    if (line.rfind("wchar:", 0) == 0) return std::atoll(line.c_str() + 6);
  return -1;
}

// Runs what a flag change has left for later. Notifications go first, so that work they may add to
// the queue is there when it is performed.
void flush() {
  tq::NotificationQueue::defaultQueue().flush();
  tq::TQWorkQueue::defaultQueue().performWork();
}

int usage() {
  fprintf(stderr, "usage: bench_store generate SEED COUNT PATH | build PATH | open PATH | flag PATH | compact PATH\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  tq::ProcessInfo::setProcessName("Mirabox");
  tq::Thread::setMainThread();
  if (argc < 3) return usage();
  std::string command = argv[1];
  if (command == "generate" && argc == 5) {
    Generator g(std::strtoull(argv[2], nullptr, 10));
    size_t count = std::strtoull(argv[3], nullptr, 10);
    FILE* out = fopen(argv[4], "wb");
    if (!out) return 1;
    uint64_t total = 0;
    // Messages are made and written one at a time, so memory use does not grow with COUNT.
    for (size_t i = 0; i < count; ++i) {
      std::string m = g.message(i);
      fwrite(m.data(), 1, m.size(), out);
      total += m.size();
    }
    fclose(out);
    printf("%zu messages %" PRIu64 " bytes\n", count, total);
    return 0;
  }
  std::string path = argv[2];
  if (command == "build") {
    // Must come before the mailbox is opened, or the existing table could be used. The result is
    // ignored because there may be no table yet.
    unlink(mirabox::CachedBerkleyMessageRepository::tableOfContentsPathForMailbox(path).c_str());
    auto start = Clock::now();
    auto repo = mirabox::CachedBerkleyMessageRepository::repositoryWithPath(path);
    double elapsed = seconds(start);
    printf("%zu %.3f\n", repo->numberOfMessages(), elapsed);
    // Fails if the load did not rebuild the table, since the time printed would then measure
    // something else.
    return repo->lastLoadRebuilt() ? 0 : 1;
  }
  if (command == "open") {
    auto start = Clock::now();
    auto repo = mirabox::CachedBerkleyMessageRepository::repositoryWithPath(path);
    // Taken before the unread messages are counted, so the time covers only the opening.
    double elapsed = seconds(start);
    size_t unread = repo->unreadCount();
    printf("%zu %zu %.4f %ld\n", repo->numberOfMessages(), unread, elapsed, peakRssKb());
    // The opposite of build: a rebuilt table means that the existing one was not used, so the run
    // fails.
    return repo->lastLoadRebuilt() ? 1 : 0;
  }
  if (command == "flag") {
    auto repo = mirabox::CachedBerkleyMessageRepository::repositoryWithPath(path);
    // Picks the message in the middle: index 90,000 of 180,000. The mailbox must not be empty.
    auto header = repo->headerAtIndex(repo->numberOfMessages() / 2);
    // Read after the opening, so that only bytes written for the flag change are counted.
    long long before = writtenBytes();
    auto start = Clock::now();
    // Turns the flag round instead of setting a fixed value, so that a repeated run on the same
    // mailbox still makes a change.
    header->setRead(!header->isRead());
    // Inside the timed span, so that writes put off to the queues are counted too.
    flush();
    double elapsed = seconds(start);
    printf("%lld %.6f\n", writtenBytes() - before, elapsed);
    return 0;
  }
  if (command == "compact") {
    auto repo = mirabox::CachedBerkleyMessageRepository::repositoryWithPath(path);
    // Marks indexes 0, 10, 20 and so on; of 25 messages, three are marked.
    for (size_t i = 0; i < repo->numberOfMessages(); i += 10) repo->headerAtIndex(i)->setDeleted(true);
    // Done before the clock starts, so that the time of the compaction leaves out the saving of
    // the flags.
    flush();
    auto start = Clock::now();
    bool ok = repo->compact();
    double elapsed = seconds(start);
    // The count is read again after compact(), so it is the number of messages then in the
    // mailbox.
    printf("%zu %.3f\n", repo->numberOfMessages(), elapsed);
    return ok ? 0 : 1;
  }
  // Reached by an unknown command and by generate with the wrong number of arguments, before any
  // file is opened.
  return usage();
}
