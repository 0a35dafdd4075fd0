#include "segment/keywords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "segment/keyword_seg.h"

namespace tolv::segment {
namespace {

bool Has(const std::vector<std::string>& v, std::string_view s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

TEST(ExtractKeywordsTest, YearMonthKeysComeFirstAndOnce) {
  auto kw = ExtractKeywords("2024 年 03 月 复盘 2024年3月");
  ASSERT_GE(kw.size(), 2u);
  EXPECT_EQ(kw[0], "2024-03");
  EXPECT_EQ(std::count(kw.begin(), kw.end(), "2024-03"), 1);
  EXPECT_TRUE(Has(kw, "复盘"));
  for (size_t i = 1; i < kw.size(); ++i) EXPECT_NE(kw[i].find('-'), 1u) << kw[i];
}

TEST(ExtractKeywordsTest, MixedQueries) {
  struct Case {
    const char* query;
    std::vector<std::string> want;    // in this order, each once
    std::vector<std::string> absent;  // never listed
  };
  const Case cases[] = {
      {"2024年13月 总结", {"2024-13", "总结"}, {}},
      {"Redis 缓存 设计 Redis", {"Redis", "缓存", "设计"}, {"的"}},
      {"我的项目管理系统", {"项目", "管理", "系统"}, {"我", "的"}},
      {"how to deploy nginx on linux", {"deploy", "nginx", "linux"}, {"how", "to", "on"}},
      {"，。！ 的 a 了", {}, {"的", "a", "了"}},
      {"", {}, {}},
  };
  for (const Case& c : cases) {
    auto kw = ExtractKeywords(c.query);
    size_t at = 0;
    for (const auto& w : c.want) {
      auto it = std::find(kw.begin() + at, kw.end(), w);
      ASSERT_NE(it, kw.end()) << c.query << " lacks " << w;
      at = it - kw.begin() + 1;
      EXPECT_EQ(std::count(kw.begin(), kw.end(), w), 1) << c.query << " " << w;
    }
    for (const auto& w : c.absent) EXPECT_FALSE(Has(kw, w)) << c.query << " has " << w;
    for (const auto& w : kw) EXPECT_GE(w.size(), 2u) << c.query;
    if (c.want.empty()) {
      EXPECT_TRUE(kw.empty()) << c.query << " gave " << kw.size();
    }
  }
}

TEST(ExtractKeywordsTest, YearMonthsAreNotLimitedButStopTheWords) {
  std::string q;
  for (int m = 1; m <= 12; ++m) q += "2023年" + std::to_string(m) + "月 ";
  q += "项目 计划 预算 复盘";
  auto kw = ExtractKeywords(q);
  ASSERT_GE(kw.size(), 12u);
  EXPECT_LE(kw.size(), 13u);
  EXPECT_EQ(kw[0], "2023-01");
  EXPECT_EQ(kw[11], "2023-12");
}

TEST(HasLetterOrDigitTest, Categories) {
  struct Case {
    const char* text;
    bool want;
  } cases[] = {{"abc", true}, {"中文", true}, {"٣", true},        {"，。", false},
               {"--", false}, {"", false},    {"\xff\xfe", false}};
  for (const auto& c : cases) EXPECT_EQ(HasLetterOrDigit(c.text), c.want) << c.text;
}

// The segmenter stays loaded while it is used and is loaded again after an idle unload.
TEST(KeywordSegTest, LoadsOnceAndAgainAfterIdleUnload) {
  static std::atomic<int64_t> minutes{0};
  base::SeamOverride<SegmentClock> clock(SegmentClockSeam());
  clock.Set(&SegmentClock::now, [] {
    return std::chrono::steady_clock::time_point() + std::chrono::minutes(minutes.load());
  });
  minutes = 1000;
  (void)KeywordSeg();  // the clock's first use counts from here
  const uint64_t loads = SegmenterLoadCount();
  minutes += 5;
  auto held = KeywordSeg();
  EXPECT_EQ(SegmenterLoadCount(), loads);
  minutes += 9;
  UnloadIdleKeywordSeg();
  EXPECT_TRUE(SegmenterLoaded());
  minutes += 1;
  UnloadIdleKeywordSeg();
  EXPECT_FALSE(SegmenterLoaded());
  // A holder keeps a working segmenter after the unload.
  EXPECT_FALSE(held->CutForSearch("项目管理").empty());
  (void)KeywordSeg();
  EXPECT_EQ(SegmenterLoadCount(), loads + 1);
  EXPECT_TRUE(SegmenterLoaded());
}

// A clock the idle rule reads, stepped by the tests; starts each test with no segmenter loaded.
class SegmentClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.Set(&SegmentClock::now, [] {
      return std::chrono::steady_clock::time_point() + std::chrono::minutes(minutes_.load());
    });
    DropLoaded();
  }
  static void DropLoaded() {
    minutes_ += 100;
    UnloadIdleKeywordSeg();
    ASSERT_FALSE(SegmenterLoaded());
  }
  // A use on a thread outside bulk work, as a save or a search makes.
  static void UseElsewhere() {
    std::thread([] { (void)KeywordSeg(); }).join();
  }

  static inline std::atomic<int64_t> minutes_{100000};
  base::SeamOverride<SegmentClock> clock_{SegmentClockSeam()};
};

// Bulk work drops a segmenter only it used as soon as it ends; one that a save or a search
// touched keeps the idle rule.
TEST_F(SegmentClockTest, BulkWorkDropsWhatOnlyItUsed) {
  struct Case {
    const char* name;
    bool use_before, use_during, loaded_after;
  };
  for (const Case& c : {Case{"only bulk work used it", false, false, false},
                        Case{"a save during the bulk work", false, true, true},
                        Case{"a search before the bulk work", true, false, true}}) {
    SCOPED_TRACE(c.name);
    DropLoaded();
    if (c.use_before) UseElsewhere();
    const uint64_t loads = SegmenterLoadCount();
    {
      BulkSegmentation bulk;
      EXPECT_FALSE(KeywordSeg()->CutForSearch("项目管理").empty());
      (void)KeywordSeg();
      EXPECT_EQ(SegmenterLoadCount(), loads + (c.use_before ? 0 : 1));
      if (c.use_during) UseElsewhere();
    }
    EXPECT_EQ(SegmenterLoaded(), c.loaded_after);
    minutes_ += 9;
    UnloadIdleKeywordSeg();
    EXPECT_EQ(SegmenterLoaded(), c.loaded_after);
    minutes_ += 1;
    UnloadIdleKeywordSeg();
    EXPECT_FALSE(SegmenterLoaded());
  }
}

// Overlapping bulk work drops the segmenter when the last of it ends; a holder keeps a working
// one and the next use loads a fresh one.
TEST_F(SegmentClockTest, BulkWorkDropsWhenTheLastEnds) {
  std::shared_ptr<const Segmenter> held;
  auto outer = std::make_unique<BulkSegmentation>();
  std::thread([&held] {
    BulkSegmentation inner;
    {
      BulkSegmentation nested;
      held = KeywordSeg();
    }
    EXPECT_TRUE(SegmenterLoaded());
  }).join();
  EXPECT_TRUE(SegmenterLoaded());
  outer.reset();
  EXPECT_FALSE(SegmenterLoaded());
  EXPECT_FALSE(held->CutForSearch("项目管理").empty());
  const uint64_t loads = SegmenterLoadCount();
  EXPECT_NE(KeywordSeg(), held);
  EXPECT_EQ(SegmenterLoadCount(), loads + 1);
}

}  // namespace
}  // namespace tolv::segment
