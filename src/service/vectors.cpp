#include "service/vectors.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>
#include <thread>

namespace tolv::service {

std::vector<float> DecodeVector(std::span<const uint8_t> bytes) {
  std::vector<float> out(bytes.size() / 4);
  for (size_t i = 0; i < out.size(); ++i) {
    const uint8_t* p = bytes.data() + i * 4;
    uint32_t bits = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                    static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    out[i] = std::bit_cast<float>(bits);
  }
  return out;
}

std::vector<uint8_t> EncodeVector(std::span<const float> values) {
  std::vector<uint8_t> out(values.size() * 4);
  for (size_t i = 0; i < values.size(); ++i) {
    uint32_t bits = std::bit_cast<uint32_t>(values[i]);
    for (int b = 0; b < 4; ++b) out[i * 4 + b] = static_cast<uint8_t>(bits >> (8 * b));
  }
  return out;
}

double CosineSim(std::span<const float> a, std::span<const float> b) {
  if (a.empty() || a.size() != b.size()) return 0;
  double dot = 0, na = 0, nb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double x = a[i], y = b[i];
    dot += x * y;
    na += x * x;
    nb += y * y;
  }
  if (na == 0 || nb == 0) return 0;
  return dot / (std::sqrt(na) * std::sqrt(nb));
}

namespace {

// Error of the float estimate. With u = 2^-24, each component of a unit copy is the exact unit
// component rounded once, so a copy is within u of the exact unit vector in length and the dot
// product of two copies is within 2u + u² of the cosine. A float dot product of n terms summed
// in any order, each product rounded or fused into its sum, is within γn·Σ|x·y| of the exact
// one (γn = nu/(1 − nu)), and Σ|x·y| ≤ |x||y| ≤ (1 + u)²; underflow adds at most n·2^-149 and
// the zero padding adds nothing. At 1,024 dimensions that is about 6.2e-5, well under the
// margin of 1e-3; for widths where twice the bound exceeds it, the margin is twice the bound.
constexpr double kScreenMargin = 1e-3;

double MarginFor(size_t n) {
  const double u = std::ldexp(1.0, -24);
  const double nu = static_cast<double>(n) * u;
  if (nu >= 0.5) return std::numeric_limits<double>::infinity();  // no useful bound: score all
  const double bound = nu / (1 - nu) * (1 + u) * (1 + u) + 2 * u + u * u +
                       static_cast<double>(n) * std::ldexp(1.0, -149);
  return std::max(kScreenMargin, 2 * bound);
}

float DotF(const float* a, const float* b, size_t n) {
  using V = float __attribute__((vector_size(16)));
  V acc[4] = {};
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    for (int k = 0; k < 4; ++k) {
      V x, y;
      std::memcpy(&x, a + i + 4 * k, sizeof x);
      std::memcpy(&y, b + i + 4 * k, sizeof y);
      acc[k] += x * y;
    }
  }
  const V sum = (acc[0] + acc[1]) + (acc[2] + acc[3]);
  float out = (sum[0] + sum[1]) + (sum[2] + sum[3]);
  for (; i < n; ++i) out += a[i] * b[i];
  return out;
}

}  // namespace

void CosineScreen::AlignedFree::operator()(float* p) const {
  ::operator delete[](p, std::align_val_t{64});
}

CosineScreen::CosineScreen(std::vector<std::vector<float>> vectors, CosineKernel kernel)
    : vectors_(std::move(vectors)),
      norms_(vectors_.size()),
      kernel_(internal::CosineTileKernel(kernel)) {
  size_t width = 0;
  for (const auto& v : vectors_) width = std::max(width, v.size());
  constexpr size_t kLanes = internal::kCosineLanes;
  stride_ = std::max((width + kLanes - 1) / kLanes, size_t{1}) * kLanes;
  margin_ = MarginFor(stride_);
  // 16 rows of 1,024 floats make 64 KiB, below the size the allocator maps on its own.
  constexpr size_t kBlockRows = 16;
  const size_t n = vectors_.size();
  auto block = [&](size_t rows) {
    const size_t count = rows * stride_;
    std::unique_ptr<float[], AlignedFree> b(
        static_cast<float*>(::operator new[](count * sizeof(float), std::align_val_t{64})));
    std::memset(b.get(), 0, count * sizeof(float));
    return b;
  };
  blocks_.reserve((n + kBlockRows - 1) / kBlockRows + 1);
  rows_.resize(tiles() * kTile);
  for (size_t i = 0; i < n; ++i) {
    if (i % kBlockRows == 0) blocks_.push_back(block(std::min(kBlockRows, n - i)));
    float* unit = blocks_.back().get() + (i % kBlockRows) * stride_;
    rows_[i] = unit;
    double sq = 0;
    for (float x : vectors_[i]) sq += static_cast<double>(x) * x;
    norms_[i] = std::sqrt(sq);
    if (norms_[i] == 0) continue;
    for (size_t k = 0; k < vectors_[i].size(); ++k)
      unit[k] = static_cast<float>(vectors_[i][k] / norms_[i]);
  }
  if (rows_.size() > n) {
    blocks_.push_back(block(1));
    std::fill(rows_.begin() + static_cast<std::ptrdiff_t>(n), rows_.end(), blocks_.back().get());
  }
}

bool CosineScreen::Comparable(size_t i, size_t j) const {
  const auto& a = vectors_[i];
  return !a.empty() && a.size() == vectors_[j].size() && norms_[i] != 0 && norms_[j] != 0;
}

std::optional<double> CosineScreen::Exact(size_t i, size_t j, double threshold) const {
  double exact = 0;
  if (Comparable(i, j)) {
    const auto& a = vectors_[i];
    const auto& b = vectors_[j];
    double dot = 0;
    for (size_t k = 0; k < a.size(); ++k) dot += static_cast<double>(a[k]) * b[k];
    exact = dot / (norms_[i] * norms_[j]);
  }
  if (exact >= threshold) return exact;
  return std::nullopt;
}

std::optional<double> CosineScreen::AtLeast(size_t i, size_t j, double threshold) const {
  if (Comparable(i, j) && DotF(rows_[i], rows_[j], stride_) < threshold - margin_) {
    return std::nullopt;
  }
  return Exact(i, j, threshold);
}

void CosineScreen::EstimateTile(size_t tile_row, size_t tile_col, float* est) const {
  kernel_(rows_.data() + tile_row * kTile, rows_.data() + tile_col * kTile, stride_,
          tile_row == tile_col, est);
}

void ForEachTileRow(size_t tiles, size_t threads, const std::function<void(size_t, size_t)>& work) {
  std::atomic<size_t> next{0};
  auto run = [&](size_t t) {
    for (size_t row = next.fetch_add(1, std::memory_order_relaxed); row < tiles;
         row = next.fetch_add(1, std::memory_order_relaxed)) {
      work(t, row);
    }
  };
  std::vector<std::jthread> pool;
  for (size_t t = 1; t < threads; ++t) {
    try {
      pool.emplace_back(run, t);
    } catch (const std::system_error&) {
      run(t);  // no thread to be had: take rows here under its number
    }
  }
  run(0);
}

}  // namespace tolv::service
