/*
 * Pins the rounding and the unit choice of the short duration texts with a table of inputs, then
 * checks the unrounded form below and just above one millisecond.
 */
#include "service/duration_text.h"

#include <gtest/gtest.h>

namespace tolv::service {
namespace {

using namespace std::chrono;

TEST(DurationTextTest, ShortForms) {
  struct Case {
    nanoseconds d;
    const char* rounded;  // ShortDurationMs
  };
  // A half rounds up: 400 µs gives "0s", 500 µs gives "1ms". Rounding comes before the unit is
  // chosen, so 999.6 ms becomes 1000 ms and prints as "1s".
  const Case cases[] = {
      {nanoseconds(0), "0s"},
      {microseconds(400), "0s"},
      {microseconds(500), "1ms"},
      {milliseconds(15), "15ms"},
      {milliseconds(999) + microseconds(600), "1s"},
      {milliseconds(1234), "1.234s"},
      {seconds(5), "5s"},
      {milliseconds(5012) + microseconds(400), "5.012s"},
      {minutes(2) + milliseconds(3500), "2m3.5s"},
      {hours(1) + seconds(5), "1h0m5s"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShortDurationMs(c.d), c.rounded) << c.d.count();
  EXPECT_EQ(ShortDuration(microseconds(1500)), "1.5ms");
  EXPECT_EQ(ShortDuration(nanoseconds(1500)), "1.5µs");
  EXPECT_EQ(ShortDuration(nanoseconds(7)), "7ns");
}

}  // namespace
}  // namespace tolv::service
