// The two halves of the hybrid search against their kernels, side by side in one run.
//
//   search_bench fulltext <vault-root>
//     Search with embeddings off (the full-text half, keyword extraction and fusion included)
//     against the raw FTS5 MATCH + snippet statement on the same match expressions, p50 and p99
//     over English and Chinese queries. Run first_index_bench on the vault first.
//   search_bench semantic [chunks] [dims]
//     The semantic half's scoring at `chunks` stored vectors of `dims` values (50,000 and 1,024
//     by default) in a scratch database: the held vectors against a plain brute-force
//     cosine loop over the same float matrix in memory, and against decoding every stored
//     vector per query as the rows come from the database.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "logging/log.h"
#include "models/db.h"
#include "models/derived.h"
#include "models/documents.h"
#include "segment/keywords.h"
#include "service/chunk_vectors.h"
#include "service/hooks.h"
#include "service/search.h"
#include "service/vault_scope.h"
#include "service/vectors.h"
#include "vault/vault_paths.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
  return v[std::min(i, v.size() - 1)];
}

const char* const kSnippetSql =
    "SELECT d.id, d.title, d.rel_path, d.category, d.updated_at,\n"
    "snippet(documents_fts, 2, '\xEE\x80\x80', '\xEE\x80\x81', '...', 32) as snippet\n"
    "FROM documents_fts fts\n"
    "JOIN documents d ON d.id = fts.rowid\n"
    "WHERE documents_fts MATCH ?\n"
    "ORDER BY rank\n"
    "LIMIT ?";

int FullText(const std::string& root) {
  tolv::vault::SetupVault(root);
  if (!tolv::models::InitDB(tolv::vault::DatabaseDir())) return 1;
  auto scope = tolv::service::VaultScope::Current();
  tolv::service::DocMetaSeam().Set(&tolv::service::DocMetaHooks::embedding_enabled,
                                   std::function<bool()>([] { return false; }));
  struct Set {
    const char* name;
    std::vector<std::string> queries;
  };
  const Set sets[] = {
      {"English",
       {"knowledge", "search index", "vector embedding", "backup restore", "meeting notes",
        "project plan review", "security encryption key", "graph", "sync cloud", "travel food"}},
      {"Chinese",
       {"知识管理", "搜索", "向量检索", "备份 恢复", "会议", "项目计划复盘", "安全加密", "图谱",
        "云端同步", "2024年3月 复盘"}},
  };
  constexpr int kRounds = 20;
  for (const Set& set : sets) {
    std::vector<double> search, kernel;
    size_t results = 0;
    // One warm-up pass loads the segmenter and the page cache.
    for (int round = -1; round < kRounds; ++round) {
      for (const std::string& q : set.queries) {
        auto t0 = Clock::now();
        auto got = tolv::service::Search(scope, q);
        const double a = Ms(Clock::now() - t0);
        if (!got) {
          std::fprintf(stderr, "search: %s\n", got.error().message().c_str());
          return 1;
        }
        std::vector<std::string> keywords = tolv::segment::ExtractKeywords(q);
        if (keywords.empty()) keywords.push_back(q);
        const std::string match = tolv::models::BuildMatchExpression(keywords);
        t0 = Clock::now();
        auto s = scope.db.Acquire();
        if (!s) return 1;
        auto rows = s->QueryRows(kSnippetSql, {match, int64_t{20}});
        for (auto& r : *rows) (void)tolv::models::SafeSnippet(r.Text("snippet"));
        const double b = Ms(Clock::now() - t0);
        if (round < 0) continue;
        search.push_back(a);
        kernel.push_back(b);
        results += got->size();
      }
    }
    const double s50 = Percentile(search, 0.5), s99 = Percentile(search, 0.99);
    const double k50 = Percentile(kernel, 0.5), k99 = Percentile(kernel, 0.99);
    std::printf(
        "%-8s Search p50 %.3f ms p99 %.3f ms | MATCH+snippet p50 %.3f ms p99 %.3f ms | "
        "ratio p50 %.2f p99 %.2f | %zu results\n",
        set.name, s50, s99, k50, k99, s50 / k50, s99 / k99, results / kRounds);
  }
  tolv::models::CloseDB();
  return 0;
}

int Semantic(size_t chunks, size_t dims) {
  const std::string root =
      (std::filesystem::temp_directory_path() / ("search_bench_" + std::to_string(getpid())))
          .string();
  std::filesystem::create_directories(root);
  tolv::vault::SetupVault(root);
  if (!tolv::models::InitDB(tolv::vault::DatabaseDir())) return 1;
  auto scope = tolv::service::VaultScope::Current();

  std::mt19937 rng(11);
  std::normal_distribution<float> dist(0.0f, 1.0f);
  auto random_vector = [&] {
    std::vector<float> v(dims);
    for (float& x : v) x = dist(rng);
    return v;
  };
  std::vector<float> matrix;  // the peer's copy, row after row
  matrix.reserve(chunks * dims);
  std::vector<int64_t> docs_of_row;
  const size_t per_doc = 10;
  auto t0 = Clock::now();
  for (size_t doc = 1; doc * per_doc <= chunks; ++doc) {
    std::vector<tolv::models::DocChunk> rows(per_doc);
    for (auto& r : rows) {
      std::vector<float> v = random_vector();
      matrix.insert(matrix.end(), v.begin(), v.end());
      docs_of_row.push_back(static_cast<int64_t>(doc));
      r.chunk_hash = "h";
      r.text = "chunk text";
      r.vector = tolv::service::EncodeVector(v);
    }
    if (!tolv::models::ReplaceDocChunks(scope.db, static_cast<int64_t>(doc), rows)) return 1;
  }
  std::printf("stored %zu chunks of %zu dims in %.0f ms\n", docs_of_row.size(), dims,
              Ms(Clock::now() - t0));

  std::vector<double> norms;
  for (size_t r = 0; r < docs_of_row.size(); ++r) {
    double n = 0;
    for (size_t k = 0; k < dims; ++k)
      n += static_cast<double>(matrix[r * dims + k]) * matrix[r * dims + k];
    norms.push_back(std::sqrt(n));
  }
  std::vector<double> held, brute, decode;
  double first_load = 0;
  size_t hits = 0;
  constexpr int kQueries = 15;
  for (int i = -1; i < kQueries; ++i) {
    std::vector<float> q = random_vector();
    // Tilt the query toward one stored row so that some chunks pass the threshold.
    const size_t target = static_cast<size_t>(rng() % docs_of_row.size());
    for (size_t k = 0; k < dims; ++k) q[k] = 0.3f * q[k] + matrix[target * dims + k];

    t0 = Clock::now();
    auto got = tolv::service::BestChunksByDoc(scope, q, 0.3, 20);
    const double a = Ms(Clock::now() - t0);
    if (!got) return 1;
    if (i < 0) {
      first_load = a;
      continue;
    }
    hits += got->size();
    held.push_back(a);

    // The peer: a dot product of every row in 64-bit sums over norms known in advance, the
    // best per document kept.
    t0 = Clock::now();
    double qn = 0;
    for (float x : q) qn += static_cast<double>(x) * x;
    const double q_norm = std::sqrt(qn);
    std::vector<double> best(docs_of_row.size() / per_doc + 2, -2);
    for (size_t r = 0; r < docs_of_row.size(); ++r) {
      const float* v = matrix.data() + r * dims;
      double dot = 0;
      for (size_t k = 0; k < dims; ++k) dot += static_cast<double>(q[k]) * v[k];
      const double sim = dot / (q_norm * norms[r]);
      double& b = best[static_cast<size_t>(docs_of_row[r])];
      if (sim >= 0.3 && sim > b) b = sim;
    }
    brute.push_back(Ms(Clock::now() - t0));

    if (i < 3) {
      t0 = Clock::now();
      auto rows = tolv::models::ListAllChunks(scope.db);
      size_t above = 0;
      for (const auto& r : *rows)
        above += tolv::service::CosineSim(q, tolv::service::DecodeVector(r.vector)) >= 0.3;
      decode.push_back(Ms(Clock::now() - t0));
      (void)above;
    }
  }
  const double h50 = Percentile(held, 0.5), b50 = Percentile(brute, 0.5);
  std::printf(
      "held vectors p50 %.2f ms (first query with load %.0f ms) | brute-force loop p50 %.2f ms | "
      "ratio %.2f | decode every row per query p50 %.0f ms | %zu hits/query\n",
      h50, first_load, b50, h50 / b50, Percentile(decode, 0.5), hits / kQueries);
  tolv::service::ResetChunkVectorCache();
  tolv::models::CloseDB();
  std::filesystem::remove_all(root);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  tolv::logging::SetLevel(tolv::logging::Level::kError);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "fulltext" && argc == 3) return FullText(argv[2]);
  if (mode == "semantic" && argc <= 4) {
    const size_t chunks = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 50000;
    const size_t dims = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1024;
    return Semantic(chunks, dims);
  }
  std::fprintf(stderr, "usage: search_bench fulltext <vault-root> | semantic [chunks] [dims]\n");
  return 2;
}
