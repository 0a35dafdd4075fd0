// A restart on an indexed vault: the boot steps that read the vault (reconciliation and the
// link sweep) on the existing database, each timed.
//   restart_bench <indexed-vault-root>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "logging/log.h"
#include "models/db.h"
#include "service/links.h"
#include "service/reconcile.h"
#include "service/vault_scope.h"
#include "vault/vault_paths.h"

// Replays three startup steps in order and prints how long each took: opening the database,
// reconciling the index and sweeping links. The vault is set up first, outside the timings,
// because the database folder is looked up from it. Both later steps share one scope taken after
// the open. A wrong argument count returns 2 and a failed open returns 1.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: restart_bench <indexed-vault-root>\n");
    return 2;
  }
  // Only the variable's presence counts, so even an empty value turns on info logging.
  bool verbose = getenv("TOLV_BENCH_LOG") != nullptr;
  tolv::logging::SetLevel(verbose ? tolv::logging::Level::kInfo : tolv::logging::Level::kWarn);
  if (verbose) tolv::logging::SetOutput(tolv::logging::ConsoleSink(), true);
  using Clock = std::chrono::steady_clock;
  // The cast drops fractions: 1.9 ms prints as 1.
  auto ms = [](Clock::duration d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  };
  tolv::vault::SetupVault(argv[1]);
  auto t0 = Clock::now();
  if (!tolv::models::InitDB(tolv::vault::DatabaseDir())) return 1;
  auto t1 = Clock::now();
  auto scope = tolv::service::VaultScope::Current();
  auto n = tolv::service::ReconcileIndex(tolv::Context::Background(), scope);
  auto t2 = Clock::now();
  tolv::service::SweepDocLinks(scope);
  auto t3 = Clock::now();
  std::printf("open %lld ms, reconcile %lld ms (%d new), link sweep %lld ms\n", ms(t1 - t0),
              ms(t2 - t1), n.newly_indexed, ms(t3 - t2));
  tolv::models::CloseDB();
  return 0;
}
