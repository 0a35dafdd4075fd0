// The stored vector form and cosine similarity.
#include "service/vectors.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <random>
#include <vector>

namespace tolv::service {
namespace {

TEST(VectorBytes, AreLittleEndianFloat32AndRoundTrip) {
  // 1.0f is 0x3f800000, -2.5f is 0xc0200000.
  const std::vector<uint8_t> bytes = {0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x20, 0xc0};
  EXPECT_EQ(DecodeVector(bytes), (std::vector<float>{1.0f, -2.5f}));
  const std::vector<float> values = {1.0f, -2.5f};
  EXPECT_EQ(EncodeVector(values), bytes);

  // A trailing partial value is ignored; fewer than four bytes decode to nothing.
  std::vector<uint8_t> ragged = bytes;
  ragged.push_back(0x7f);
  EXPECT_EQ(DecodeVector(ragged).size(), 2u);
  EXPECT_TRUE(DecodeVector(std::vector<uint8_t>{1, 2, 3}).empty());
}

TEST(CosineSim, ScoresDirectionAndRefusesMismatchedOrZeroVectors) {
  using V = std::vector<float>;
  struct Case {
    V a, b;
    double want;
  };
  const Case cases[] = {
      {{1, 2, 3}, {1, 2, 3}, 1.0},
      {{1, 0}, {0, 1}, 0.0},
      {{1, 0}, {-1, 0}, -1.0},
      {{3, 4}, {6, 8}, 1.0},                   // length does not matter
      {{1, 1}, {1, 0}, 1.0 / std::sqrt(2.0)},  // 45 degrees
      {{1, 2}, {1, 2, 3}, 0.0},                // lengths differ
      {{}, {}, 0.0},
      {{0, 0}, {1, 1}, 0.0},  // zero vector
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(CosineSim(c.a, c.b), c.want, 1e-12) << c.a.size() << "/" << c.b.size();
  }
  // Large components would overflow single-precision sums.
  const V big = {3e30f, 4e30f};
  EXPECT_NEAR(CosineSim(big, big), 1.0, 1e-12);
}

// The screen answers exactly what scoring every pair with CosineSim answers, also for pairs a
// hair above or below the threshold, zero vectors and vectors of another length.
TEST(CosineScreenTest, AgreesWithExactScoresAtEveryThreshold) {
  using V = std::vector<float>;
  std::mt19937 rng(3);
  std::normal_distribution<float> g;
  std::vector<V> vs;
  for (int i = 0; i < 40; ++i) {
    V v(300);
    for (auto& x : v) x = g(rng);
    vs.push_back(v);
  }
  // Near copies of the first vector, so some pairs score close to 1.
  for (float eps : {1e-4f, 1e-2f, 0.3f}) {
    V v = vs[0];
    for (auto& x : v) x += eps * g(rng);
    vs.push_back(v);
  }
  vs.push_back(V(300, 0.0f));
  vs.push_back(V(7, 1.0f));
  const CosineScreen screen(vs);
  ASSERT_EQ(screen.size(), vs.size());
  for (size_t i = 0; i < vs.size(); ++i) {
    for (size_t j = i + 1; j < vs.size(); ++j) {
      const double exact = CosineSim(vs[i], vs[j]);
      for (double t : {-0.5, 0.0, 0.05, 0.6, 0.9, exact, std::nextafter(exact, 2.0)}) {
        const auto got = screen.AtLeast(i, j, t);
        ASSERT_EQ(got.has_value(), exact >= t) << i << " " << j << " " << t;
        if (got) {
          ASSERT_EQ(*got, exact) << i << " " << j;
        }
      }
    }
  }
}

// A pair the screen admits, with its score.
struct Hit {
  size_t i, j;
  double score;
  auto operator<=>(const Hit&) const = default;
  friend void PrintTo(const Hit& h, std::ostream* os) {
    *os << fmt::format("({}, {}: {:.17g})", h.i, h.j, h.score);
  }
};

// Every pair of the upper triangle, screened tile by tile, in ascending order; within a tile the
// pairs must come in that order already.
template <typename Want>
std::vector<Hit> ByTiles(const CosineScreen& screen, double threshold, Want want) {
  std::vector<Hit> out;
  for (size_t r = 0; r < screen.tiles(); ++r) {
    for (size_t c = r; c < screen.tiles(); ++c) {
      const size_t first = out.size();
      screen.ScreenTile(r, c, threshold, want,
                        [&](size_t i, size_t j, double score) { out.push_back({i, j, score}); });
      EXPECT_TRUE(std::is_sorted(out.begin() + static_cast<std::ptrdiff_t>(first), out.end()));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Every pair with its score in 64-bit arithmetic.
std::vector<Hit> ScoreEveryPair(const std::vector<std::vector<float>>& vs) {
  std::vector<Hit> out;
  for (size_t i = 0; i < vs.size(); ++i) {
    for (size_t j = i + 1; j < vs.size(); ++j) out.push_back({i, j, CosineSim(vs[i], vs[j])});
  }
  return out;
}

template <typename Want>
std::vector<Hit> Reaching(const std::vector<Hit>& scored, double threshold, Want want) {
  std::vector<Hit> out;
  for (const Hit& h : scored) {
    if (h.score >= threshold && want(h.i, h.j)) out.push_back(h);
  }
  return out;
}

// Random vectors of a width that is no multiple of the kernels' lanes, with near copies, copies
// scaled far up and down, zero vectors and a few shorter ones (comparable only among themselves).
std::vector<std::vector<float>> Mixed(size_t n, std::mt19937& rng) {
  std::normal_distribution<float> g;
  std::vector<std::vector<float>> vs;
  for (size_t i = 0; i < n; ++i) {
    std::vector<float> v(i % 11 == 7 ? 20 : 37);
    for (auto& x : v) x = g(rng);
    if (i % 13 == 5) std::fill(v.begin(), v.end(), 0.0f);
    if (i % 9 == 4 && i >= 4) {
      v = vs[i - 4];
      const float eps = i % 2 ? 1e-3f : 0.2f;
      for (auto& x : v) x += eps * g(rng);
    }
    if (i % 17 == 16) {
      v = vs[i - 1];
      for (auto& x : v) x *= i % 2 ? 1e30f : 1e-20f;
    }
    vs.push_back(std::move(v));
  }
  return vs;
}

// The tiled screen finds exactly the pairs and scores that scoring every pair in 64-bit
// arithmetic finds, on every kernel this CPU runs, for sizes off the tile and register-block
// grid, and for thresholds placed on pair scores themselves, where an estimate without its
// margin would drop about half of them.
TEST(CosineScreenTest, TilesFindExactlyThePairsOfExactScoringOnEveryKernel) {
  const CosineKernel kernels[] = {CosineKernel::kPortable, CosineKernel::kAvx2,
                                  CosineKernel::kAvx512, CosineKernel::kBest};
  std::mt19937 rng(5);
  for (size_t n : {0, 1, 2, 5, 63, 64, 65, 131}) {
    const auto vs = Mixed(n, rng);
    std::vector<double> thresholds = {-0.2, 0.0, 0.25, 0.8, 0.999};
    for (size_t i = 0; i + 3 < n; i += std::max<size_t>(1, n / 12)) {
      const double exact = CosineSim(vs[i], vs[i + 3]);
      thresholds.push_back(exact);
      thresholds.push_back(std::nextafter(exact, 2.0));
      thresholds.push_back(std::nextafter(exact, -2.0));
    }
    const std::vector<Hit> scored = ScoreEveryPair(vs);
    auto all = [](size_t, size_t) { return true; };
    auto some = [](size_t i, size_t j) { return (i + j) % 5 != 0; };
    for (CosineKernel kernel : kernels) {
      if (!internal::CosineKernelSupported(kernel)) continue;
      const CosineScreen screen(vs, kernel);
      ASSERT_EQ(screen.size(), n);
      ASSERT_EQ(screen.tiles(), (n + 63) / 64);
      for (double t : thresholds) {
        const std::string where =
            fmt::format("kernel {} n {} threshold {:.17g}", static_cast<int>(kernel), n, t);
        ASSERT_EQ(ByTiles(screen, t, all), Reaching(scored, t, all)) << where;
        ASSERT_EQ(ByTiles(screen, t, some), Reaching(scored, t, some)) << where;
      }
    }
  }
}

// Wide unit vectors one step apart in angle, so pairs straddle the threshold by less than the
// float estimate's own error: the estimate of 1,024 products must not decide them.
TEST(CosineScreenTest, WideVectorsAtTheThresholdAreScoredExactly) {
  std::mt19937 rng(9);
  std::normal_distribution<float> g;
  std::vector<float> base(1024);
  for (auto& x : base) x = g(rng);
  std::vector<std::vector<float>> vs;
  for (int i = 0; i < 70; ++i) {
    std::vector<float> v = base;
    for (size_t k = 0; k < v.size(); k += 7) v[k] += 0.05f * static_cast<float>(i);
    vs.push_back(std::move(v));
  }
  const std::vector<Hit> scored = ScoreEveryPair(vs);
  auto all = [](size_t, size_t) { return true; };
  for (CosineKernel kernel :
       {CosineKernel::kPortable, CosineKernel::kAvx2, CosineKernel::kAvx512}) {
    if (!internal::CosineKernelSupported(kernel)) continue;
    const CosineScreen screen(vs, kernel);
    for (size_t j : {1, 20, 69}) {
      for (double t : {CosineSim(vs[0], vs[j]), std::nextafter(CosineSim(vs[0], vs[j]), 2.0)}) {
        ASSERT_EQ(ByTiles(screen, t, all), Reaching(scored, t, all))
            << static_cast<int>(kernel) << " " << j;
      }
    }
  }
}

TEST(ForEachTileRowTest, HandsOutEveryRowOnceWithinTheThreadCount) {
  for (size_t tiles : {0, 1, 37}) {
    for (size_t threads : {1, 3, 8}) {
      std::mutex mu;
      std::vector<int> seen(tiles);
      bool numbers_ok = true;
      ForEachTileRow(tiles, threads, [&](size_t t, size_t row) {
        std::lock_guard lock(mu);
        ++seen[row];
        numbers_ok = numbers_ok && t < threads;
      });
      EXPECT_EQ(seen, std::vector<int>(tiles, 1)) << tiles << " on " << threads;
      EXPECT_TRUE(numbers_ok);
    }
  }
}

}  // namespace
}  // namespace tolv::service
