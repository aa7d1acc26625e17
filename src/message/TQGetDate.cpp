// The date parser: a scanner that classifies words through fixed tables and a
// recursive-descent reading of the date grammar (times, zones, day names,
// calendar dates, relative items), followed by the conversion to seconds.
// All state lives in one Parse object on the caller's stack.
#include "message/TQGetDate.h"

#include <time.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <atomic>
#include <mutex>

namespace mirabox {
namespace {

// Turns free-form date text into epoch seconds in three stages. Scanner hands out classified
// tokens with lookahead, parseItem dispatches on the first token and fills a Parse whose date
// starts at the reference day, and TQGetDate then checks the item counts and computes the result.
// The calendar part goes through convert first, then relative seconds and months are added, then a
// weekday moves the day, so the later steps work on an already resolved time. setUpZone has to run
// before the first localTime call, because localtime_r need not read TZ itself.
enum class Kind {
  End,
  UNumber,
  SNumber,
  Month,
  Day,
  Zone,
  DayZone,
  Meridian,
  MinuteUnit,
  MonthUnit,
  SecUnit,
  Ago,
  Dst,
  Unknown,
  Colon,
  Comma,
  Slash,
  Other,
};

enum Meridian { kAM, kPM, k24 };
enum DstMode { kDstOn, kDstOff, kDstMaybe };

struct Token {
  Kind kind = Kind::End;
  int64_t value = 0;
  int digits = 0;  // digits written, for numbers; 0 for ordinal words
};

struct Entry {
  const char* name;
  Kind kind;
  int value;
};

// Words of three letters match by prefix in classify, so "mar" finds march; only longer short
// forms such as "tues" or "sept" need a row of their own. Sunday is 0, the numbering of tm_wday.
const Entry kMonthsAndDays[] = {
    {"january", Kind::Month, 1},    {"february", Kind::Month, 2}, {"march", Kind::Month, 3},
    {"april", Kind::Month, 4},      {"may", Kind::Month, 5},      {"june", Kind::Month, 6},
    {"july", Kind::Month, 7},       {"august", Kind::Month, 8},   {"september", Kind::Month, 9},
    {"sept", Kind::Month, 9},       {"october", Kind::Month, 10}, {"november", Kind::Month, 11},
    {"december", Kind::Month, 12},  {"sunday", Kind::Day, 0},     {"monday", Kind::Day, 1},
    {"tuesday", Kind::Day, 2},      {"tues", Kind::Day, 2},       {"wednesday", Kind::Day, 3},
    {"wednes", Kind::Day, 3},       {"thursday", Kind::Day, 4},   {"thur", Kind::Day, 4},
    {"thurs", Kind::Day, 4},        {"friday", Kind::Day, 5},     {"saturday", Kind::Day, 6},
};

// MinuteUnit rows count minutes and MonthUnit rows count months, so a year is 12 and a week is 7 *
// 1440 = 10080. Years and months stay apart from the rest because their length in seconds varies.
const Entry kUnits[] = {
    {"year", Kind::MonthUnit, 12},      {"month", Kind::MonthUnit, 1},    {"fortnight", Kind::MinuteUnit, 20160},
    {"week", Kind::MinuteUnit, 10080},  {"day", Kind::MinuteUnit, 1440},  {"hour", Kind::MinuteUnit, 60},
    {"minute", Kind::MinuteUnit, 1},    {"min", Kind::MinuteUnit, 1},     {"second", Kind::SecUnit, 1},
    {"sec", Kind::SecUnit, 1},
};

// Ordinal words are UNumber tokens, so the grammar takes them like digits: "third Tuesday" reads
// as "3 Tuesday". "last" is -1 and counts backwards. "second" isn't listed, because the units
// table is searched first and claims it.
const Entry kRelative[] = {
    {"tomorrow", Kind::MinuteUnit, 1440}, {"yesterday", Kind::MinuteUnit, -1440}, {"today", Kind::MinuteUnit, 0},
    {"now", Kind::MinuteUnit, 0},         {"last", Kind::UNumber, -1},            {"this", Kind::MinuteUnit, 0},
    {"next", Kind::UNumber, 2},           {"first", Kind::UNumber, 1},            {"third", Kind::UNumber, 3},
    {"fourth", Kind::UNumber, 4},         {"fifth", Kind::UNumber, 5},            {"sixth", Kind::UNumber, 6},
    {"seventh", Kind::UNumber, 7},        {"eighth", Kind::UNumber, 8},           {"ninth", Kind::UNumber, 9},
    {"tenth", Kind::UNumber, 10},         {"eleventh", Kind::UNumber, 11},        {"twelfth", Kind::UNumber, 12},
    {"ago", Kind::Ago, 1},
};

// Values are minutes west of UTC, so zones east of it are negative. A DayZone row holds the offset
// of its standard time; convert takes off the daylight hour, which makes "edt" 300 - 60 = 240
// minutes.
const Entry kZones[] = {
    {"gmt", Kind::Zone, 0},        {"ut", Kind::Zone, 0},         {"utc", Kind::Zone, 0},
    {"cut", Kind::Zone, 0},        {"z", Kind::Zone, 0},          {"wet", Kind::Zone, 0},
    {"bst", Kind::DayZone, 0},     {"nst", Kind::Zone, 210},      {"ndt", Kind::DayZone, 210},
    {"ast", Kind::Zone, 240},      {"adt", Kind::DayZone, 240},   {"est", Kind::Zone, 300},
    {"edt", Kind::DayZone, 300},   {"cst", Kind::Zone, 360},      {"cdt", Kind::DayZone, 360},
    {"mst", Kind::Zone, 420},      {"mdt", Kind::DayZone, 420},   {"pst", Kind::Zone, 480},
    {"pdt", Kind::DayZone, 480},   {"yst", Kind::Zone, 540},      {"ydt", Kind::DayZone, 540},
    {"akst", Kind::Zone, 540},     {"akdt", Kind::DayZone, 540},  {"hst", Kind::Zone, 600},
    {"hast", Kind::Zone, 600},     {"hadt", Kind::DayZone, 600},  {"ces", Kind::DayZone, -60},
    {"cest", Kind::DayZone, -60},  {"mez", Kind::Zone, -60},      {"mezt", Kind::DayZone, -60},
    {"met", Kind::Zone, -60},      {"eet", Kind::Zone, -120},     {"msk", Kind::Zone, -180},
    {"msd", Kind::DayZone, -180},  {"wast", Kind::Zone, -480},    {"wadt", Kind::DayZone, -480},
    {"hkt", Kind::Zone, -480},     {"cct", Kind::Zone, -480},     {"jst", Kind::Zone, -540},
    {"kst", Kind::Zone, -540},     {"kdt", Kind::Zone, -540},     {"cast", Kind::Zone, -570},
    {"cadt", Kind::DayZone, -570}, {"east", Kind::Zone, -600},    {"eadt", Kind::DayZone, -600},
    {"cet", Kind::Zone, -60},      {"nzst", Kind::Zone, -720},    {"nzdt", Kind::DayZone, -720},
};

// Military zones a-z (j is not a zone); INT32 marks the hole.
const int kMilitary[26] = {60,   120,  180,  240,  300,  360,  420,  480,  540,  -99999, 600,  660,  720,
                           -60,  -120, -180, -240, -300, -360, -420, -480, -540, -600,   -660, -720, 0};

template <size_t N>
const Entry* lookup(const Entry (&table)[N], const char* word) {
  for (const Entry& e : table)
    if (strcmp(e.name, word) == 0) return &e;
  return nullptr;
}

// Rewrites word in place while it tries the tables in turn, and the first match wins, so the order
// of the steps decides what a word that fits several tables means. A word no table knows becomes
// Unknown, which parseItem refuses.
Token classify(char* word) {
  for (char* p = word; *p; ++p) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
  // These come before the abbreviation test, which would cut the final dot off "a.m." and miss it.
  if (!strcmp(word, "am") || !strcmp(word, "a.m.")) return {Kind::Meridian, kAM};
  if (!strcmp(word, "pm") || !strcmp(word, "p.m.")) return {Kind::Meridian, kPM};

  size_t len = strlen(word);
  bool abbreviation = len == 3 || (len == 4 && word[3] == '.');
  if (abbreviation) {
    if (len == 4) word[3] = '\0';
    for (const Entry& e : kMonthsAndDays)
      if (strncmp(e.name, word, 3) == 0) return {e.kind, e.value};
  } else if (const Entry* e = lookup(kMonthsAndDays, word)) {
    return {e->kind, e->value};
  }
  if (const Entry* e = lookup(kZones, word)) return {e->kind, e->value};
  if (!strcmp(word, "dst")) return {Kind::Dst, 0};
  if (const Entry* e = lookup(kUnits, word)) return {e->kind, e->value};
  len = strlen(word);
  // Plural units: "hours" is looked up as "hour". The "s" is put back afterwards, since the steps
  // below need the whole word, and a lone "s" is left for the military zones.
  if (len > 1 && word[len - 1] == 's') {
    word[len - 1] = '\0';
    const Entry* e = lookup(kUnits, word);
    word[len - 1] = 's';
    if (e) return {e->kind, e->value};
  }
  if (const Entry* e = lookup(kRelative, word)) return {e->kind, e->value};
  if (len == 1 && word[0] >= 'a' && word[0] <= 'z' && kMilitary[word[0] - 'a'] != -99999)
    return {Kind::Zone, kMilitary[word[0] - 'a']};
  // Last try for a dotted zone: the dots are squeezed out in place, so "g.m.t." becomes "gmt". out
  // never passes in, so no unread character is overwritten.
  char* out = word;
  bool hadDot = false;
  for (char* in = word; *in; ++in) {
    if (*in == '.')
      hadDot = true;
    else
      *out++ = *in;
  }
  *out = '\0';
  if (hadDot)
    if (const Entry* e = lookup(kZones, word)) return {e->kind, e->value};
  return {Kind::Unknown, 0};
}

class Scanner {
 public:
  explicit Scanner(std::string_view text) : _p(text.data()), _end(text.data() + text.size()) {
    if (const void* nul = memchr(_p, '\0', text.size())) _end = static_cast<const char*>(nul);
  }

  // The token k places ahead (k < kLookahead).
  const Token& peek(int k) {
    // The reference points into the ring, and later scans reuse consumed slots, so a token needed
    // after consume must be copied.
    while (_count <= k) {
      _ring[(_first + _count) % kLookahead] = scan();
      ++_count;
    }
    return _ring[(_first + k) % kLookahead];
  }
  void consume(int n) {
    // Scans the tokens first if nobody has looked at them yet, so _count can't go below zero.
    peek(n - 1);
    _first = (_first + n) % kLookahead;
    _count -= n;
  }
  bool sawSomething() const { return _sawSomething; }

 private:
  static constexpr int kLookahead = 8;

  Token scan() {
    for (;;) {
      while (_p < _end && isspace(static_cast<unsigned char>(*_p))) ++_p;
      if (_p >= _end) return {Kind::End};
      unsigned char c = static_cast<unsigned char>(*_p);
      if (c == '(') {
        // Comments nest: "(a (b) c)" is skipped as one. One that is never closed uses up the text
        // and counts as its end.
        int depth = 0;
        do {
          if (*_p == '(')
            ++depth;
          else if (*_p == ')')
            --depth;
          ++_p;
        } while (depth > 0 && _p < _end);
        if (depth > 0) return {Kind::End};
        continue;
      }
      _sawSomething = true;
      // In "28-Apr-98" the first dash precedes a letter and is dropped, while the second one makes
      // the SNumber -98; convert later drops the sign.
      if (isdigit(c) || c == '-' || c == '+') {
        int sign = 0;
        if (c == '-' || c == '+') {
          sign = c == '-' ? -1 : 1;
          ++_p;
          if (_p >= _end || !isdigit(static_cast<unsigned char>(*_p))) continue;  // a lone sign is dropped
        }
        int64_t v = 0;
        int digits = 0;
        while (_p < _end && isdigit(static_cast<unsigned char>(*_p))) {
          // Further digits are read but no longer added once v reaches 10^12, so it stays below
          // 10^13 and can't overflow; digits still counts them all.
          if (v < 1000000000000LL) v = v * 10 + (*_p - '0');
          ++digits;
          ++_p;
        }
        if (sign < 0) v = -v;
        return {sign ? Kind::SNumber : Kind::UNumber, v, digits};
      }
      if (isalpha(c)) {
        char word[20];
        size_t n = 0;
        while (_p < _end && (isalpha(static_cast<unsigned char>(*_p)) || *_p == '.')) {
          if (n < sizeof word - 1) word[n++] = *_p;
          ++_p;
        }
        word[n] = '\0';
        return classify(word);
      }
      ++_p;
      if (c == ':') return {Kind::Colon};
      if (c == ',') return {Kind::Comma};
      if (c == '/') return {Kind::Slash};
      return {Kind::Other, c};
    }
  }

  const char* _p;
  const char* _end;
  Token _ring[kLookahead];
  int _first = 0, _count = 0;
  bool _sawSomething = false;
};

bool isNumber(const Token& t) { return t.kind == Kind::UNumber; }
bool isUnit(const Token& t) { return t.kind == Kind::MinuteUnit || t.kind == Kind::MonthUnit || t.kind == Kind::SecUnit; }

// Gathers what the items say. The have counters let TQGetDate refuse a second date, time, zone
// name or weekday; relative items may repeat and add up.
struct Parse {
  int64_t year = 0;
  int yearDigits = 4;  // the reference's year is a full year
  int64_t month = 1, day = 1;
  int64_t hour = 0, minutes = 0, seconds = 0;
  Meridian meridian = k24;
  int64_t timezone = 0;
  DstMode dst = kDstMaybe;
  int64_t dayOrdinal = 0, dayNumber = 0;
  int64_t relSeconds = 0, relMonths = 0;
  int haveTime = 0, haveZone = 0, haveDate = 0, haveDay = 0, haveRel = 0;

  void setZoneFromNumber(int64_t v) {
    // "-0500" arrives as -500 and gives -(-5 * 60 + 0) = 300 minutes west; "+0530" gives -330.
    // Division truncates towards zero, so hours and minutes share the sign.
    timezone = -(v / 100 * 60 + v % 100);
    dst = kDstOff;
  }
  void setYear(const Token& t) {
    year = t.value;
    yearDigits = t.digits;
  }
  // One relative unit, times a number.
  void addRelative(const Token& unit, int64_t count) {
    int64_t amount;
    // Minutes become seconds here, so "3 weeks" adds 3 * 10080 * 60 = 1814400 to relSeconds, while
    // months and years go to relMonths.
    int64_t factor = unit.kind == Kind::MinuteUnit ? unit.value * 60 : unit.value;
    int64_t& sum = unit.kind == Kind::MonthUnit ? relMonths : relSeconds;
    if (__builtin_mul_overflow(count, factor, &amount) || __builtin_add_overflow(sum, amount, &sum) ||
        sum > kRelativeLimit || sum < -kRelativeLimit)
      overflow = true;
    ++haveRel;
  }
  // Far beyond any date this parser accepts, and far from overflowing.
  static constexpr int64_t kRelativeLimit = 1LL << 50;
  bool overflow = false;
};

// Each reader below starts at the item's first token (already classified
// by parseItem), consumes what it read and answers false on a syntax error.

// "10:30", "10:30:15", each optionally followed by a meridian or a zone
// number ("10:30pm", "10:30:15 -0500").
bool parseClockTime(Scanner& s, Parse& st) {
  const Token t0 = s.peek(0);
  if (!isNumber(s.peek(2))) return false;
  st.hour = t0.value;
  st.minutes = s.peek(2).value;
  st.seconds = 0;
  st.meridian = k24;
  ++st.haveTime;
  int used = 3;
  if (s.peek(3).kind == Kind::Colon) {
    if (!isNumber(s.peek(4))) return false;
    st.seconds = s.peek(4).value;
    used = 5;
  }
  const Token after = s.peek(used);
  if (after.kind == Kind::Meridian) {
    st.meridian = static_cast<Meridian>(after.value);
    ++used;
  } else if (after.kind == Kind::SNumber) {
    st.setZoneFromNumber(after.value);
    ++used;
  }
  s.consume(used);
  return true;
}

// A date written month first: the month, the day dayAt tokens on and,
// after the separator, the year. "7/4" and "7/4/1976" (dayAt 2, "/"), "Apr
// 28" and "Apr 28, 1998" (dayAt 1, ",").
bool parseMonthFirstDate(Scanner& s, Parse& st, int dayAt, Kind separator) {
  // "7/4/1976" puts the day at 2, the separator at 3 and the year at 4, five tokens in all. A date
  // without a year keeps the reference's year.
  if (!isNumber(s.peek(dayAt))) return false;
  st.month = s.peek(0).value;
  st.day = s.peek(dayAt).value;
  ++st.haveDate;
  if (s.peek(dayAt + 1).kind != separator) {
    s.consume(dayAt + 1);
    return true;
  }
  if (!isNumber(s.peek(dayAt + 2))) return false;
  st.setYear(s.peek(dayAt + 2));
  s.consume(dayAt + 3);
  return true;
}

// "28 Apr", "28 Apr 1998", and the dashed "28-Apr-98" whose year scans as
// a signed number.
void parseDayMonth(Scanner& s, Parse& st) {
  st.day = s.peek(0).value;
  st.month = s.peek(1).value;
  ++st.haveDate;
  const Token& t2 = s.peek(2);
  if (t2.kind == Kind::UNumber || (t2.kind == Kind::SNumber && t2.digits > 0)) {
    st.setYear(t2);
    s.consume(3);
  } else {
    s.consume(2);
  }
}

// A number alone: the year after a date and a time, else a time ("9" is
// 9:00, "1230" is 12:30).
void parseBareNumber(Scanner& s, Parse& st) {
  const Token t0 = s.peek(0);
  // This reads ctime dates: in "Apr 28 10:30:00 1998" the year comes after the time, when both
  // counters are set. Without a time before it, 1998 would be read as 19:98, which convert
  // refuses.
  if (st.haveTime && st.haveDate && !st.haveRel) {
    st.setYear(t0);
  } else {
    st.hour = t0.value < 100 ? t0.value : t0.value / 100;
    st.minutes = t0.value < 100 ? 0 : t0.value % 100;
    st.seconds = 0;
    st.meridian = k24;
    ++st.haveTime;
  }
  s.consume(1);
}

// An item that starts with an unsigned number: what follows it decides.
bool parseNumberItem(Scanner& s, Parse& st) {
  const Token t0 = s.peek(0);
  const Token t1 = s.peek(1);
  switch (t1.kind) {
    case Kind::Meridian:  // "9pm"
      st.hour = t0.value;
      st.minutes = st.seconds = 0;
      st.meridian = static_cast<Meridian>(t1.value);
      ++st.haveTime;
      s.consume(2);
      return true;
    case Kind::Colon:
      return parseClockTime(s, st);
    case Kind::Slash:
      return parseMonthFirstDate(s, st, 2, Kind::Slash);
    case Kind::Month:
      parseDayMonth(s, st);
      return true;
    case Kind::Day:  // "2 Tuesday": the second Tuesday
      st.dayOrdinal = t0.value;
      st.dayNumber = t1.value;
      ++st.haveDay;
      s.consume(2);
      return true;
    default:
      break;
  }
  if (isUnit(t1)) {  // "3 weeks"
    st.addRelative(t1, t0.value);
    s.consume(2);
    return true;
  }
  parseBareNumber(s, st);
  return true;
}

// A zone name, "EST", "CET DST", or a daylight-saving zone, "EDT".
void parseZone(Scanner& s, Parse& st) {
  const Token t0 = s.peek(0);
  st.timezone = t0.value;
  ++st.haveZone;
  if (t0.kind == Kind::DayZone) {
    st.dst = kDstOn;
    s.consume(1);
  } else if (s.peek(1).kind == Kind::Dst) {
    st.dst = kDstOn;
    s.consume(2);
  } else {
    st.dst = kDstOff;
    s.consume(1);
  }
}

// Reads one item of the grammar; false on a syntax error.
bool parseItem(Scanner& s, Parse& st) {
  const Token t0 = s.peek(0);
  switch (t0.kind) {
    case Kind::UNumber:
      return parseNumberItem(s, st);
    case Kind::SNumber:  // "-3 days"
      if (!isUnit(s.peek(1))) return false;
      st.addRelative(s.peek(1), t0.value);
      s.consume(2);
      return true;
    case Kind::MinuteUnit:
    case Kind::MonthUnit:
    case Kind::SecUnit:
      st.addRelative(t0, 1);
      s.consume(1);
      return true;
    case Kind::Ago:
      // Only valid right after a relative item; the caller checks.
      return false;
    case Kind::Zone:
    case Kind::DayZone:
      parseZone(s, st);
      return true;
    case Kind::Day:  // "Monday", "Monday,"
      st.dayOrdinal = 1;
      st.dayNumber = t0.value;
      ++st.haveDay;
      // The comma is taken here, as in "Tue, 28 Apr 1998"; left in place it would start an item of
      // its own and fail.
      s.consume(s.peek(1).kind == Kind::Comma ? 2 : 1);
      return true;
    case Kind::Month:
      return parseMonthFirstDate(s, st, 1, Kind::Comma);
    default:
      return false;
  }
}

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int64_t monthLength(int64_t year, int64_t month) {
  static const int kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kLengths[month - 1];
}

// Days from 1970-01-01 to the given proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Counts years from March, so that the leap day falls at the end and the month lengths follow
  // one formula. For 1970-01-01 that gives y 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 *
  // 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// tzset() with TZ unset examines /etc/localtime on every call (a stat each
// time, most of the cost of reading a date). The zone is set up again only
// when TZ has changed since the last call (setenv gives a new value a new
// place, so an unchanged pointer is an unchanged value).
void setUpZone() {
  static std::mutex mutex;
  static std::atomic<bool> ready{false};
  static std::atomic<const char*> seen{nullptr};
  static bool done = false, lastSet = false;
  static char last[256];
  const char* tz = getenv("TZ");
  if (ready.load(std::memory_order_acquire) && tz == seen.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> guard(mutex);
  seen.store(tz, std::memory_order_relaxed);
  // A value too long for last can't be compared next time, so done and ready stay false and the
  // next call runs tzset again.
  bool fits = !tz || strlen(tz) < sizeof last;
  if (done && fits && lastSet == (tz != nullptr) && (!tz || strcmp(tz, last) == 0)) {
    ready.store(true, std::memory_order_release);
    return;
  }
  tzset();
  done = fits;
  lastSet = tz != nullptr;
  if (tz && fits) strcpy(last, tz);
  ready.store(fits, std::memory_order_release);
}

bool localTime(int64_t t, struct tm* out) {
  time_t tt = static_cast<time_t>(t);
  return localtime_r(&tt, out) != nullptr;
}

bool isDaylight(int64_t t) {
  struct tm tm;
  return localTime(t, &tm) && tm.tm_isdst > 0;
}

// A calendar time to seconds since 1970, or -1.
int64_t convert(int64_t month, int64_t day, int64_t year, int yearDigits, int64_t hour, int64_t minutes,
                int64_t seconds, Meridian meridian, DstMode dst, int64_t timezone) {
  // The year of "28-Apr-98" arrives as -98 with two digits, so it becomes 98 and then 1998. A
  // four-digit "0098" stays the year 98.
  if (year < 0) year = -year;
  if (yearDigits <= 2 && year < 100) year += year < 50 ? 2000 : 1900;
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > monthLength(year, month)) return -1;
  if (minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59) return -1;
  int64_t h;
  switch (meridian) {
    case k24:
      if (hour < 0 || hour > 23) return -1;
      h = hour;
      break;
    case kAM:
      if (hour < 1 || hour > 12) return -1;
      // 12 am is hour 0 and 12 pm is hour 12, because 12 % 12 is 0. With a meridian, hours 0 and
      // 13 are refused.
      h = hour % 12;
      break;
    case kPM:
    default:
      if (hour < 1 || hour > 12) return -1;
      h = hour % 12 + 12;
      break;
  }
  // "28 Apr 1998 10:30 EDT" gives 10344 * 86400 + 300 * 60 + 37800 = 893777400, and taking off the
  // daylight hour leaves 893773800, which is 14:30 UTC.
  int64_t result = daysFromCivil(year, month, day) * 86400 + timezone * 60 + h * 3600 + minutes * 60 + seconds;
  if (dst == kDstOn || (dst == kDstMaybe && isDaylight(result))) result -= 3600;
  return result;
}

// The distance from start to future, adjusted so that the local hour stays the same across a
// daylight-saving change. From 10:00 to a future that reads 11:00 the adjustment is 11 - 12 = -1
// hour.
int64_t dstCorrect(int64_t start, int64_t future) {
  struct tm a, b;
  if (!localTime(start, &a) || !localTime(future, &b)) return future - start;
  // Adding 1 before % 24 makes 23 into 0 and midnight into 1, so a one-hour shift across midnight
  // still counts as one hour and not 23.
  return (future - start) + ((a.tm_hour + 1) % 24 - (b.tm_hour + 1) % 24) * 3600LL;
}

}  // namespace

int64_t TQGetDate(std::string_view text, const TQDateReference* reference) {
  setUpZone();
  int64_t now;
  int64_t zone;
  if (reference) {
    now = reference->seconds;
    zone = reference->minutesWest;
  } else {
    now = static_cast<int64_t>(time(nullptr));
    zone = static_cast<int64_t>(::timezone) / 60;
  }
  struct tm ref;
  if (!localTime(now, &ref)) return -1;

  Parse st;
  st.year = ref.tm_year + 1900;
  st.month = ref.tm_mon + 1;
  st.day = ref.tm_mday;
  st.timezone = zone;

  Scanner s(text);
  while (s.peek(0).kind != Kind::End) {
    // Found out before parseItem consumes the tokens, so that "ago" is accepted only after a
    // relative item.
    bool relativeItem = isUnit(s.peek(0)) ||
                        ((s.peek(0).kind == Kind::UNumber || s.peek(0).kind == Kind::SNumber) && isUnit(s.peek(1)));
    if (!parseItem(s, st)) return -1;
    if (relativeItem && s.peek(0).kind == Kind::Ago) {
      // "ago" turns round all amounts gathered so far, so "1 month 2 days ago" goes back by both.
      st.relSeconds = -st.relSeconds;
      st.relMonths = -st.relMonths;
      s.consume(1);
    }
  }
  // Nothing but blanks and comments names no date.
  if (!s.sawSomething() || st.overflow) return -1;
  if (st.haveTime > 1 || st.haveZone > 1 || st.haveDate > 1 || st.haveDay > 1) return -1;

  int64_t start;
  if (st.haveDate || st.haveTime || st.haveDay) {
    start = convert(st.month, st.day, st.year, st.yearDigits, st.hour, st.minutes, st.seconds, st.meridian, st.dst,
                    st.timezone);
    if (start < 0) return -1;
  } else {
    start = now;
    // Neither date, time, weekday nor relative item was given, as with a zone name alone: the
    // answer is the local midnight that starts the reference day.
    if (!st.haveRel) {
      struct tm tm = ref;
      tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
      tm.tm_isdst = -1;
      time_t midnight = mktime(&tm);
      if (midnight == static_cast<time_t>(-1)) return -1;
      start = static_cast<int64_t>(midnight);
    }
  }

  start += st.relSeconds;
  if (st.relMonths != 0) {
    struct tm tm;
    if (!localTime(start, &tm)) return -1;
    // Counts months from January 1900. January 1998 less two months is 98 * 12 + 0 - 2 = 1174,
    // which gives year 97 and remainder 10, November 1997.
    int64_t m = tm.tm_year * 12LL + tm.tm_mon + st.relMonths;
    int64_t year = m / 12 + 1900, month = m % 12 + 1;
    if (month < 1) {
      month += 12;
      --year;
    }
    // convert refuses a day the target month lacks, so 31 January plus one month makes the whole
    // text fail.
    int64_t moved = convert(month, tm.tm_mday, year, 4, tm.tm_hour, tm.tm_min, tm.tm_sec, k24, kDstMaybe, st.timezone);
    if (moved < 0) return -1;
    start += dstCorrect(start, moved);
  }
  // A weekday beside a full date is ignored, even if it contradicts the date.
  if (st.haveDay && !st.haveDate) {
    struct tm tm;
    if (!localTime(start, &tm)) return -1;
    int64_t future = start + 86400LL * ((st.dayNumber - tm.tm_wday + 7) % 7);
    // From a Monday, "2 Tuesday" moves 1 + 7 = 8 days and "last Tuesday" 1 - 7 = -6. An ordinal of
    // 1 adds no week.
    future += 7 * 86400LL * (st.dayOrdinal <= 0 ? st.dayOrdinal : st.dayOrdinal - 1);
    start += dstCorrect(start, future);
  }
  if (start < 0) return -1;
  return start == -1 ? 0 : start;
}

}  // namespace mirabox
