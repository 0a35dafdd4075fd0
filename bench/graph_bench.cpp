// The topic graph's entry point on a generated vault: N documents with tags drawn from 5,000
// topics (a few popular, most rare), one embedded chunk each, 5,000 topic vectors, conversations
// that read documents, links and synonym rows. Vectors are random (1,024 dimensions), as an
// embedding service of that width would give unrelated texts. Reports the cold build (both
// caches empty), the warm cache hit and the peak resident memory.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "models/conversations.h"
#include "models/db.h"
#include "models/derived.h"
#include "models/documents.h"
#include "models/links.h"
#include "service/graph.h"
#include "service/topic_canon.h"
#include "service/vectors.h"
#include "vault/vault_paths.h"

namespace {

using namespace tolv;

constexpr int kDims = 1024;
constexpr int kTopics = 5000;

std::string vault_dir;

void RemoveVault() {
  models::CloseDB();
  if (!vault_dir.empty()) std::filesystem::remove_all(vault_dir);
  vault_dir.clear();
}

// Stops the run with the step and its error when a step of the vault generation fails.
template <typename R>
void Must(const R& result, const char* step) {
  if (result) return;
  std::fprintf(stderr, "graph_bench: %s: %s\n", step, result.error().message().c_str());
  std::abort();
}

std::vector<float> RandomVector(std::mt19937& rng) {
  std::normal_distribution<float> g;
  std::vector<float> v(kDims);
  for (auto& x : v) x = g(rng);
  return v;
}

std::string Topic(int i) { return "topic " + std::to_string(i); }

service::VaultScope VaultWithDocs(int n) {
  static int opened = -1;
  if (opened != n) {
    RemoveVault();
    char tmpl[] = "/tmp/tolv-bench-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    vault_dir = tmpl;
    Must(models::InitDB(vault_dir + "/.tolv"), "open the vault database");
    models::VaultDB db = models::CurrentDB();
    std::mt19937 rng(11);
    // Topic i is drawn with weight 1/(i+1): a long tail, as tags are in real vaults.
    std::vector<double> weights;
    for (int i = 0; i < kTopics; ++i) weights.push_back(1.0 / (i + 1));
    std::discrete_distribution<int> pick(weights.begin(), weights.end());
    std::vector<int64_t> ids;
    for (int d = 0; d < n; ++d) {
      models::Document doc{
          .title = "Note " + std::to_string(d),
          .rel_path = "personal/post/n" + std::to_string(d) + ".md",
          .tags = Topic(pick(rng)) + "," + Topic(pick(rng)) + "," + Topic(pick(rng)),
          .manual_tags = Topic(pick(rng)),
          .summary = "summary of note " + std::to_string(d)};
      auto id = models::UpsertDoc(db, doc);
      Must(id, "insert a document");
      ids.push_back(*id);
      std::vector<models::DocChunk> chunks = {{.chunk_hash = "h",
                                               .model = "e",
                                               .text = "t",
                                               .vector = service::EncodeVector(RandomVector(rng))}};
      Must(models::ReplaceDocChunks(db, *id, chunks), "write chunks");
    }
    std::uniform_int_distribution<size_t> any(0, ids.size() - 1);
    for (size_t i = 0; i < ids.size(); ++i) {
      std::vector<models::DocLink> links = {
          {.src_doc_id = ids[i], .target_doc_id = ids[any(rng)], .target_raw = "x"}};
      Must(models::ReplaceDocLinks(db, ids[i], links), "write links");
    }
    for (int c = 0; c < n / 20; ++c) {
      models::Conversation conv{
          .title = "c",
          .uuid = "conv" + std::to_string(c),
          .topics = Topic(pick(rng)) + "," + Topic(pick(rng)) + "," + Topic(pick(rng))};
      Must(models::InsertConversation(db, conv), "insert a conversation");
      models::Message m{.conversation_id = conv.id, .role = "assistant", .content = "x"};
      for (int r = 0; r < 3; ++r) {
        m.tool_events.push_back(
            {.kind = "doc_read", .path = "personal/post/n" + std::to_string(any(rng)) + ".md"});
      }
      Must(models::InsertMessage(db, m), "insert a message");
    }
    std::vector<models::TopicVector> vectors;
    std::vector<models::SynonymMap> synonyms;
    for (int i = 0; i < kTopics; ++i) {
      vectors.push_back({.term = Topic(i),
                         .vector = service::EncodeVector(RandomVector(rng)),
                         .model = "e",
                         .created_at = models::Time::Now()});
      synonyms.push_back({.term_key = Topic(i),
                          .canonical_key = i % 10 == 9 ? Topic(i - 1) : Topic(i),
                          .aspect_of = i % 7 == 6 ? Topic(i % 50) : "",
                          .model = "m@v3",
                          .created_at = models::Time::Now()});
    }
    Must(models::UpsertTopicVectors(db, vectors), "write topic vectors");
    Must(models::UpsertSynonymMap(db, synonyms), "write synonyms");
    opened = n;
  }
  return {models::CurrentDB(), {}, vault::VaultGen()};
}

// Resets the peak resident size the kernel keeps for this process, so that the peak read
// afterwards is that of the timed work and not of the vault generation.
void ResetPeak() {
  if (FILE* f = fopen("/proc/self/clear_refs", "w")) {
    fputs("5", f);
    fclose(f);
  }
}

void ReportPeak(benchmark::State& state) {
  long kb = 0;
  if (FILE* f = fopen("/proc/self/status", "r")) {
    char line[256];
    while (fgets(line, sizeof line, f)) {
      if (sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    }
    fclose(f);
  }
  state.counters["peak_rss_MB"] = static_cast<double>(kb) / 1024.0;
}

// CPU seconds of all the process's threads: the pairwise steps run on several, and "CPU" in the
// table is the calling thread's alone.
double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void ReportProcessCpu(benchmark::State& state, double start) {
  state.counters["all_threads_cpu_ms"] =
      (ProcessCpuSeconds() - start) * 1e3 / static_cast<double>(state.iterations());
}

void BM_BuildGraphCold(benchmark::State& state) {
  auto scope = VaultWithDocs(static_cast<int>(state.range(0)));
  ResetPeak();
  const double cpu = ProcessCpuSeconds();
  for (auto _ : state) {
    service::ResetGraphCache();
    service::ResetTopicCanonCache();
    auto g = service::BuildGraph(scope, 0, 0, 0, 0);
    Must(g, "build the graph");
    benchmark::DoNotOptimize(g);
    state.counters["links"] = static_cast<double>((*g)->links.size());
    state.counters["bridge_docs"] = static_cast<double>((*g)->bridge_docs);
  }
  ReportProcessCpu(state, cpu);
  ReportPeak(state);
}

// The graph rebuilt with the canonicalisation already cached: the cost of a changed document.
void BM_BuildGraphCanonWarm(benchmark::State& state) {
  auto scope = VaultWithDocs(static_cast<int>(state.range(0)));
  service::ResetTopicCanonCache();
  (void)service::BuildTopicCanon(scope.db, 0);
  const double cpu = ProcessCpuSeconds();
  for (auto _ : state) {
    service::ResetGraphCache();
    benchmark::DoNotOptimize(service::BuildGraph(scope, 0, 0, 0, 0));
  }
  ReportProcessCpu(state, cpu);
}

void BM_BuildGraphCached(benchmark::State& state) {
  auto scope = VaultWithDocs(static_cast<int>(state.range(0)));
  service::ResetGraphCache();
  (void)service::BuildGraph(scope, 0, 0, 0, 0);
  for (auto _ : state) benchmark::DoNotOptimize(service::BuildGraph(scope, 0, 0, 0, 0));
}

}  // namespace

BENCHMARK(BM_BuildGraphCold)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BuildGraphCanonWarm)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildGraphCached)->Arg(10000)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  RemoveVault();
  return 0;
}
