// Single-precision dot products of a square tile of row pairs, one kernel per instruction set
// (the wider ones on x86-64 only, chosen at run time so the build needs no -march).
#pragma once

#include <cstddef>

namespace tolv::service {

// The instruction sets a tile kernel is built for; kBest is the widest this CPU runs.
enum class CosineKernel { kBest, kPortable, kAvx2, kAvx512 };

namespace internal {

// Rows and columns of a tile.
inline constexpr size_t kCosineTile = 64;
// Row strides are a multiple of this many floats, and rows start 64-byte aligned.
inline constexpr size_t kCosineLanes = 16;

// Fills est[r * kCosineTile + c] with the dot product of rows[r] and cols[c] for r and c below
// kCosineTile, each row `stride` floats long (a multiple of kCosineLanes) and 64-byte aligned.
// With `diagonal` (rows and cols the same tile) the entries with c < r may be left unwritten.
// The sums are in float, in any order, possibly fused: see the screen margin's bound.
using TileKernelFn = void (*)(const float* const* rows, const float* const* cols, size_t stride,
                              bool diagonal, float* est);

// Whether this CPU runs `kernel` (kBest and kPortable always).
bool CosineKernelSupported(CosineKernel kernel);
// The kernel for `kernel`, or the portable one when this CPU does not run it.
TileKernelFn CosineTileKernel(CosineKernel kernel);

}  // namespace internal
}  // namespace tolv::service
