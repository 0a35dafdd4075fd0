// Topic canonicalisation over N topic vectors (1,024 dimensions, random, so almost no pair
// folds and every pair is compared): the cold build, quadratic in N, and the cached hit.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "models/db.h"
#include "models/derived.h"
#include "service/topic_canon.h"
#include "service/vectors.h"

namespace {

using namespace tolv;

constexpr int kDims = 1024;

std::string vault_dir;  // the scratch vault of the current size, removed when replaced or at exit

// The database is closed before its folder goes. On the first call `vault_dir` is still empty, so
// nothing is deleted.
void RemoveVault() {
  models::CloseDB();
  if (!vault_dir.empty()) std::filesystem::remove_all(vault_dir);
  vault_dir.clear();
}

// The vault is rebuilt only when `n` differs from the previous call, since the library may call a
// benchmark function several times while it settles on an iteration count. In the registered order
// the cached run at 5000 reuses the vault of the cold run at 5000.
models::VaultDB VaultWithTopics(int n) {
  static int opened = -1;
  if (opened != n) {
    RemoveVault();
    char tmpl[] = "/tmp/tolv-bench-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    vault_dir = tmpl;
    if (!models::InitDB(vault_dir + "/.tolv")) std::abort();
    // The fixed seed gives the same vectors for the same `n` in every run, so timings stay
    // comparable.
    std::mt19937 rng(7);
    std::normal_distribution<float> g;
    std::vector<models::TopicVector> rows;
    for (int i = 0; i < n; ++i) {
      std::vector<float> v(kDims);
      for (auto& x : v) x = g(rng);
      rows.push_back({.term = "topic " + std::to_string(i),
                      .vector = service::EncodeVector(v),
                      .model = "e",
                      .created_at = models::Time::Now()});
    }
    if (!models::UpsertTopicVectors(models::CurrentDB(), rows)) std::abort();
    opened = n;
  }
  return models::CurrentDB();
}

void BM_TopicCanonCold(benchmark::State& state) {
  auto db = VaultWithTopics(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Inside the timed loop on purpose: without it every iteration after the first could be
    // answered from the cache.
    service::ResetTopicCanonCache();
    benchmark::DoNotOptimize(service::BuildTopicCanon(db, 0));
  }
}

void BM_TopicCanonCached(benchmark::State& state) {
  auto db = VaultWithTopics(static_cast<int>(state.range(0)));
  // Drops what an earlier benchmark left; the untimed build that follows fills the cache, so the
  // first timed iteration is a hit too.
  service::ResetTopicCanonCache();
  (void)service::BuildTopicCanon(db, 0);
  for (auto _ : state) benchmark::DoNotOptimize(service::BuildTopicCanon(db, 0));
}

}  // namespace

BENCHMARK(BM_TopicCanonCold)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TopicCanonCached)->Arg(5000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The reason for a hand-written `main`: the last vault outlives the benchmarks. The early return
  // above comes before any vault exists.
  RemoveVault();
  return 0;
}
