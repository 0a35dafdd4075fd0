// Latency of POST /api/doc round trips of 4 KB documents against the real server, 8 clients
// at once on different documents, side by side with the in-process save of the same bytes
// (SaveDocWithExistence) by 8 threads on the same documents of the same vault.
//
// usage: doc_route_bench VAULT TOLV [ROUNDS]
//   VAULT  a vault folder (bench: python3 gen-vault.py /tmp/v10k-docs --docs 10000)
//   TOLV   the built program (build/release/src/cmd/tolv)
//   ROUNDS saves per client and phase (default 400), after 20 warm-up saves each
// The in-process phase runs first and closes the vault; then the program is started on the
// same vault with a scratch configuration home and the same byte sequences are posted. Prints
// p50/p90/p99/max of both and their ratio.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/json_util.h"
#include "bench/loopback_server.h"
#include "models/db.h"
#include "service/documents.h"
#include "service/links.h"
#include "service/reconcile.h"
#include "vault/rel_path.h"
#include "vault/vault_paths.h"

namespace {

namespace fs = std::filesystem;
using namespace tolv;
using Clock = std::chrono::steady_clock;
using bench::Conn;
using bench::StartServer;

constexpr size_t kDocBytes = 4096;
constexpr int kClients = 8;
constexpr int kWarmup = 20;

// `base` cut or padded to kDocBytes, with `salt` in its last line so every save changes bytes.
std::string Body(const std::string& base, int salt) {
  std::string tail = "\nsalt " + std::to_string(salt) + "\n";
  std::string s = base.substr(0, std::min(base.size(), kDocBytes / 2));
  while (s.size() + tail.size() < kDocBytes) s += "Lorem ipsum dolor sit amet, consectetur. ";
  s.resize(kDocBytes - tail.size());
  while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0x80)) s.back() = ' ';
  return s + tail;
}

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double Pct(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[i];
}

struct Doc {
  vault::RelPath rel;
  std::string base;
};

// The first kClients documents under personal/post, one per client.
std::vector<Doc> PickDocs(const std::string& root) {
  std::vector<Doc> docs;
  for (const auto& e : fs::recursive_directory_iterator(root + "/personal/post")) {
    if (!e.is_regular_file() || e.path().extension() != ".md") continue;
    auto rel = vault::RelPath::Parse(fs::relative(e.path(), root).string());
    if (!rel) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    docs.push_back({*rel, text});
    if (docs.size() == kClients) break;
  }
  return docs;
}

// Runs `one(client, round)` for kWarmup + rounds rounds on kClients threads; the latencies
// of the measured rounds of all clients.
template <typename F>
std::vector<double> RunClients(int rounds, F one) {
  std::vector<std::vector<double>> per(kClients);
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back([&, c] {
      for (int i = -kWarmup; i < rounds; ++i) {
        auto t0 = Clock::now();
        one(c, i + kWarmup);
        if (i >= 0) per[c].push_back(Us(Clock::now() - t0));
      }
    });
  }
  for (auto& t : threads) t.join();
  std::vector<double> all;
  for (auto& v : per) all.insert(all.end(), v.begin(), v.end());
  return all;
}

void Line(const char* name, const std::vector<double>& v) {
  std::printf("%-10s p50 %8.0f us  p90 %8.0f us  p99 %8.0f us  max %8.0f us\n", name, Pct(v, 0.5),
              Pct(v, 0.9), Pct(v, 0.99), Pct(v, 1.0));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s VAULT TOLV [ROUNDS]\n", argv[0]);
    return 2;
  }
  const std::string root = fs::absolute(argv[1]).lexically_normal().string();
  const std::string tolv = fs::absolute(argv[2]).string();
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 400;
  if (rounds < 1) return 2;

  // In process: the store's save on 8 threads.
  vault::SetupVault(root);
  if (auto st = models::InitDB(vault::DatabaseDir()); !st) {
    std::fprintf(stderr, "open index: %s\n", st.error().message().c_str());
    return 1;
  }
  service::ResetDocLookup();
  auto t0 = Clock::now();
  service::ReconcileIndex(Context::Background(), service::VaultScope::Current());
  std::printf("index ready in %.0f ms\n", Us(Clock::now() - t0) / 1000);
  std::vector<Doc> docs = PickDocs(root);
  if (docs.size() < kClients) {
    std::fprintf(stderr, "fewer than %d documents under %s/personal/post\n", kClients,
                 root.c_str());
    return 1;
  }
  std::vector<double> direct = RunClients(rounds, [&](int c, int i) {
    auto st = service::SaveDocWithExistence(service::VaultScope::Current(), docs[c].rel,
                                            Body(docs[c].base, i), false);
    if (!st) {
      std::fprintf(stderr, "save: %s\n", st.error().message().c_str());
      std::exit(1);
    }
  });
  models::CloseDB();
  vault::ClearVault();

  // Over HTTP: the program on the same vault, the same byte sequences.
  std::string scratch = fs::temp_directory_path() / ("doc-route-bench-" + std::to_string(getpid()));
  fs::create_directories(scratch);
  auto [pid, port] = StartServer(tolv, root, scratch);
  // Measure the steady state, not the boot pipeline's sweeps of the vault.
  const std::string log = scratch + "/cfg/tolv/logs/tolv.log";
  for (int i = 0; i < 12000; ++i) {
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find("pipeline: WarmGraphCache: ") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<std::unique_ptr<Conn>> conns;
  for (int c = 0; c < kClients; ++c) conns.push_back(std::make_unique<Conn>(port));
  std::vector<double> http = RunClients(rounds, [&](int c, int i) {
    std::string body = base::DumpJsonCompact(
        base::Json{{"path", docs[c].rel.Str()}, {"content", Body(docs[c].base, i)}});
    int status = conns[c]->Post("/api/doc", body);
    if (status != 200) {
      std::fprintf(stderr, "POST /api/doc answered %d\n", status);
      std::exit(1);
    }
  });
  conns.clear();
  ::kill(pid, SIGTERM);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  fs::remove_all(scratch);

  std::printf("%d clients x %d rounds of %zu-byte saves, one document per client\n", kClients,
              rounds, kDocBytes);
  Line("http", http);
  Line("in-process", direct);
  std::printf("ratio  p50 %.2fx  p99 %.2fx\n", Pct(http, 0.5) / Pct(direct, 0.5),
              Pct(http, 0.99) / Pct(direct, 0.99));
  return 0;
}
