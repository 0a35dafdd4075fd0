// The metadata queue draining 1,000 stale documents against the fake AI service, which
// answers every summary request at once. Reported: documents per second through the queue
// (five workers, each run reading and writing the vault database), and, as the peer measured
// in the same run, the same 1,000 summary requests sent by five plain threads. The cost of
// each per-run kernel alone is printed first. The share of the queue's time outside the AI
// exchange is (queue - peer) / queue; the queue's own share is the wall time its five workers
// did not spend inside runs.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "aiconfig/ai_config.h"
#include "llm/chat.h"
#include "llm/transport.h"
#include "models/db.h"
#include "models/documents.h"
#include "secrets/device_id.h"
#include "secrets/keyring.h"
#include "service/doc_meta_queue.h"
#include "service/documents.h"
#include "service/hooks.h"
#include "service/image_captions.h"
#include "service/prompted_tasks.h"
#include "service/tags.h"
#include "tests/support/fake_ai_service.h"
#include "vault/vault_paths.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tolv;

constexpr int kDocs = 1000;
constexpr int kWorkers = 5;

std::mutex g_keys_mu;
std::map<std::string, std::string> g_keys;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string DocText(int i) {
  return "# 笔记 " + std::to_string(i) + "\n\n缓存淘汰策略与一致性的一段说明，第 " +
         std::to_string(i) + " 篇。\n\n## 细节\n\n更多内容。\n";
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  fs::path scratch = fs::temp_directory_path() / ("tolv-meta-bench-" + std::to_string(getpid()));
  fs::create_directories(scratch / "cfg");
  fs::create_directories(scratch / "vault/personal/post");
  setenv("TOLV_CONFIG_HOME", (scratch / "cfg").c_str(), 1);

  // An in-memory key store and a fixed machine identity, so the key can be sealed.
  secrets::SetMachineIdQuery([]() -> Result<std::string> { return std::string("bench"); });
  secrets::keyring_get = [](std::string_view s, std::string_view a) -> Result<std::string> {
    std::lock_guard lock(g_keys_mu);
    auto it = g_keys.find(std::string(s) + "|" + std::string(a));
    if (it == g_keys.end()) return Fail(secrets::kErrKeyringNotFound);
    return it->second;
  };
  secrets::keyring_set = [](std::string_view s, std::string_view a, std::string_view v) -> Status {
    std::lock_guard lock(g_keys_mu);
    g_keys[std::string(s) + "|" + std::string(a)] = std::string(v);
    return Ok();
  };

  testing::FakeAIService fake;
  fake.SetReplyText(R"({"summary":"一句话摘要。","tags":["缓存","一致性"]})");
  std::string config_path = (scratch / "cfg/tolv/ai_config.yml").string();
  aiconfig::AIConfig cfg;
  cfg.slots = aiconfig::AISlots{};
  cfg.slots->chat = {.mode = "own",
                     .provider = "",
                     .base = fake.Base(),
                     .key_id = "k1",
                     .model = "bench-model",
                     .extra_models = {}};
  cfg.slots->vision.mode = "off";
  cfg.keys.push_back({"k1", fake.Base(), "sk-bench-0123456789abcdef"});
  if (!aiconfig::SaveAIConfig(config_path, cfg)) {
    std::fprintf(stderr, "cannot write the AI configuration\n");
    return 1;
  }
  llm::Settings().Set(&llm::ClientSettings::config_path,
                      std::function<std::string()>([config_path] { return config_path; }));

  std::string root = (scratch / "vault").string();
  vault::SetupVault(root);
  if (!models::InitDB(vault::DatabaseDir())) return 1;
  service::VaultScope scope = service::VaultScope::Current();
  for (int i = 0; i < kDocs; ++i) {
    std::string rel = "personal/post/n" + std::to_string(i) + ".md";
    std::ofstream(root + "/" + rel) << DocText(i);
    if (!service::EnsureDocIndexed(scope, *vault::RelPath::Parse(rel))) return 1;
  }

  // The per-run kernels, alone: the popular-tag vocabulary over all rows, one row read, the
  // two row writes of a finished run.
  {
    auto t0 = Clock::now();
    for (int i = 0; i < 100; ++i) (void)service::PopularTags(scope.db, 2, 80);
    auto t1 = Clock::now();
    for (int i = 0; i < 100; ++i) (void)models::FindDocByID(scope.db, 1 + i);
    auto t2 = Clock::now();
    for (int i = 0; i < 100; ++i) {
      (void)models::UpdateDocMeta(scope.db, 1 + i, "", "", "");
      (void)models::SyncFTS(scope.db, 1 + i, "t", DocText(i), "a,b");
    }
    auto t3 = Clock::now();
    for (int i = 0; i < 100; ++i) (void)service::ImageOCREnabled();
    auto t4 = Clock::now();
    for (int i = 0; i < 100; ++i)
      (void)service::GenerateSummaryAndTags(Context::Background(), scope.db, "t", DocText(i));
    auto t5 = Clock::now();
    for (int i = 0; i < 100; ++i)
      (void)llm::ChatModel(Context::Background(), "x", "", "sys", DocText(i));
    auto t6 = Clock::now();
    std::printf("ocr check %.3f ms, summary task %.3f ms, bare chat %.3f ms\n",
                Seconds(t4 - t3) * 10, Seconds(t5 - t4) * 10, Seconds(t6 - t5) * 10);
    std::printf("per call: popular tags %.3f ms, row read %.3f ms, run writes %.3f ms\n",
                Seconds(t1 - t0) * 10, Seconds(t2 - t1) * 10, Seconds(t3 - t2) * 10);
  }

  std::atomic<int64_t> run_ns{0};
  // The queue: every stale document scheduled at once, drained by five workers.
  service::DocMetaQueue queue({.timers = service::SystemMetaTimers(),
                               .run =
                                   [&](const Context& ctx, const service::DocMetaJob& job) {
                                     auto t = Clock::now();
                                     auto o = service::GenerateDocMeta(ctx, job);
                                     run_ns += (Clock::now() - t).count();
                                     return o;
                                   },
                               .workers = kWorkers,
                               .failure_limit = 3});
  size_t before = fake.Requests().size();
  auto start = Clock::now();
  queue.ScheduleStale(scope, std::chrono::milliseconds(0));
  while (queue.PendingCount() > 0 || queue.QueuedCount() > 0)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  double queue_s = Seconds(Clock::now() - start);
  size_t requests = fake.Requests().size() - before;
  auto stale = models::ListDocsMetaStale(scope.db, false, "v3:");
  size_t left = stale ? stale->size() : kDocs;
  queue.Stop();

  // The peer: the same summary requests (prompt and text) from five threads, nothing else.
  const std::string system = service::internal::SummarySystemPromptZh({});
  std::atomic<int> next{0}, failed{0};
  start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kWorkers; ++t)
    threads.emplace_back([&] {
      for (int i = next++; i < kDocs; i = next++) {
        auto r = llm::ChatModel(Context::Background(), "summary/tags", "", system,
                                "标题：笔记\n\n内容：\n" + DocText(i));
        if (!r) ++failed;
      }
    });
  for (auto& t : threads) t.join();
  double peer_s = Seconds(Clock::now() - start);

  std::printf("documents: %d, AI requests through the queue: %zu, still stale: %zu\n", kDocs,
              requests, left);
  std::printf("queue: %.3f s, %.0f documents/s\n", queue_s, kDocs / queue_s);
  std::printf("peer (requests only): %.3f s, %.0f requests/s, failed %d\n", peer_s, kDocs / peer_s,
              failed.load());
  std::printf("share of the queue's time outside the AI exchange: %.1f%%\n",
              100.0 * (queue_s - peer_s) / queue_s);
  // The queue's own part: wall time not covered by the runs of its five workers (timers,
  // the FIFO and the hand-off to the workers).
  double busy_s = run_ns.load() / 1e9 / kWorkers;
  std::printf("runs: %.3f s per worker; the queue's own share of the run: %.1f%%\n", busy_s,
              100.0 * (queue_s - busy_s) / queue_s);

  models::CloseDB();
  vault::ClearVault();
  fs::remove_all(scratch);
  return left == 0 ? 0 : 1;
}
