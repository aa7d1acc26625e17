// The date parser: fixed values, the forms mail carries checked against
// Python's email.utils, relative items against a reference time, and the
// texts that must be refused.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <sstream>

#include "message/Oracle.h"
#include "message/TQGetDate.h"

namespace mirabox {
namespace {

// Pins the time zone to UTC around each date parser test, since a date without a zone is read as
// local time. The tests compare the parser's result, in seconds since 1970, with fixed numbers,
// with values computed from a reference time, or with what Python answers for the same text. A
// refused text gives -1. The fixture saves the caller's zone before changing it and restores it
// afterwards, calling tzset each time so that the C library takes up the change.
class TQGetDateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    // Copied into a string because setenv may invalidate the pointer from getenv. An unset
    // variable is kept apart from an empty one, so that TearDown can unset it again.
    _savedTZ = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (_savedTZ)
      setenv("TZ", _savedTZ->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::optional<std::string> _savedTZ;
};

// 1998-04-29 04:11:01 UTC, a Wednesday.
constexpr int64_t kReference = 893823061;
// Start of the reference day in UTC: the remainder is 15061 seconds, or 04:11:01, which leaves
// 893808000.
constexpr int64_t kReferenceMidnight = kReference - kReference % 86400;
// Passed as the current time, so that relative forms do not depend on the clock.
const TQDateReference kRef{kReference, 0};

TEST_F(TQGetDateTest, FixedValues) {
  struct Case {
    const char* text;
    // 64 bits wide, as several cases lie beyond 2147483647, the largest 32-bit value.
    int64_t expected;
  } cases[] = {
      {"Tue, 28 Apr 98 23:11:01 -0500", 893823061},
      {"Thu, 31 Dec 2026 04:24:21 +0000 (UTC)", 1798691061},
      {"Tue Apr 28 23:11:01 1998", 893805061},
      {"28 Apr 1998 23:11 EST", 893823060},
      {"28 Apr 1998 23:11 EDT", 893823060 - 3600},
      {"Tue, 28 Apr 2001 10:00:00 GMT", 988452000},
      {"Sat, 29 Feb 2000 12:00:00 +0000", 951825600},
      {"Tue, 19 Jan 2038 03:14:08 +0000", 2147483648LL},
      {"Fri, 1 Jan 2100 00:00:00 +0000", 4102444800LL},
      {"Sun, 31 Dec 9999 23:59:59 +0000", 253402300799LL},
      {"1 Jan 00 00:00:00 GMT", 946684800},        // two digits: 2000
      {"1 Jan 49 00:00:00 GMT", 2493072000LL},     // 2049
      {"1 Jan 70 00:00:01 GMT", 1},                // 1970
      {"Thu, 1 Jan 1970 00:00:00 GMT", 0},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Tue, 28 Apr 1998 23:11:01 e.s.t.", 893823061},
      {"Tue, 28 Apr. 1998 23:11:01 -0500", 893823061},
      {"(comment (nested)) Apr 28, 1998 10:00", 893757600},
      {"Apr 28, 1998", 893721600},
      {"4/28/1998 10:00 pm", 893800800},
      {"4/28/98 12:00 am", 893721600},
      {"4/28/98 12:30 pm", 893766600},
      {"28 Apr 1998 10:00:00 +0530", 893737800},
  };
  // A zone offset is subtracted: 10:00 at +0530 is 04:30 UTC. The weekday does not have to fit the
  // date: 28 Apr 2001 was a Saturday, yet the text saying Tue is read by its date. With am and pm,
  // 12:00 am is midnight and 12:30 pm is half past noon.
  for (const auto& c : cases) EXPECT_EQ(TQGetDate(c.text), c.expected) << c.text;
}

// The cases cover days the month lacks, such as 29 Feb in 2100, which is no leap year; times out
// of range; a second date, zone or weekday; years before 1970 or after 9999; and a count too large
// for 64 bits. A reference time is passed, so none is refused merely for want of one.
TEST_F(TQGetDateTest, RefusedTexts) {
  const char* cases[] = {
      "",
      "   (only a comment)  ",
      "31 Apr 1998",
      "29 Feb 1997",
      "29 Feb 2100",
      "Apr 28 1998",  // 1998 read as the time 19:98
      "10:00 EST PST",
      "1 Jan 1969 00:00:00 GMT",
      "1 Jan 50 00:00:00 GMT",  // 1950
      "1 Jan 10000 00:00:00 GMT",
      "28 Apr 1998 24:00",
      "28 Apr 1998 23:60",
      "28 Apr 1998 13:00 pm",
      "28 Apr 1998 0 am",
      "28 Apr 1998 28 Apr 1998",
      "Tue, 28 Apr 1998 23:11:01 -0500 Wed",
      "garbage",
      "28 Apr 1998 10:00 ~",
      "99999999999999999999999 days ago",
  };
  for (const char* text : cases) EXPECT_EQ(TQGetDate(text, &kRef), -1) << text;
}

TEST_F(TQGetDateTest, FormsAgainstReferenceTime) {
  int64_t weekday = (kReferenceMidnight / 86400 + 4) % 7;  // 1970-01-01 was a Thursday
  // First Monday on or after the reference day; adding 7 keeps the remainder from going negative.
  // For Wednesday, 3, it is (1 - 3 + 7) % 7 = 5 days ahead, 4 May.
  int64_t monday = kReferenceMidnight + 86400 * ((1 - weekday + 7) % 7);
  struct Case {
    const char* text;
    int64_t expected;
  } cases[] = {
      {"12:00 am", kReferenceMidnight},
      {"12:30 pm", kReferenceMidnight + 12 * 3600 + 1800},
      {"11:15:30 pm", kReferenceMidnight + 23 * 3600 + 15 * 60 + 30},
      {"3 days ago", kReference - 259200},
      {"+2 hours", kReference + 7200},
      {"now", kReference},
      {"today", kReference},
      {"tomorrow", kReference + 86400},
      {"yesterday", kReference - 86400},
      {"1 fortnight 2 weeks ago", kReference - 2 * 1209600},
      {"monday", monday},
      {"next monday", monday + 7 * 86400},
      {"wednesday", kReferenceMidnight},
      {"2 months", kReference + (31 + 30) * 86400LL},
      {"last year", kReference - 365 * 86400LL},
      {"Apr 30", kReferenceMidnight + 86400},
      {"", -1},
  };
  // A bare time or weekday counts from the reference midnight, while relative items keep the time
  // of day, so "tomorrow" is exactly 86400 seconds later. "ago" turns round both items before it:
  // a fortnight and 2 weeks make 28 days back. Months follow the calendar, so 2 months from 29
  // April is 61 days.
  for (const auto& c : cases) EXPECT_EQ(TQGetDate(c.text, &kRef), c.expected) << c.text;
}

TEST_F(TQGetDateTest, NulEndsTheText) {
  // The length of 29 takes in the NUL and the 7 bytes after it. Those bytes would make the date
  // unreadable if the parser went on past the NUL.
  std::string text("28 Apr 1998 10:00 GMT\0garbage", 29);
  EXPECT_EQ(TQGetDate(text), 893757600);
}

// The forms other mailers write, read as Python's email.utils reads them.
TEST_F(TQGetDateTest, AgreesWithPythonOnRealWorldForms) {
  const char* forms[] = {
      "Tue, 28 Apr 98 23:11:01 -0500",
      "Thu, 31 Dec 2026 04:24:21 +0000 (UTC)",
      "Mon, 2 Jan 2006 15:04:05 +0100",
      "Wed, 03 Jan 2024 09:00:00 +0000",
      "Thu, 1 Jan 1970 00:00:01 GMT",
      "Sat, 29 Feb 2020 12:00:00 +1400",
      "Fri, 31 Dec 1999 23:59:59 -1200",
      "1 Mar 2000 00:00:00 +0000",
      "Sun, 6 Nov 1994 08:49:37 GMT",
      "Sunday, 06-Nov-94 08:49:37 GMT",
      "Tue, 28 Apr 2026 10:00:00 PDT",
      "Tue, 28 Apr 2026 10:00:00 EST",
      "Tue, 28 Apr 2026 10:00:00 CDT",
      "Tue, 28 Apr 2026 10:00:00 MST",
      "Tue, 28 Apr 2026 10:00 -0700",
      "28 Apr 2026 10:00:00 UT",
      "Tue, 28 Apr 2026 10:00:00 +0530 (IST)",
      "Wed, 1 Feb 2012 03:04:05 -0000",
      "Fri, 21 Nov 1997 09:55:06 -0600",
      "Tue, 1 Jul 2003 10:52:37 +0200",
      "Sat, 01 Jan 2000 00:00:00 +0000",
      "Tue, 19 Jan 2038 03:14:08 +0000",
      "Fri, 1 Jan 2100 00:00:00 +0000",
      "Mon, 05 May 03 12:00:00 +0000",
      "Tue, 28 Apr 98 23:11:01 EDT",
      "  Tue, 28 Apr 2026 23:11:01 +0000  ",
      "28 Apr 2026 23:11:01 +0000",
      "Tue, 28 Apr 2026 23:11:01",
      "Tue, 28 Apr 2026 23:11:01 GMT",
      "Tue, 28 Apr 2026 23:11:01 Z",
      "Tue Apr 28 23:11:01 2026",
      "Wed, 29 Feb 2012 00:00:00 -1130",
      "Thu, 15 Oct 2037 07:07:07 +0900",
  };
  std::string input;
  for (const char* f : forms) input += std::string(f) + "\n";
  std::string path = test::writeTemporary("dates.txt", input);
  // Python prints one number per input line. timegm ignores the local zone and the parsed offset
  // is then subtracted; a missing offset counts as 0, which matches the parser only because the
  // fixture sets UTC. Only the line feed is stripped, so the form with surrounding blanks reaches
  // Python unchanged.
  auto result = test::runProgram("/usr/bin/python3",
                                 {"-c",
                                  "import sys, calendar, email.utils\n"
                                  "for line in open(sys.argv[1]):\n"
                                  "    t = email.utils.parsedate_tz(line.rstrip('\\n'))\n"
                                  "    print('None' if t is None else calendar.timegm(t[:9]) - (t[9] or 0))\n",
                                  path});
  ASSERT_EQ(result.status, 0) << result.err;
  std::istringstream answers(result.out);
  // Answers are paired with forms by position, so the loop must run in the order in which the
  // input was written.
  for (const char* f : forms) {
    std::string expected;
    ASSERT_TRUE(std::getline(answers, expected)) << f;
    // Has to stop the test here, because stoll would throw on this word.
    ASSERT_NE(expected, "None") << "Python reads no date in: " << f;
    EXPECT_EQ(TQGetDate(f), std::stoll(expected)) << f;
  }
}

}  // namespace
}  // namespace mirabox
