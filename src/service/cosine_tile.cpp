// This file is built with -ffp-contract=fast: the kernels' multiply-adds may fuse. Only float
// estimates are computed here; the exact scores, which must not change with the compiler's
// choices, are in vectors.cpp.
#include "service/cosine_tile.h"

#include <cstring>
#include <initializer_list>

namespace tolv::service::internal {
namespace {

// Declared outside the template: GCC drops vector_size from a dependent alias. The may_alias
// forms load rows in place (they are aligned to the vector size); a copy through memory would
// cost a store and a reload of each chunk.
typedef float V4 __attribute__((vector_size(16)));
typedef float V8 __attribute__((vector_size(32)));
typedef float V16 __attribute__((vector_size(64)));
typedef float V4A __attribute__((vector_size(16), may_alias));
typedef float V8A __attribute__((vector_size(32), may_alias));
typedef float V16A __attribute__((vector_size(64), may_alias));

// A register block of R rows by C columns: each chunk of the vector width loaded from a row or a
// column serves C or R multiply-adds, so the kernel is bound by arithmetic rather than by loads. R
// * C + R + 1 vector registers must fit the instruction set's register file.
template <typename V, typename VA, int R, int C>
[[gnu::always_inline]] inline void Tile(const float* const* rows, const float* const* cols,
                                        size_t stride, bool diagonal, float* est) {
  constexpr int kWidth = sizeof(V) / sizeof(float);
  static_assert(kCosineTile % R == 0 && kCosineTile % C == 0 && kCosineLanes % kWidth == 0);
  for (size_t r = 0; r < kCosineTile; r += R) {
    for (size_t c = 0; c < kCosineTile; c += C) {
      if (diagonal && c + C - 1 <= r) continue;  // every pair of the block has column <= row
      V acc[R][C] = {};
      const float* const* a = rows + r;
      const float* const* b = cols + c;
      for (size_t k = 0; k < stride; k += kWidth) {
        V x[R];
#pragma GCC unroll 8
        for (int i = 0; i < R; ++i) x[i] = *reinterpret_cast<const VA*>(a[i] + k);
#pragma GCC unroll 8
        for (int j = 0; j < C; ++j) {
          const V y = *reinterpret_cast<const VA*>(b[j] + k);
#pragma GCC unroll 8
          for (int i = 0; i < R; ++i) acc[i][j] += x[i] * y;
        }
      }
      for (int i = 0; i < R; ++i) {
        for (int j = 0; j < C; ++j) {
          float lanes[kWidth];
          std::memcpy(lanes, &acc[i][j], sizeof(V));
          float sum = 0;
          for (int l = 0; l < kWidth; ++l) sum += lanes[l];
          est[(r + i) * kCosineTile + c + j] = sum;
        }
      }
    }
  }
}

void TilePortable(const float* const* rows, const float* const* cols, size_t stride, bool diagonal,
                  float* est) {
  Tile<V4, V4A, 4, 2>(rows, cols, stride, diagonal, est);
}

#if defined(__x86_64__)
[[gnu::target("avx2,fma")]] void TileAvx2(const float* const* rows, const float* const* cols,
                                          size_t stride, bool diagonal, float* est) {
  Tile<V8, V8A, 4, 2>(rows, cols, stride, diagonal, est);
}

[[gnu::target("avx512f")]] void TileAvx512(const float* const* rows, const float* const* cols,
                                           size_t stride, bool diagonal, float* est) {
  Tile<V16, V16A, 4, 4>(rows, cols, stride, diagonal, est);
}
#endif

}  // namespace

bool CosineKernelSupported(CosineKernel kernel) {
  switch (kernel) {
    case CosineKernel::kBest:
    case CosineKernel::kPortable:
      return true;
#if defined(__x86_64__)
    case CosineKernel::kAvx2:
      __builtin_cpu_init();  // harmless when done; needed if asked before the library's own init
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    case CosineKernel::kAvx512:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx512f");
#else
    case CosineKernel::kAvx2:
    case CosineKernel::kAvx512:
      return false;
#endif
  }
  return false;
}

TileKernelFn CosineTileKernel(CosineKernel kernel) {
  if (kernel == CosineKernel::kBest) {
    for (CosineKernel k : {CosineKernel::kAvx512, CosineKernel::kAvx2}) {
      if (CosineKernelSupported(k)) return CosineTileKernel(k);
    }
    return TilePortable;
  }
  if (!CosineKernelSupported(kernel)) return TilePortable;
#if defined(__x86_64__)
  if (kernel == CosineKernel::kAvx2) return TileAvx2;
  if (kernel == CosineKernel::kAvx512) return TileAvx512;
#endif
  return TilePortable;
}

}  // namespace tolv::service::internal
