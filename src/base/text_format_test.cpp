/*
 * Checks the text helpers against tables of inputs and exact expected outputs, with the edge cases
 * next to the ordinary ones: rounding limits, negative durations, stray bytes, and path matches
 * inside longer names. The cases share no state, and most loops print the input on a mismatch to
 * show which row failed.
 */
#include "base/text_format.h"

#include <gtest/gtest.h>

#include <tuple>

namespace tolv::base {
namespace {

using namespace std::chrono;

TEST(DurationTextTest, ShortAndExactForms) {
  struct Case {
    nanoseconds d;
    const char* rounded;  // ShortDurationMs
  };
  // The rows sit around the rounding limit: 400 µs drops to 0, 500 µs goes up to 1 ms, and 999.6
  // ms becomes 1000 ms, which must print as "1s".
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
  // Unrounded forms: 750 ns stays visible here, where the millisecond variant would give "0s".
  // 3661 s is 3600 + 60 + 1.
  std::pair<nanoseconds, std::string> exact[] = {
      {nanoseconds(0), "0s"},        {nanoseconds(750), "750ns"},  {microseconds(250), "250µs"},
      {microseconds(1500), "1.5ms"}, {milliseconds(201), "201ms"}, {milliseconds(2500), "2.5s"},
      {seconds(90), "1m30s"},        {seconds(3661), "1h1m1s"},    {-milliseconds(1500), "-1.5s"}};
  for (auto& [d, text] : exact) EXPECT_EQ(ShortDuration(d), text);
}

TEST(QuoteTextTest, EscapesControlAndStrayBytes) {
  // The string with a NUL needs its length, 13, because a bare literal would end at the NUL. It is
  // split after \x07 since the hex escape would otherwise take in the "de" of "del".
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nnext\r\t", "\"line\\nnext\\r\\t\""},
      {std::string("nul\0bell\x07"
                   "del\x7f",
                   13),
       "\"nul\\x00bell\\x07del\\x7f\""},
      {"中文", "\"中文\""},
      {"bad\xff\xc3", "\"bad\\xff\\xc3\""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(QuoteText(in), want) << in;
}

TEST(PathKeyTest, KeyReplacesWholeNamesOnly) {
  // Pins the key to a fixed value; the cases below compute theirs, so they would not notice a
  // change in how keys are made.
  EXPECT_EQ(PathKey("personal/post/a.md"), "19344cbdd417d5a9");
  const std::string k = "path_key=" + PathKey("post/a.md");
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"open post/a.md: Permission denied", "post/a.md", "open " + k + ": Permission denied"},
      {"open /v/post/a.md and post/a.md", "post/a.md", "open /v/" + k + " and " + k},
      {"post/a.md.bak post/a.mdx xpost/a.md", "post/a.md", "post/a.md.bak post/a.mdx xpost/a.md"},
      {"read \"post/a.md\"", "post/a.md", "read \"" + k + "\""},
      {"Permission denied", "a", "Permission denied"},
      {"anything", "", "anything"},
  };
  for (const auto& [text, path, want] : cases) EXPECT_EQ(KeyPathIn(text, path), want) << text;
}

TEST(HtmlEscapeTest, EntitiesForMarkupCharactersOnly) {
  EXPECT_EQ(HtmlEscape(R"(<img src="x" onerror='a&b'>)"),
            "&lt;img src=&#34;x&#34; onerror=&#39;a&amp;b&#39;&gt;");
  EXPECT_EQ(HtmlEscape("中文 plain"), "中文 plain");
  // Text already in the buffer must survive the append.
  std::string out = "kept ";
  AppendHtmlEscaped(out, "<");
  EXPECT_EQ(out, "kept &lt;");
}

}  // namespace
}  // namespace tolv::base
