// The SMTP reply reader on its own: single and multi-line replies, and the
// replies it must refuse (no code, a changing code, too many lines, too
// many bytes), whose errors show only the start of what came.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sending/SMTPReplyReader.h"

using mirabox::SMTPReplyReader;

namespace {

std::string repeated(const std::string& text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

// Feeds the lines of text one by one until the reader is done or failed.
SMTPReplyReader::State feed(SMTPReplyReader& reader, const std::string& text, size_t* used) {
  reader.begin();
  size_t start = 0;
  SMTPReplyReader::State state = SMTPReplyReader::State::More;
  while (state == SMTPReplyReader::State::More && start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    state = reader.addLine(std::string_view(text).substr(start, end - start));
    start = end;
  }
  *used = start;
  return state;
}

}  // namespace

TEST(SMTPReplyReader, ReadsOneReplyAndRefusesWhatIsNoneOrTooLarge) {
  struct Case {
    const char* name;
    std::string text;
    SMTPReplyReader::State state;
    int code;
    size_t used;        // bytes of text that belong to the reply (0: all)
    const char* error;  // part of the error of a failed reply
  };
  std::string ehlo = "250-mail.example.org\r\n250-SIZE 1000\r\n250 STARTTLS\r\n";
  Case cases[] = {
      {"one line", "220 ready\r\n", SMTPReplyReader::State::Done, 220, 0, nullptr},
      {"a bare code and LF", "354\n", SMTPReplyReader::State::Done, 354, 0, nullptr},
      {"continuation lines", ehlo, SMTPReplyReader::State::Done, 250, 0, nullptr},
      {"the next reply is left alone", "221 bye\r\n250 more\r\n", SMTPReplyReader::State::Done, 221, 9, nullptr},
      {"no code", "hello there\r\n", SMTPReplyReader::State::Failed, 0, 0, "not an SMTP reply: hello there"},
      {"a code without a separator", "2500 x\r\n", SMTPReplyReader::State::Failed, 0, 0, "not an SMTP reply"},
      {"a code that changes", "250-a\r\n550 b\r\n", SMTPReplyReader::State::Failed, 0, 0, "changes its code"},
      {"too many lines", repeated("250-x\r\n", 400) + "250 end\r\n", SMTPReplyReader::State::Failed, 0, 301 * 7,
       "more than 300 lines"},
      {"too many bytes", repeated("250-" + std::string(1000, 'k') + "\r\n", 100), SMTPReplyReader::State::Failed, 0,
       66 * 1006, "longer than 65536 bytes"},
      {"a reply that has not ended", "250-first\r\n", SMTPReplyReader::State::More, 0, 0, nullptr},
  };
  for (const auto& c : cases) {
    SMTPReplyReader reader;
    size_t used = 0;
    EXPECT_EQ(feed(reader, c.text, &used), c.state) << c.name;
    EXPECT_EQ(used, c.used ? c.used : c.text.size()) << c.name;
    if (c.state == SMTPReplyReader::State::Done) {
      EXPECT_EQ(reader.reply().code, c.code) << c.name;
      EXPECT_EQ(reader.reply().text, c.text.substr(0, used)) << c.name;
    }
    if (c.error) {
      EXPECT_NE(reader.error().find(c.error), std::string::npos) << c.name << ": " << reader.error();
      EXPECT_EQ(reader.reply().code, 0) << c.name;
      // Only the start of what came is shown.
      EXPECT_LT(reader.error().size(), SMTPReplyReader::kShownLength + 100) << c.name;
    }
  }
}

TEST(SMTPReplyReader, ShownTextIsCutAndFreeOfControlCharacters) {
  EXPECT_EQ(SMTPReplyReader::shownText("550 no\r\n"), "550 no\r\n");
  EXPECT_EQ(SMTPReplyReader::shownText(std::string("550 \x1b[2Jx\0y\r\n", 13)), "550 ?[2Jx?y\r\n");
  std::string shown = SMTPReplyReader::shownText(std::string(5000, 'a'));
  EXPECT_EQ(shown, std::string(SMTPReplyReader::kShownLength, 'a') + "[...]");
}
