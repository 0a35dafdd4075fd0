// Opening a vault of 10,000 documents: location walk, lock, database, boot start. The
// documents are never read by the open; the pipeline runs after it returns.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "logging/log.h"
#include "service/vault_lifecycle.h"
#include "vault/vault_location.h"
#include "vault/vault_paths.h"

namespace {

namespace fs = std::filesystem;

// Writes 100 folders of 100 notes under one scratch folder, which the destructor removes with
// everything in it. Notes take 913 to 915 bytes, depending on the digits in their heading,
// 9,148,000 bytes in all or about 8.7 MiB.
struct Fixture {
  std::string base, vault;
  uintmax_t bytes = 0;
  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "tolv-bench-XXXXXX").string();
    base = mkdtemp(tmpl.data());
    // Set before any benchmark calls the service; the 1 replaces a value inherited from the shell.
    setenv("TOLV_CONFIG_HOME", (base + "/config").c_str(), 1);
    vault = base + "/vault";
    std::string body(900, 'x');
    for (int d = 0; d < 100; ++d) {
      std::string dir = vault + "/personal/post/folder-" + std::to_string(d);
      fs::create_directories(dir);
      for (int f = 0; f < 100; ++f) {
        std::ofstream(dir + "/note-" + std::to_string(f) + ".md")
            << "# Note " << d << "-" << f << "\n\n"
            << body << "\n";
      }
    }
    // Summed before the first open, so that files an open may add are not counted.
    for (const auto& e : fs::recursive_directory_iterator(vault))
      if (e.is_regular_file()) bytes += e.file_size();
    tolv::logging::SetLevel(tolv::logging::Level::kWarn);
  }
  ~Fixture() { fs::remove_all(base); }
};

// Built on the first call, which each benchmark makes ahead of its timed loop, then shared by all
// three and destroyed at normal exit.
Fixture& Vault() {
  static Fixture f;
  return f;
}

void BM_OpenVault(benchmark::State& state) {
  Fixture& f = Vault();
  for (auto _ : state) {
    auto st = tolv::service::OpenVaultAt(f.vault);
    if (!st) state.SkipWithError(st.error().message().c_str());
    // Each open needs a closed vault to start from, so the close runs with the clock stopped.
    state.PauseTiming();
    tolv::service::CloseVault();
    state.ResumeTiming();
  }
  state.counters["documents"] = 10000;
  state.counters["MiB"] = static_cast<double>(f.bytes) / (1024.0 * 1024.0);
}
// Wall time also counts waiting and work on other threads. The fixed count bounds the untimed
// closes as well.
BENCHMARK(BM_OpenVault)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// Times the location check alone, to show its share of `BM_OpenVault`.
void BM_LocationWalk(benchmark::State& state) {
  Fixture& f = Vault();
  for (auto _ : state) {
    auto st = tolv::vault::ValidateVaultLocation(f.vault);
    benchmark::DoNotOptimize(st);
  }
}
BENCHMARK(BM_LocationWalk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// The mirror of `BM_OpenVault`: the open is off the clock. The close follows at once, so the
// pipeline started by the open may still be running.
void BM_CloseVault(benchmark::State& state) {
  Fixture& f = Vault();
  for (auto _ : state) {
    state.PauseTiming();
    auto st = tolv::service::OpenVaultAt(f.vault);
    if (!st) state.SkipWithError(st.error().message().c_str());
    state.ResumeTiming();
    tolv::service::CloseVault();
  }
}
BENCHMARK(BM_CloseVault)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
