// First index of a vault as the program does it on open: the database is created afresh, then
// reconciliation indexes every file (rows, full-text rows, links). Prints the time and the
// resident memory once the work is done.
//   first_index_bench <vault-root>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "logging/log.h"
#include "models/db.h"
#include "service/reconcile.h"
#include "service/vault_scope.h"
#include "vault/vault_paths.h"

namespace {

long RssKb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: first_index_bench <vault-root>\n");
    return 2;
  }
  // TOLV_BENCH_LOG=1 shows the program's own lines, with the reconciliation's batch figures.
  bool verbose = getenv("TOLV_BENCH_LOG") != nullptr;
  tolv::logging::SetLevel(verbose ? tolv::logging::Level::kInfo : tolv::logging::Level::kWarn);
  if (verbose) tolv::logging::SetOutput(tolv::logging::ConsoleSink(), true);
  std::filesystem::remove_all(std::filesystem::path(argv[1]) / ".tolv");
  tolv::vault::SetupVault(argv[1]);
  auto start = std::chrono::steady_clock::now();
  if (!tolv::models::InitDB(tolv::vault::DatabaseDir())) return 1;
  auto n = tolv::service::ReconcileIndex(tolv::Context::Background(),
                                         tolv::service::VaultScope::Current());
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  start)
                .count();
  std::printf("%d newly indexed in %lld ms, rss %ld kB\n", n.newly_indexed,
              static_cast<long long>(ms), RssKb());
  tolv::models::CloseDB();
  return 0;
}
