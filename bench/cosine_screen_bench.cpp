// The pairwise cosine screen on one thread: N random unit-free vectors of 1,024 dimensions, as
// the graph's document centroids and topic vectors are, every pair against a threshold none
// reaches. The tiled screen on each kernel this CPU runs, against the same screen asked one
// pair at a time. Both are quadratic in N; the rate counter is pairs per second.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "service/vectors.h"

namespace {

using namespace tolv;

constexpr int kDims = 1024;
constexpr double kThreshold = 0.5;

std::vector<std::vector<float>> RandomVectors(size_t n) {
  std::mt19937 rng(17);
  std::normal_distribution<float> g;
  std::vector<std::vector<float>> vs(n, std::vector<float>(kDims));
  for (auto& v : vs) {
    for (auto& x : v) x = g(rng);
  }
  return vs;
}

void SetPairs(benchmark::State& state, size_t n, size_t hits) {
  const double pairs = static_cast<double>(n) * static_cast<double>(n - 1) / 2;
  state.counters["pairs_per_s"] = benchmark::Counter(
      pairs * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["hits"] = static_cast<double>(hits);
}

void BM_ScreenTiles(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  const auto kernel = static_cast<service::CosineKernel>(state.range(1));
  if (!service::internal::CosineKernelSupported(kernel)) {
    state.SkipWithError("kernel not supported by this CPU");
    return;
  }
  const service::CosineScreen screen(RandomVectors(n), kernel);
  size_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (size_t r = 0; r < screen.tiles(); ++r) {
      for (size_t c = r; c < screen.tiles(); ++c) {
        screen.ScreenTile(
            r, c, kThreshold, [](size_t, size_t) { return true; },
            [&](size_t, size_t, double) { ++hits; });
      }
    }
    benchmark::DoNotOptimize(hits);
  }
  SetPairs(state, n, hits);
}

// The peer: every pair asked of AtLeast, one at a time.
void BM_ScreenPairAtATime(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  const service::CosineScreen screen(RandomVectors(n));
  size_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (size_t i = 0; i < n; ++i) {
      for (size_t j = i + 1; j < n; ++j) hits += screen.AtLeast(i, j, kThreshold).has_value();
    }
    benchmark::DoNotOptimize(hits);
  }
  SetPairs(state, n, hits);
}

}  // namespace

// Second argument: 1 portable, 2 AVX2 with FMA, 3 AVX-512 (service::CosineKernel).
BENCHMARK(BM_ScreenTiles)
    ->ArgsProduct({{1000, 5000, 10000}, {1, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ScreenPairAtATime)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
