// Cost of one document save as the vault grows, and of listing a large document tree.
// Each vault holds N linked 4 KB documents; the benchmark saves one of them with new bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "models/db.h"
#include "service/doc_tree.h"
#include "service/documents.h"
#include "service/links.h"
#include "service/reconcile.h"
#include "vault/rel_path.h"
#include "vault/vault_paths.h"

namespace {

namespace fs = std::filesystem;
using namespace tolv;

std::string DocBody(int i, int n, int salt) {
  std::string s = "# Document " + std::to_string(i) + "\n\n";
  for (int k = 1; k <= 3; ++k)
    s += "See [[Document " + std::to_string((i + k * 37) % n) + "]] and [next](doc" +
         std::to_string((i + k) % n) + ".md).\n";
  s += "salt " + std::to_string(salt) + "\n";
  while (s.size() < 4096) s += "Lorem ipsum dolor sit amet, consectetur adipiscing elit. ";
  s.resize(4096);
  return s;
}

// One vault per size, built once: files written directly, then indexed by reconciliation.
struct Vault {
  std::string root;
  explicit Vault(int n) {
    const char* tmp = std::getenv("TMPDIR");
    root = std::string(tmp && *tmp ? tmp : "/tmp") + "/tolv-bench-" + std::to_string(n) + "-" +
           std::to_string(::getpid());
    fs::remove_all(root);
    for (int i = 0; i < n; ++i) {
      std::string dir = root + "/personal/post/f" + std::to_string(i % 50);
      fs::create_directories(dir);
      std::ofstream(dir + "/doc" + std::to_string(i) + ".md") << DocBody(i, n, 0);
    }
  }
  ~Vault() { fs::remove_all(root); }
};

Vault& Open(int n) {
  static std::map<int, std::unique_ptr<Vault>> vaults;
  static int current = -1;
  auto& v = vaults[n];
  if (!v) v = std::make_unique<Vault>(n);
  if (current != n) {
    models::CloseDB();
    tolv::vault::SetupVault(v->root);
    if (!models::InitDB(tolv::vault::DatabaseDir())) std::abort();
    service::ResetDocLookup();
    service::ReconcileIndex(Context::Background(), service::VaultScope::Current());
    current = n;
  }
  return *v;
}

void BM_SaveOneDocument(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  Open(n);
  const std::string rel = "personal/post/f7/doc7.md";
  int salt = 1;
  for (auto _ : state) {
    // A request captures its vault and checks its path once, at the edge.
    auto path = vault::RelPath::Parse(rel);
    auto st = service::SaveDoc(service::VaultScope::Current(), *path, DocBody(7, n, salt++));
    if (!st) state.SkipWithError(st.error().message().c_str());
  }
  state.SetLabel(std::to_string(n) + " documents");
}
BENCHMARK(BM_SaveOneDocument)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// A save that creates a document: the index row is new and dangling links are reconnected.
void BM_SaveNewDocument(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  Open(n);
  static int seq = 0;
  for (auto _ : state) {
    int i = seq++;
    auto path = vault::RelPath::Parse("personal/post/new/n" + std::to_string(i) + ".md");
    auto st = service::SaveDoc(service::VaultScope::Current(), *path, DocBody(i, n, i));
    if (!st) state.SkipWithError(st.error().message().c_str());
  }
}
BENCHMARK(BM_SaveNewDocument)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_ScanDir(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  auto& v = Open(n);
  for (auto _ : state) {
    auto tree = service::ScanDir(Context::Background(), v.root + "/personal/post", v.root);
    if (!tree) state.SkipWithError(tree.error().message().c_str());
    benchmark::DoNotOptimize(tree);
  }
}
BENCHMARK(BM_ScanDir)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
