// Vault database kernels against the raw SQLite statements doing the same work in the same
// run: saving 10,000 ~4 KB documents with their full-text rows, and full-text search.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "models/db.h"
#include "models/documents.h"
#include "segment/fts_tokenizer.h"

namespace {

using namespace tolv::models;

// Measures bulk insert and full-text search twice each, once through the models layer and once
// through SQLite calls written out here. All four benchmarks draw on one generated corpus, built
// once per process, so both sides handle the same bytes. The insert pair gets an empty folder per
// iteration, while the search pair shares a database filled on first use. The models layer keeps a
// current database that InitDB opens and CloseDB releases, so each benchmark opens or closes it to
// suit its own side. Unexpected failures in the checked calls abort the run.
constexpr int kDocs = 10000;

// Parallel arrays: index i in all three describes the same document.
struct Corpus {
  std::vector<std::string> titles, bodies, tags;
};

const Corpus& TheCorpus() {
  static const Corpus kC = [] {
    const char* en[] = {"vault",    "index", "search",  "graph",  "memory", "sqlite", "note",
                        "markdown", "link",  "summary", "vector", "chunk",  "topic",  "report"};
    const char* zh[] = {"知识库", "全文检索", "笔记", "数据库", "向量",
                        "摘要",   "链接",     "主题", "月报",   "对话"};
    // The fixed seed makes the corpus the same on every run, so timings of different runs compare
    // like with like.
    std::mt19937 rng(42);
    Corpus out;
    for (int i = 0; i < kDocs; ++i) {
      std::string body;
      // Counts bytes, not characters, and stops after the word that crosses the limit, so bodies
      // end slightly above 4096. About one word in three is Chinese.
      while (body.size() < 4096) {
        body += (rng() % 3 == 0) ? zh[rng() % 10] : en[rng() % 14];
        body += (rng() % 12 == 0) ? ".\n" : " ";
      }
      // Titles and tags cycle through the word lists: document 15 becomes "Note 15 index" with the
      // tags "index,摘要", from 15 % 14 = 1 and 15 % 10 = 5.
      out.titles.push_back(std::string("Note ") + std::to_string(i) + " " + en[i % 14]);
      out.bodies.push_back(std::move(body));
      out.tags.push_back(std::string(en[i % 14]) + "," + zh[i % 10]);
    }
    return out;
  }();
  return kC;
}

std::string FreshDir() {
  char tmpl[] = "/tmp/tolv-bench-XXXXXX";
  return mkdtemp(tmpl);
}

// Leaves the database open on return; the caller closes it.
void UpsertWithModels(const std::string& dir) {
  if (!InitDB(dir + "/.tolv")) std::abort();
  VaultDB db = CurrentDB();
  const Corpus& c = TheCorpus();
  for (int i = 0; i < kDocs; ++i) {
    Document d{.title = c.titles[i],
               .rel_path = "personal/post/" + std::to_string(i) + ".md",
               .file_size = static_cast<int64_t>(c.bodies[i].size()),
               .tags = c.tags[i]};
    // The document row comes first because its id keys the full-text row.
    auto id = UpsertDoc(db, d);
    if (!id || !SyncFTS(db, *id, c.titles[i], c.bodies[i], c.tags[i])) std::abort();
  }
}

// The same rows written with hand-written prepared statements on a connection with the
// same settings and schema.
void UpsertRaw(const std::string& dir) {
  if (!InitDB(dir + "/.tolv")) std::abort();  // schema only
  // Releases the models connection so that the writes below go through the raw one alone.
  CloseDB();
  sqlite3* db = nullptr;
  sqlite3_open((dir + "/.tolv/tolv.db").c_str(), &db);
  // SQLite tokenizers belong to a connection, so this new one needs its own registration before it
  // touches the full-text table.
  if (!tolv::segment::RegisterSegmentedTokenizer(db)) std::abort();
  // WAL mode is stored in the database file, but the other two settings last only as long as the
  // connection and must be set again. With no BEGIN, each statement in the loop below commits on
  // its own.
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA busy_timeout=5000",
               nullptr, nullptr, nullptr);
  sqlite3_stmt *ins, *del, *fts;
  sqlite3_prepare_v2(db,
                     "INSERT INTO documents (title, rel_path, category, file_size, tags, "
                     "manual_tags, summary, content_hash, meta_hash, vec_hash, created_at, "
                     "updated_at) VALUES (?, ?, 'personal', ?, ?, '', '', '', '', '', ?, ?)",
                     -1, &ins, nullptr);
  sqlite3_prepare_v2(db, "DELETE FROM documents_fts WHERE rowid = ?", -1, &del, nullptr);
  sqlite3_prepare_v2(db,
                     "INSERT INTO documents_fts(rowid, title, content, tags) VALUES(?, ?, ?, ?)",
                     -1, &fts, nullptr);
  const Corpus& c = TheCorpus();
  for (int i = 0; i < kDocs; ++i) {
    std::string now = Time::Now().Format();
    std::string path = "personal/post/" + std::to_string(i) + ".md";
    // SQLITE_STATIC makes SQLite keep the pointer without copying, so `now` and `path` have to
    // outlive the step. The next iteration binds fresh pointers before it steps again.
    sqlite3_bind_text(ins, 1, c.titles[i].c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(ins, 2, path.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(ins, 3, static_cast<int64_t>(c.bodies[i].size()));
    sqlite3_bind_text(ins, 4, c.tags[i].c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(ins, 5, now.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(ins, 6, now.c_str(), -1, SQLITE_STATIC);
    if (sqlite3_step(ins) != SQLITE_DONE) std::abort();
    sqlite3_reset(ins);
    // Read before the full-text insert, since a later insert on this connection can change the
    // value.
    int64_t id = sqlite3_last_insert_rowid(db);
    sqlite3_bind_int64(del, 1, id);
    sqlite3_step(del);
    sqlite3_reset(del);
    sqlite3_bind_int64(fts, 1, id);
    sqlite3_bind_text(fts, 2, c.titles[i].c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(fts, 3, c.bodies[i].c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(fts, 4, c.tags[i].c_str(), -1, SQLITE_STATIC);
    if (sqlite3_step(fts) != SQLITE_DONE) std::abort();
    sqlite3_reset(fts);
  }
  // sqlite3_close refuses to close a connection that still has unfinalized statements.
  for (auto* st : {ins, del, fts}) sqlite3_finalize(st);
  sqlite3_close(db);
}

template <void (*Fn)(const std::string&)>
void BM_Upsert(benchmark::State& state) {
  // Builds the corpus before the loop, so the first iteration does not pay for it.
  TheCorpus();
  for (auto _ : state) {
    // Creating and deleting the folder stays off the clock. Opening the database and creating its
    // schema happen inside Fn and are timed on both sides.
    state.PauseTiming();
    std::string dir = FreshDir();
    state.ResumeTiming();
    Fn(dir);
    state.PauseTiming();
    CloseDB();
    std::filesystem::remove_all(dir);
    state.ResumeTiming();
  }
  // Reports a per-document rate: 3 iterations count as 30,000 items.
  state.SetItemsProcessed(state.iterations() * kDocs);
}
BENCHMARK(BM_Upsert<UpsertWithModels>)
    ->Name("UpsertDocs/models")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_Upsert<UpsertRaw>)
    ->Name("UpsertDocs/raw")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Each query is a word from the corpus lists, so it is expected to find rows; BM_SearchModels
// aborts if one does not.
const std::vector<std::string> kQueries = {"sqlite", "知识库", "graph",    "memory",
                                           "月报",   "vector", "markdown", "主题"};

// The member initializer makes the folder before the constructor body fills it.
struct SearchFixture {
  std::string dir = FreshDir();
  SearchFixture() { UpsertWithModels(dir); }
};
SearchFixture& Fixture() {
  static SearchFixture f;
  return f;
}

void BM_SearchModels(benchmark::State& state) {
  Fixture();
  // The library may call this function several times while it settles on an iteration count, and
  // each call ends with CloseDB, so the database is reopened here.
  if (!InitDB(Fixture().dir + "/.tolv")) std::abort();
  VaultDB db = CurrentDB();
  size_t n = 0;
  for (auto _ : state) {
    for (const auto& q : kQueries) {
      auto rows = SearchFTS(db, q, {}, 20);
      if (!rows || rows->empty()) std::abort();
      n += rows->size();
    }
  }
  benchmark::DoNotOptimize(n);
  CloseDB();
}

void BM_SearchRaw(benchmark::State& state) {
  Fixture();
  // Filling the fixture leaves the models connection open when this benchmark is the first to use
  // it.
  CloseDB();
  sqlite3* db = nullptr;
  sqlite3_open((Fixture().dir + "/.tolv/tolv.db").c_str(), &db);
  if (!tolv::segment::RegisterSegmentedTokenizer(db)) std::abort();
  sqlite3_stmt* st;
  sqlite3_prepare_v2(db,
                     "SELECT d.id, d.title, d.rel_path, d.category, d.updated_at,\n"
                     "snippet(documents_fts, 2, '<mark>', '</mark>', '...', 32) as snippet\n"
                     "FROM documents_fts fts\nJOIN documents d ON d.id = fts.rowid\n"
                     "WHERE documents_fts MATCH ?\nORDER BY rank\nLIMIT ?",
                     -1, &st, nullptr);
  size_t n = 0;
  for (auto _ : state) {
    for (const auto& q : kQueries) {
      // The quotes make the query one FTS5 string, so its characters are not read as query
      // operators.
      std::string expr = "\"" + q + "\"";
      sqlite3_bind_text(st, 1, expr.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int64(st, 2, 20);
      while (sqlite3_step(st) == SQLITE_ROW) {
        std::string row;
        // Copies each column, as a search caller would need; the text pointers are valid only
        // until the next step, and NULL columns are skipped.
        for (int i = 0; i < 6; ++i) {
          const unsigned char* t = sqlite3_column_text(st, i);
          if (t) row += reinterpret_cast<const char*>(t);
        }
        n += row.size() > 0;
      }
      // A statement must be reset before new values can be bound to it.
      sqlite3_reset(st);
    }
  }
  benchmark::DoNotOptimize(n);
  sqlite3_finalize(st);
  sqlite3_close(db);
}
BENCHMARK(BM_SearchModels)->Name("SearchFTS/models")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchRaw)->Name("SearchFTS/raw")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
