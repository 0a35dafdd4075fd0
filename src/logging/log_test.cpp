/*
 * Exercises the logging front through its macros and classes, with a sink that keeps lines in
 * memory. Output and level are process-wide, so tests that install a sink do it through a scoped
 * object that undoes it. The cases cover filtering, the line format, captures, the writer adapter
 * and the fatal exit.
 */
#include "logging/log.h"

#include <gtest/gtest.h>

#include "tests/support/log_line.h"

namespace tolv::logging {
namespace {

// Has no lock of its own: logged lines arrive one at a time under the output lock, and the tests
// read them afterwards.
class MemorySink final : public Sink {
 public:
  void Write(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

// Installs a memory sink for one test and restores the discarding state and level after.
struct ScopedOutput {
  explicit ScopedOutput(bool prefixed = true) : sink(std::make_shared<MemorySink>()) {
    SetOutput(sink, prefixed);
  }
  ~ScopedOutput() {
    SetOutput(nullptr, false);
    SetLevel(saved);
  }
  std::shared_ptr<MemorySink> sink;
  // Initialised before the constructor body runs and before the test can call SetLevel, so it
  // holds the level to go back to.
  Level saved = CurrentLevel();
};

TEST(Log, ParseLevel) {
  struct {
    const char* in;
    Level want;
  } cases[] = {{"debug", Level::kDebug}, {" DEBUG\t", Level::kDebug}, {"info", Level::kInfo},
               {"warn", Level::kWarn},   {"Warning", Level::kWarn},   {"error", Level::kError},
               {"", Level::kInfo},       {"  ", Level::kInfo},        {"verbose", Level::kInfo}};
  for (auto& c : cases) EXPECT_EQ(ParseLevel(c.in), c.want) << '"' << c.in << '"';
}

TEST(Log, LineFormatAndThreshold) {
  ScopedOutput out;
  SetLevel(Level::kInfo);
  LOG_DEBUG("hidden {}", 1);
  LOG_INFO("[vault] opened (n={})", 3);
  LOG_RESULT(false, "[sync] done");
  LOG_RESULT(true, "[sync] failed");
  LOG_ERROR("ends in newline\n");
  // At kInfo the debug line and the successful result, which is logged at debug, are filtered out;
  // info, warn and error remain.
  ASSERT_EQ(out.sink->lines.size(), 3u);
  std::string first = out.sink->lines[0];
  ASSERT_TRUE(first.ends_with("\n"));
  // The parser is given the line without its line feed.
  first.pop_back();
  auto parsed = testing::ParseLogLine(first);
  ASSERT_TRUE(parsed) << first;
  EXPECT_EQ(parsed->file, "log_test.cpp");
  EXPECT_EQ(parsed->level, "INFO");
  EXPECT_EQ(parsed->message, "[vault] opened (n=3)");
  EXPECT_TRUE(out.sink->lines[1].ends_with(": [WARN] [sync] failed\n"));
  EXPECT_TRUE(out.sink->lines[2].ends_with("[ERROR] ends in newline\n"));
  EXPECT_EQ(out.sink->lines[2].find("\n\n"), std::string::npos);

  SetLevel(Level::kDebug);
  LOG_RESULT(false, "[sync] visible now");
  EXPECT_TRUE(out.sink->lines.back().ends_with("[DEBUG] [sync] visible now\n"));
}

TEST(Log, LinePrefixUsesLocalTimeAndBaseName) {
  // 2021-03-04 05:06:07.000089 UTC; the test pins the zone so the digits are known.
  setenv("TZ", "UTC", 1);
  tzset();
  // The remainder of 89 microseconds is padded to six digits, and the directory is cut from the
  // file name.
  EXPECT_EQ(LinePrefix(1614834367000089, "/a/b/store.cpp", 42),
            "2021/03/04 05:06:07.000089 store.cpp:42: ");
  unsetenv("TZ");
  tzset();
}

TEST(Log, UnprefixedOutputAndDiscardBeforeSetup) {
  {
    ScopedOutput out(false);
    LOG_WARN("plain");
    ASSERT_EQ(out.sink->lines.size(), 1u);
    EXPECT_EQ(out.sink->lines[0], "[WARN] plain\n");
  }
  EXPECT_FALSE(Enabled(Level::kError));  // no output: nothing is even formatted
  // A live Capture makes Enabled true for every level, so even this debug line is formatted
  // although no output is set.
  Capture cap;
  LOG_DEBUG("captured anyway");
  EXPECT_TRUE(cap.Contains("captured anyway"));
}

TEST(Log, LevelWriterCutsLineEndsAndReportsItsMaker) {
  ScopedOutput out;
  LevelWriter w(Level::kWarn);
  // Must stay directly below the writer, whose default argument records the line of its
  // construction.
  int made_at = __LINE__ - 1;
  // One letter and four line-end characters make 5, although only "x" is logged.
  EXPECT_EQ(w.Write("x\r\n\r\n"), 5u);
  ASSERT_EQ(out.sink->lines.size(), 1u);
  EXPECT_TRUE(out.sink->lines[0].ends_with(fmt::format("log_test.cpp:{}: [WARN] x\n", made_at)))
      << out.sink->lines[0];
  LevelWriter quiet(Level::kDebug);
  EXPECT_EQ(quiet.Write("dropped"), 7u);
  EXPECT_EQ(out.sink->lines.size(), 1u);
}

TEST(Log, TeeWritesBoth) {
  auto a = std::make_shared<MemorySink>(), b = std::make_shared<MemorySink>();
  TeeSink(a, b)->Write("l\n");
  EXPECT_EQ(a->lines, std::vector<std::string>{"l\n"});
  EXPECT_EQ(b->lines, std::vector<std::string>{"l\n"});
}

// The statement runs in a child process, so its output and level do not leak into other tests. The
// pattern is matched against standard error, which is where ConsoleSink writes.
TEST(LogDeathTest, FatalWritesErrorWhateverTheThresholdAndExits) {
  EXPECT_EXIT(
      {
        SetOutput(ConsoleSink(), false);
        SetLevel(Level::kError);
        LOG_FATAL("[boot] cannot start: {}", "x");
      },
      ::testing::ExitedWithCode(1), R"(\[ERROR\] \[boot\] cannot start: x)");
}

}  // namespace
}  // namespace tolv::logging
