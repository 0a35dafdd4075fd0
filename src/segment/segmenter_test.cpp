#include "segment/segmenter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace tolv::segment {
namespace {

using Cut = std::vector<std::tuple<size_t, size_t, bool>>;

Cut Pieces(const Segmenter& seg, const std::string& text, bool with_inner) {
  std::vector<Piece> out;
  seg.CutPieces(text, with_inner, out);
  Cut cut;
  for (const Piece& p : out) cut.emplace_back(p.begin, p.end, p.inner);
  return cut;
}

// Chinese runs of the kinds the full-text index cuts: compounds with inner words, words only
// the model finds, single characters, a run the dictionary does not know.
const std::vector<std::string> kTexts = {"我们的项目管理系统上线了",
                                         "中华人民共和国",
                                         "管理员重置了密码",
                                         "今天天气很好",
                                         "小明硕士毕业于中国科学院计算所",
                                         "的",
                                         "龘靐齉",
                                         "企业管理企业管理"};

// One segmenter without a cache is the reference every cached cut is held to.
class SegmenterCacheTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fresh_ = Segmenter::Load(0); }
  static void TearDownTestSuite() { fresh_.reset(); }
  static std::shared_ptr<const Segmenter> fresh_;
};
std::shared_ptr<const Segmenter> SegmenterCacheTest::fresh_;

TEST_F(SegmenterCacheTest, CachedCutsAreTheFreshCutsInBothModes) {
  ASSERT_TRUE(fresh_->HasDictionary());
  auto cached = Segmenter::Load();
  UseCutCache use;
  // Each text in one mode first, then the other, so that a cache that ignored the mode would
  // hand the first mode's pieces to the second.
  for (bool inner_first : {true, false}) {
    for (const auto& t : kTexts) {
      std::string text = t + (inner_first ? "" : "啊");
      for (bool with_inner : {inner_first, !inner_first}) {
        Cut want = Pieces(*fresh_, text, with_inner);
        EXPECT_EQ(Pieces(*cached, text, with_inner), want) << text << " inner=" << with_inner;
        EXPECT_EQ(Pieces(*cached, text, with_inner), want) << text << " again";
      }
    }
  }
  auto stats = cached->CutCache();
  EXPECT_EQ(stats.misses, 2 * 2 * kTexts.size());
  EXPECT_EQ(stats.hits, stats.misses);
  EXPECT_EQ(stats.entries, stats.misses);
  // Inner words differ from the mixed cut alone, or the modes would prove nothing.
  EXPECT_NE(Pieces(*fresh_, kTexts[1], true), Pieces(*fresh_, kTexts[1], false));
}

TEST_F(SegmenterCacheTest, ACachedCutIsAppendedAfterWhatTheCallerHolds) {
  auto cached = Segmenter::Load();
  UseCutCache use;
  for (int round = 0; round < 2; ++round) {  // a miss, then a hit
    std::vector<Piece> out{{0, 3, false}};
    cached->CutPieces("项目管理", true, out);
    std::vector<Piece> alone;
    fresh_->CutPieces("项目管理", true, alone);
    ASSERT_EQ(out.size(), alone.size() + 1) << round;
    EXPECT_EQ(out[0].end, 3u);
    for (size_t i = 0; i < alone.size(); ++i) {
      EXPECT_EQ(out[i + 1].begin, alone[i].begin) << round;
      EXPECT_EQ(out[i + 1].end, alone[i].end) << round;
    }
  }
}

TEST_F(SegmenterCacheTest, ASmallCacheStaysInItsBoundAndStillCutsRight) {
  constexpr size_t kLimit = 4096;
  auto cached = Segmenter::Load(kLimit);
  UseCutCache use;
  // Distinct texts: the same runs with tails of different lengths.
  std::vector<std::string> texts(120);
  for (size_t i = 0; i < texts.size(); ++i) {
    texts[i] = kTexts[i % kTexts.size()];
    for (size_t k = 0; k <= i / kTexts.size(); ++k) texts[i] += "天";
  }
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& t : texts) {
      ASSERT_EQ(Pieces(*cached, t, true), Pieces(*fresh_, t, true)) << t;
      EXPECT_LE(cached->CutCache().bytes, kLimit);
    }
  }
  auto stats = cached->CutCache();
  EXPECT_GT(stats.entries, 0u);
  // The second pass found the early texts evicted and cut them again.
  EXPECT_GT(stats.misses, texts.size());
  // A text that alone would take much of the cache is cut but not kept.
  std::string long_run;
  while (long_run.size() < kLimit) long_run += "项目管理系统";
  EXPECT_EQ(Pieces(*cached, long_run, false), Pieces(*fresh_, long_run, false));
  EXPECT_LE(cached->CutCache().bytes, kLimit);
  auto before = cached->CutCache().hits;
  (void)Pieces(*cached, long_run, false);
  EXPECT_EQ(cached->CutCache().hits, before);
}

TEST_F(SegmenterCacheTest, CutsOutsideAScopeLeaveTheCacheAlone) {
  auto cached = Segmenter::Load();
  for (const auto& t : kTexts) EXPECT_EQ(Pieces(*cached, t, true), Pieces(*fresh_, t, true)) << t;
  auto stats = cached->CutCache();
  EXPECT_EQ(stats.entries, 0u);
  EXPECT_EQ(stats.hits + stats.misses, 0u);
  {
    UseCutCache outer;
    UseCutCache inner;  // scopes nest
    (void)Pieces(*cached, kTexts[0], true);
  }
  (void)Pieces(*cached, kTexts[0], true);
  stats = cached->CutCache();
  EXPECT_EQ(stats.entries, 1u);
  EXPECT_EQ(stats.misses, 1u);
  EXPECT_EQ(stats.hits, 0u);
}

}  // namespace
}  // namespace tolv::segment
