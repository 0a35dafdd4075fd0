// Time values of the vault database: an instant plus the zone offset it is shown in, stored as
// text "YYYY-MM-DD HH:MM:SS[.fraction]+HH:MM".
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolv::models {

class Time {
 public:
  // The zero time: year 1, January 1, 00:00:00 UTC.
  Time() = default;
  // The current time in the local zone.
  static Time Now();
  // `tp` shown in the local zone.
  static Time FromSys(std::chrono::system_clock::time_point tp);
  // An instant given as seconds and nanoseconds since the Unix epoch, shown with `offset_sec`.
  static Time FromUnix(int64_t sec, int32_t nsec, int32_t offset_sec);
  // Parses the stored text (also accepts "T" as separator, "Z", "+HHMM" and no offset = UTC).
  // Unparseable text gives the zero time.
  static Time Parse(std::string_view text);

  bool IsZero() const { return sec_ == kZeroSec && nsec_ == 0; }
  int64_t UnixSec() const { return sec_; }
  int32_t Nanos() const { return nsec_; }
  int32_t OffsetSec() const { return offset_; }
  std::chrono::system_clock::time_point ToSys() const;
  // Shifted by `d` (same offset).
  Time Add(std::chrono::nanoseconds d) const;
  // this - other, in nanoseconds (saturates far outside ±292 years).
  std::chrono::nanoseconds Sub(const Time& other) const;

  // The database text form, in this time's own offset.
  std::string Format() const;
  // RFC 3339 with up to nine fraction digits ("Z" for offset 0), used in JSON.
  std::string Rfc3339() const;

  // Instants compare regardless of offset.
  friend bool operator==(const Time& a, const Time& b) {
    return a.sec_ == b.sec_ && a.nsec_ == b.nsec_;
  }
  friend std::strong_ordering operator<=>(const Time& a, const Time& b) {
    if (auto c = a.sec_ <=> b.sec_; c != 0) return c;
    return a.nsec_ <=> b.nsec_;
  }

 private:
  static constexpr int64_t kZeroSec = -62135596800;  // 0001-01-01T00:00:00Z
  std::string FormatWith(char sep, bool z_for_utc) const;
  int64_t sec_ = kZeroSec;
  int32_t nsec_ = 0;
  int32_t offset_ = 0;
};

}  // namespace tolv::models
