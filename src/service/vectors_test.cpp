// The stored vector form and cosine similarity.
#include "service/vectors.h"

#include <gtest/gtest.h>

#include <cmath>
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

}  // namespace
}  // namespace tolv::service
