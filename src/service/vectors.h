// Stored embedding vectors: their byte form (headerless little-endian IEEE-754 binary32 values),
// cosine similarity and the screen of many pairs against a threshold.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tolv::service {

// The float values of a stored vector; trailing bytes that do not fill a whole value are
// ignored, so fewer than 4 bytes give an empty vector.
std::vector<float> DecodeVector(std::span<const uint8_t> bytes);
// The stored byte form of `values` (4 bytes per value, little-endian).
std::vector<uint8_t> EncodeVector(std::span<const float> values);

// Cosine similarity accumulated in 64-bit arithmetic; 0 when `a` is empty, the lengths differ
// or either vector has zero length.
double CosineSim(std::span<const float> a, std::span<const float> b);

// Many vectors compared pairwise against a threshold. A single-precision estimate on unit-length
// copies rules out the pairs clearly below it; the others are scored in CosineSim's 64-bit
// arithmetic, so every answer is the one scoring all pairs exactly would give.
class CosineScreen {
 public:
  explicit CosineScreen(std::vector<std::vector<float>> vectors);
  size_t size() const { return vectors_.size(); }
  // The exact cosine of vectors i and j when it is at least `threshold`, else nullopt.
  std::optional<double> AtLeast(size_t i, size_t j, double threshold) const;

 private:
  std::vector<std::vector<float>> vectors_;
  std::vector<double> norms_;
  std::vector<std::vector<float>> units_;  // empty for a zero vector
};

}  // namespace tolv::service
