// The date-text parser: turns the free-form dates found in mail (RFC 5322
// "Date:" values, the ctime form of mbox separator lines, and the looser
// forms people and old mailers write) into seconds since 1 January 1970 UTC.
// Every call keeps its parse state on its own stack, so calls may overlap
// from any thread; nothing is allocated and nothing is retained.
#pragma once

#include <cstdint>
#include <string_view>

namespace mirabox {

// The time that texts without a full date are read against: seconds since
// 1970 and the zone's offset in minutes west of UTC.
struct TQDateReference {
  int64_t seconds = 0;
  int minutesWest = 0;
};

// Seconds since 1970 UTC, or -1 when the text cannot be parsed or names an
// impossible date (a computed value of exactly -1 is returned as 0). Without
// a reference, the current time and the local zone are taken. A NUL byte ends
// the text. Four-digit years are taken as given; two-digit years 00-49 are
// 2000-2049 and 50-99 are 1950-1999. Dates before 1970 and years past 9999
// are refused.
int64_t TQGetDate(std::string_view text, const TQDateReference* reference = nullptr);

}  // namespace mirabox
