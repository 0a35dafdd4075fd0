// The conversation store: AddMessage on a conversation of 1,000 messages against writing the
// same file once with the atomic writer (the whole file is rewritten by design; goal: ratio at
// most 1.5), and the reconcile of 1,000 conversation files at vault open, first with no rows
// (every file indexed) and then with rows in line (every file only read and hashed).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/private_file.h"
#include "logging/log.h"
#include "models/conversations.h"
#include "models/db.h"
#include "service/conversation_files.h"
#include "service/conversations.h"
#include "vault/vault_paths.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tolv;

// mkdtemp overwrites the XXXXXX in place, so the template has to be a writable string, and after
// the call it holds the real folder name. An empty TMPDIR counts as unset.
std::string MakeFolder() {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tolv-bench-XXXXXX";
  if (!mkdtemp(tmpl.data())) std::abort();
  return tmpl;
}

// Taken by value because nth_element reorders its input. With an even count this is the upper of
// the two middle values: 1, 2, 3, 4 gives 3.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

service::ConversationFile FileWith(int messages, const std::string& uuid) {
  service::ConversationFile f;
  f.id = uuid;
  f.title = "Benchmark conversation";
  f.created_at = f.updated_at = models::Time::Now();
  for (int i = 0; i < messages; ++i) {
    service::ConversationFileMessage m;
    m.id = service::NewUuid();
    m.role = i % 2 == 0 ? "user" : "assistant";
    // The letter depends on the index and wraps after 26, so messages 0 and 26 both use 'a'. The
    // tail adds markup characters and multi-byte text to the 400 letters.
    m.content = std::string(400, static_cast<char>('a' + i % 26)) + " <b>&</b> 中文";
    m.created_at = models::Time::Now();
    f.messages.push_back(std::move(m));
  }
  return f;
}

struct Vault {
  // Initialized before the constructor body runs, so SetupVault gets a folder that already exists.
  std::string dir = MakeFolder();
  Vault() {
    vault::SetupVault(dir);
    if (!models::InitDB(vault::DatabaseDir())) std::abort();
  }
  ~Vault() {
    // The database is closed before its folder is deleted.
    models::CloseDB();
    vault::ClearVault();
    std::filesystem::remove_all(dir);
  }
};

void BM_AddMessageVsAtomicWrite(benchmark::State& state) {
  Vault v;
  auto scope = service::VaultScope::Current();
  // 1,000 messages written once, then indexed as a vault open would.
  std::string uuid = service::NewUuid();
  if (!service::WriteConversationFile(scope, uuid, FileWith(1000, uuid))) std::abort();
  service::ReconcileConversations(scope);
  // AddMessage takes the row id, not the uuid, and that row exists only once the reconcile has
  // indexed the file.
  auto row = models::FindConvByUUID(scope.db, uuid);
  // The outer check catches a failed query, the inner one a query that found no row.
  if (!row || !*row) std::abort();
  int64_t id = (*row)->id;
  std::string target = v.dir + "/plain.chat.json";

  std::vector<double> add, plain;
  bool flip = false;
  for (auto _ : state) {
    for (int step = 0; step < 2; ++step) {
      // The two writes swap order each iteration, so neither always runs second: with flip false
      // step 0 adds and step 1 writes plainly, with flip true the reverse.
      bool run_add = (step == 0) != flip;
      auto t0 = Clock::now();
      bool ok = true;
      if (run_add) {
        ok = service::AddMessage(Context::Background(), scope, id,
                                 {.role = "assistant", .content = std::string(400, 'z')})
                 .has_value();
      } else {
        auto file = service::ReadConversationFile(scope, uuid);
        state.PauseTiming();
        std::string bytes = service::MarshalConversationFile(*file);
        state.ResumeTiming();
        // Restarting the clock keeps the read and the marshalling out of the plain sample, leaving
        // the atomic write alone.
        t0 = Clock::now();
        ok = base::WritePrivateFile(target, bytes).has_value();
      }
      double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
      if (!ok) state.SkipWithError("write failed");
      (run_add ? add : plain).push_back(us);
      // The sample is already taken here, so the removal counts toward neither figure.
      if (run_add) {
        state.PauseTiming();
        (void)service::DeleteTrailingAssistant(Context::Background(), scope, id);
        state.ResumeTiming();
      }
    }
    flip = !flip;
  }
  double ma = Median(add), mp = Median(plain);
  state.counters["add_us"] = ma;
  state.counters["write_us"] = mp;
  // Median returns 0 for an empty list, hence the guard on the division.
  state.counters["ratio"] = mp > 0 ? ma / mp : 0;
}

void BM_ReconcileAtOpen(benchmark::State& state) {
  Vault v;
  auto scope = service::VaultScope::Current();
  for (int i = 0; i < 1000; ++i) {
    std::string uuid = service::NewUuid();
    if (!service::WriteConversationFile(scope, uuid, FileWith(6, uuid))) std::abort();
  }
  bool indexed = state.range(0) == 1;
  if (indexed) service::ReconcileConversations(scope);
  for (auto _ : state) {
    // Each reconcile fills the tables again, so the rows are cleared, untimed, before every
    // iteration. The files stay on disk.
    if (!indexed) {
      state.PauseTiming();
      auto s = scope.db.Acquire();
      (void)s->Exec("DELETE FROM messages");
      (void)s->Exec("DELETE FROM conversations");
      state.ResumeTiming();
    }
    service::ReconcileConversations(scope);
  }
  // One iteration covers 1,000 files, so the reported item rate is files per second.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1000);
}

BENCHMARK(BM_AddMessageVsAtomicWrite)->MinTime(3.0)->UseRealTime()->Unit(benchmark::kMicrosecond);
// Argument 0 measures the open with no rows, argument 1 the open with rows already in line.
BENCHMARK(BM_ReconcileAtOpen)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
