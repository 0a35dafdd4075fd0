#include "service/vectors.h"

#include <bit>
#include <cmath>
#include <cstring>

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

// The estimate is off by far less than this for unit vectors of any usual width.
constexpr double kScreenMargin = 1e-3;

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

CosineScreen::CosineScreen(std::vector<std::vector<float>> vectors)
    : vectors_(std::move(vectors)), norms_(vectors_.size()), units_(vectors_.size()) {
  for (size_t i = 0; i < vectors_.size(); ++i) {
    double sq = 0;
    for (float x : vectors_[i]) sq += static_cast<double>(x) * x;
    norms_[i] = std::sqrt(sq);
    if (norms_[i] == 0) continue;
    units_[i].resize(vectors_[i].size());
    for (size_t k = 0; k < vectors_[i].size(); ++k)
      units_[i][k] = static_cast<float>(vectors_[i][k] / norms_[i]);
  }
}

std::optional<double> CosineScreen::AtLeast(size_t i, size_t j, double threshold) const {
  const auto& a = vectors_[i];
  const auto& b = vectors_[j];
  double exact = 0;
  if (!a.empty() && a.size() == b.size() && norms_[i] != 0 && norms_[j] != 0) {
    if (DotF(units_[i].data(), units_[j].data(), a.size()) < threshold - kScreenMargin)
      return std::nullopt;
    double dot = 0;
    for (size_t k = 0; k < a.size(); ++k) dot += static_cast<double>(a[k]) * b[k];
    exact = dot / (norms_[i] * norms_[j]);
  }
  if (exact >= threshold) return exact;
  return std::nullopt;
}

}  // namespace tolv::service
