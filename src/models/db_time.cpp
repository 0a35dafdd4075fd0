/*
 * Converts between instants, calendar fields and text without the C library's calendar routines,
 * except to look up the local zone offset. An instant is held as Unix seconds plus a nanosecond
 * part, and the offset only affects how it is displayed. FromUnix is where these values are put
 * together, so the clock, arithmetic and parsing paths all return through it with normalised
 * fields. Formatting adds the offset before splitting into date and time, and parsing subtracts it
 * again.
 */
#include "models/db_time.h"

#include <fmt/format.h>
#include <time.h>

#include <cstdlib>

namespace tolv::models {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counting years from March puts the leap day last, so January and February belong to the
  // previous year. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 *
  // 146097 + 135080 - 719468 gives 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. On the last day of an era, doe 146096 becomes
  // 146096 - 100 + 4 - 1 = 145999, which gives year 399 rather than 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// Rounds toward negative infinity, where plain division rounds toward zero. FloorDiv(-1, 86400) is
// -1, so times before 1970 still leave a non-negative remainder.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The offset is looked up for the given instant, not for now, so daylight saving follows the date
// being shown. A failed lookup falls back to UTC.
int32_t LocalOffset(int64_t unix_sec) {
  time_t t = static_cast<time_t>(unix_sec);
  struct tm tm_local{};
  if (localtime_r(&t, &tm_local) == nullptr) return 0;
  return static_cast<int32_t>(tm_local.tm_gmtoff);
}

// Reads exactly `n` digits at `pos`; false when they are not there.
bool Digits(std::string_view s, size_t& pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  // The position and output change only after all digits have matched.
  pos += n;
  out = v;
  return true;
}

}  // namespace

Time Time::Now() { return FromSys(std::chrono::system_clock::now()); }

Time Time::FromSys(std::chrono::system_clock::time_point tp) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  int64_t sec = FloorDiv(ns, 1'000'000'000);
  int32_t nsec = static_cast<int32_t>(ns - sec * 1'000'000'000);
  return FromUnix(sec, nsec, LocalOffset(sec));
}

Time Time::FromUnix(int64_t sec, int32_t nsec, int32_t offset_sec) {
  Time t;
  // Carries whole seconds out of nsec, leaving 0 to 999999999. Comparison relies on this single
  // form: (5, -1) is stored as (4, 999999999).
  t.sec_ = sec + FloorDiv(nsec, 1'000'000'000);
  t.nsec_ = static_cast<int32_t>(nsec - FloorDiv(nsec, 1'000'000'000) * 1'000'000'000);
  t.offset_ = offset_sec;
  return t;
}

std::chrono::system_clock::time_point Time::ToSys() const {
  using namespace std::chrono;
  return system_clock::time_point(
      duration_cast<system_clock::duration>(seconds(sec_) + nanoseconds(nsec_)));
}

Time Time::Add(std::chrono::nanoseconds d) const {
  int64_t n = d.count();
  int64_t s = FloorDiv(n, 1'000'000'000);
  // Both nanosecond parts are below one second, so their sum is at most 1999999998 and fits in
  // int32_t before FromUnix carries it.
  return FromUnix(sec_ + s, nsec_ + static_cast<int32_t>(n - s * 1'000'000'000), offset_);
}

std::chrono::nanoseconds Time::Sub(const Time& other) const {
  // The product needs 128 bits: the zero time lies about 6.4e19 ns before the present, beyond the
  // int64_t range.
  __int128 v = static_cast<__int128>(sec_ - other.sec_) * 1'000'000'000 + (nsec_ - other.nsec_);
  constexpr __int128 kMax = INT64_MAX, kMin = INT64_MIN;
  if (v > kMax) v = kMax;
  if (v < kMin) v = kMin;
  return std::chrono::nanoseconds(static_cast<int64_t>(v));
}

std::string Time::FormatWith(char sep, bool z_for_utc) const {
  int64_t local = sec_ + offset_;
  int64_t days = FloorDiv(local, 86400);
  int64_t secs = local - days * 86400;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}{}{:02d}:{:02d}:{:02d}", y, m, d, sep,
                                secs / 3600, (secs / 60) % 60, secs % 60);
  if (nsec_ != 0) {
    // Padding to nine digits keeps leading zeros significant: 5000 ns becomes "000005000", then
    // "000005" after trimming.
    std::string frac = fmt::format("{:09d}", nsec_);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  if (offset_ == 0 && z_for_utc) {
    out += 'Z';
  } else {
    int32_t off = offset_ < 0 ? -offset_ : offset_;
    out += fmt::format("{}{:02d}:{:02d}", offset_ < 0 ? '-' : '+', off / 3600, (off / 60) % 60);
  }
  return out;
}

std::string Time::Format() const { return FormatWith(' ', false); }
std::string Time::Rfc3339() const { return FormatWith('T', true); }

Time Time::Parse(std::string_view s) {
  size_t p = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  if (!Digits(s, p, 4, y) || p >= s.size() || s[p++] != '-' || !Digits(s, p, 2, mo) ||
      p >= s.size() || s[p++] != '-' || !Digits(s, p, 2, d))
    return Time();
  // Checked before the casts to unsigned and the month arithmetic in DaysFromCivil.
  if (mo < 1 || mo > 12 || d < 1 || d > 31) return Time();
  int32_t nsec = 0, offset = 0;
  // A date alone skips this block and means midnight UTC.
  if (p < s.size()) {
    if (s[p] != ' ' && s[p] != 'T') return Time();
    ++p;
    if (!Digits(s, p, 2, h) || p >= s.size() || s[p++] != ':' || !Digits(s, p, 2, mi) ||
        p >= s.size() || s[p++] != ':' || !Digits(s, p, 2, se))
      return Time();
    if (p < s.size() && s[p] == '.') {
      ++p;
      int n = 0;
      int64_t scale = 100'000'000;
      while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
        // Digits past the ninth are consumed but dropped, so the fraction is truncated, not
        // rounded. ".25" adds 200000000 and then 50000000.
        if (n++ < 9) {
          nsec += static_cast<int32_t>((s[p] - '0') * scale);
          scale /= 10;
        }
        ++p;
      }
      if (n == 0) return Time();
    }
    if (p < s.size()) {
      char c = s[p++];
      if (c == 'Z') {
        offset = 0;
      } else if (c == '+' || c == '-') {
        int oh = 0, om = 0;
        if (!Digits(s, p, 2, oh)) return Time();
        if (p < s.size() && s[p] == ':') ++p;
        // Minutes may be left out: "+05", "+0530" and "+05:30" all get through here.
        if (p < s.size() && !Digits(s, p, 2, om)) return Time();
        offset = (oh * 3600 + om * 60) * (c == '-' ? -1 : 1);
      } else {
        return Time();
      }
      if (p != s.size()) return Time();
    }
  }
  int64_t local = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
                  h * 3600 + mi * 60 + se;
  // The text holds local time, so the offset comes off: 12:00+02:00 is stored as 10:00 UTC.
  return FromUnix(local - offset, nsec, offset);
}

}  // namespace tolv::models
