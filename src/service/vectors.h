// Stored embedding vectors: their byte form (headerless little-endian IEEE-754 binary32 values),
// cosine similarity and the screen of many pairs against a threshold.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "service/cosine_tile.h"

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
//
// Pairs are best screened a tile at a time (ScreenTile): the estimates of a tile's 64 × 64
// pairs are computed together, in register blocks, from aligned unit copies.
class CosineScreen {
 public:
  static constexpr size_t kTile = internal::kCosineTile;

  // `kernel` picks the instruction set of the estimates (one this CPU does not run falls back to
  // the portable one); every kernel gives the same answers.
  explicit CosineScreen(std::vector<std::vector<float>> vectors,
                        CosineKernel kernel = CosineKernel::kBest);
  size_t size() const { return vectors_.size(); }
  // Tiles per side: the pairs of tile (r, c) are those of rows [r·kTile, (r+1)·kTile) with
  // columns [c·kTile, (c+1)·kTile), cut at size().
  size_t tiles() const { return (size() + kTile - 1) / kTile; }
  // The exact cosine of vectors i and j when it is at least `threshold`, else nullopt.
  std::optional<double> AtLeast(size_t i, size_t j, double threshold) const;
  // For every pair (i, j) of tile (tile_row, tile_col) with i < j, in ascending order of i then
  // j: when `want(i, j)` holds and the exact cosine reaches `threshold`, calls
  // `take(i, j, cosine)`. The pairs and scores are those AtLeast gives; `want` is asked only of
  // pairs the estimate does not rule out, so it may cost more than a comparison.
  template <typename Want, typename Take>
  void ScreenTile(size_t tile_row, size_t tile_col, double threshold, Want&& want,
                  Take&& take) const;

 private:
  // Whether the pair has a cosine other than 0: equal non-zero lengths, no zero vector.
  bool Comparable(size_t i, size_t j) const;
  // AtLeast without the estimate.
  std::optional<double> Exact(size_t i, size_t j, double threshold) const;
  // est[r * kTile + c] = estimate of pair (tile_row·kTile + r, tile_col·kTile + c); entries of
  // rows or columns past size() hold 0, those below the diagonal of a diagonal tile are unset.
  void EstimateTile(size_t tile_row, size_t tile_col, float* est) const;

  struct AlignedFree {
    void operator()(float* p) const;
  };

  std::vector<std::vector<float>> vectors_;
  std::vector<double> norms_;
  // Unit copies of stride_ floats, zero past the vector's length, all zero for a zero vector,
  // kept in blocks of a few rows: blocks small enough for the allocator to place in memory the
  // caller has just freed (such as the records the vectors were decoded from), where one array
  // of all of them would add to the peak.
  std::vector<std::unique_ptr<float[], AlignedFree>> blocks_;
  // The unit copy of each row up to a whole number of tiles; rows past size() are one zero row.
  std::vector<const float*> rows_;
  size_t stride_ = 0;
  double margin_ = 0;
  internal::TileKernelFn kernel_;
};

// Calls work(t, tile_row) once for each tile_row in [0, tiles) on `threads` threads, t (below
// `threads`) naming the thread; a thread that is done takes the lowest row not yet taken, so
// with rows of the upper triangle (row r has tiles − r tiles) the long rows go first and the
// threads finish together. Runs a share on the calling thread, and there too the share of a
// thread that cannot be started.
void ForEachTileRow(size_t tiles, size_t threads, const std::function<void(size_t, size_t)>& work);

template <typename Want, typename Take>
void CosineScreen::ScreenTile(size_t tile_row, size_t tile_col, double threshold, Want&& want,
                              Take&& take) const {
  alignas(64) float est[kTile * kTile];
  EstimateTile(tile_row, tile_col, est);
  const double cut = threshold - margin_;
  const size_t i0 = tile_row * kTile, j0 = tile_col * kTile;
  const size_t i_end = std::min(size(), i0 + kTile), j_end = std::min(size(), j0 + kTile);
  for (size_t i = i0; i < i_end; ++i) {
    const float* row = est + (i - i0) * kTile;
    for (size_t j = std::max(i + 1, j0); j < j_end; ++j) {
      // A pair that is not comparable scores 0, which a threshold at or below 0 admits whatever
      // its estimate says.
      if (row[j - j0] < cut && (threshold > 0 || Comparable(i, j))) continue;
      if (!want(i, j)) continue;
      if (const std::optional<double> score = Exact(i, j, threshold)) take(i, j, *score);
    }
  }
}

}  // namespace tolv::service
