// The floor for a first index: every Markdown file of a vault read once and hashed, its
// document row and full-text row inserted with prepared statements in one transaction, into a
// fresh database with the vault's schema. No links, titles from the file name.
//   index_kernel_bench <vault-root> <scratch-dir>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/hash.h"
#include "base/path_util.h"
#include "logging/log.h"
#include "models/db.h"
#include "segment/fts_tokenizer.h"

namespace fs = std::filesystem;

namespace {

// Returns 1 so that callers can write `return Die(...)`. Pass null when there is no connection to
// ask for the error text.
int Die(const char* what, sqlite3* db) {
  std::fprintf(stderr, "index_kernel_bench: %s: %s\n", what, db ? sqlite3_errmsg(db) : "");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: index_kernel_bench <vault-root> <scratch-dir>\n");
    return 2;
  }
  const fs::path root = argv[1];
  const std::string scratch = argv[2];
  tolv::logging::SetLevel(tolv::logging::Level::kWarn);
  // Deletes the whole scratch folder, whatever it holds, so the run starts from an empty database.
  fs::remove_all(scratch);
  // The schema as the program creates it.
  if (!tolv::models::InitDB(scratch)) return Die("init", nullptr);
  tolv::models::CloseDB();

  sqlite3* db = nullptr;
  // Full-text tokenizers are registered per connection, so InitDB's earlier connection does not
  // help this one. It must happen before the insert into documents_fts is prepared.
  if (sqlite3_open((scratch + "/tolv.db").c_str(), &db) != SQLITE_OK ||
      !tolv::segment::RegisterSegmentedTokenizer(db))
    return Die("open", db);
  // In WAL mode with synchronous=NORMAL, SQLite syncs at checkpoints and not at each commit.
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  sqlite3_stmt* doc = nullptr;
  sqlite3_stmt* fts = nullptr;
  if (sqlite3_prepare_v2(db,
                         "INSERT INTO documents(title, rel_path, category, file_size, "
                         "content_hash, created_at, updated_at) VALUES(?, ?, 'personal', ?, ?, "
                         "datetime('now'), datetime('now'))",
                         -1, &doc, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db,
                         "INSERT INTO documents_fts(rowid, title, content, tags) "
                         "VALUES(?, ?, ?, '')",
                         -1, &fts, nullptr) != SQLITE_OK)
    return Die("prepare", db);

  std::vector<fs::path> files;
  for (const char* top : {"personal/post", "system"}) {
    std::error_code ec;
    // A missing folder sets `ec`, which skips the loop, and an error while advancing ends the walk
    // of that folder only. The list is complete before the transaction begins.
    for (fs::recursive_directory_iterator it(root / top, ec), end; !ec && it != end;
         it.increment(ec))
      if (it->is_regular_file() && it->path().extension() == ".md") files.push_back(it->path());
  }
  // Without this each insert would be a transaction of its own, and the commits would outweigh the
  // inserts.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  std::string body;
  for (const auto& f : files) {
    FILE* in = std::fopen(f.c_str(), "rb");
    if (in == nullptr) continue;
    body.clear();
    char buf[1 << 16];
    // A file of 150,000 bytes arrives as 65,536, 65,536 and 18,928 bytes; the next read gives 0
    // and ends the loop. `body` keeps its capacity from file to file.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) body.append(buf, n);
    std::fclose(in);
    std::string rel = fs::relative(f, root).generic_string();
    std::string title = f.stem().string();
    std::string hash = tolv::base::Sha256Hex(body);
    // SQLITE_STATIC means SQLite keeps the pointer and makes no copy, so the strings must stay
    // unchanged until the step is done. Every parameter is bound again for the next file before
    // its statement runs.
    sqlite3_bind_text(doc, 1, title.data(), static_cast<int>(title.size()), SQLITE_STATIC);
    sqlite3_bind_text(doc, 2, rel.data(), static_cast<int>(rel.size()), SQLITE_STATIC);
    sqlite3_bind_int64(doc, 3, static_cast<sqlite3_int64>(body.size()));
    sqlite3_bind_text(doc, 4, hash.data(), static_cast<int>(hash.size()), SQLITE_STATIC);
    if (sqlite3_step(doc) != SQLITE_DONE) return Die("insert row", db);
    sqlite3_reset(doc);
    // Gives the full-text row the id of its document row. It is read before the full-text insert
    // runs, since a later insert can change the value.
    sqlite3_bind_int64(fts, 1, sqlite3_last_insert_rowid(db));
    sqlite3_bind_text(fts, 2, title.data(), static_cast<int>(title.size()), SQLITE_STATIC);
    sqlite3_bind_text(fts, 3, body.data(), static_cast<int>(body.size()), SQLITE_STATIC);
    if (sqlite3_step(fts) != SQLITE_DONE) return Die("insert full text", db);
    sqlite3_reset(fts);
  }
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return Die("commit", db);
  // Both statements must be finalized first: sqlite3_close refuses to close a connection that
  // still has prepared statements.
  sqlite3_finalize(doc);
  sqlite3_finalize(fts);
  sqlite3_close(db);
  std::printf("%zu files\n", files.size());
  return 0;
}
