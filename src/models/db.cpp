#include "models/db.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/path_util.h"
#include "base/private_file.h"
#include "base/text_format.h"
#include "base/user_dirs.h"
#include "localize/catalog.h"
#include "logging/log.h"
#include "models/op_util.h"
#include "models/rows.h"
#include "segment/fts_tokenizer.h"
#include "segment/keyword_seg.h"
#include "vault/vault_paths.h"

namespace tolv::models {

const ErrorKind kErrVaultNotOpen{"vault not open"};
const ErrorKind kErrDbUnusable{"database path is not a usable file"};

Error ErrVaultNotOpen() {
  static const Error kErr(kErrVaultNotOpen,
                          localize::catalog::NewError("model.db.vault_not_open").message());
  return kErr;
}

namespace {

std::mutex g_current_mu;  // guards g_current
std::shared_ptr<Database> g_current;
std::atomic<bool> g_open{false};

// The FTS table's creation text is kept byte for byte as SQLite stores it. Han runs are cut
// into words so that a Chinese word is found inside longer text; the rest is unicode61's.
constexpr const char* kCreateFts =
    "\n\tCREATE VIRTUAL TABLE IF NOT EXISTS documents_fts USING fts5(\n"
    "\t\ttitle,\n"
    "\t\tcontent,\n"
    "\t\ttags,\n"
    "\t\ttokenize='tolv_segmented remove_diacritics 2'\n"
    "\t)";

// The full-text index merges its segments inside commits unless `automerge` is 0. With a
// background checkpointer the merges run there, at idle times, so that a save never holds on
// for a merge of earlier saves' segments; without one the commits merge. The idle merges fold
// any two segments of a level (`usermerge` 2), so that quiet times leave at most one a level:
// a burst of saves then merges only its own small segments inside its commits, never the
// large ones a first index leaves. Both settings are 4 by the index's own default.
constexpr int kFtsDefaultMerge = 4;

Status SetFtsMergeSetting(Session& s, const char* key, int value) {
  auto rows = TOLV_TRY(s.QueryRows("SELECT v FROM documents_fts_config WHERE k = ?", {key}));
  int64_t now = rows.empty() ? kFtsDefaultMerge : rows.at(0).Int("v");
  if (now == value) return Ok();
  return Done(s.Exec("INSERT INTO documents_fts(documents_fts, rank) VALUES(?, ?)", {key, value}));
}

// A full-text table made with another tokenizer (an older build's) is rebuilt with the current
// one from its own stored text, in one transaction: the old table stays until the new one is
// filled. Returns whether it rebuilt.
Result<bool> RebuildOldFts(Session& s) {
  auto rows = TOLV_TRY(s.QueryRows("SELECT sql FROM sqlite_master WHERE name = 'documents_fts'"));
  if (rows.empty()) return false;
  if (rows.at(0).Text("sql").find(segment::kSegmentedTokenizer) != std::string::npos) return false;
  segment::BulkSegmentation bulk;
  (void)segment::KeywordSeg();  // loaded ahead, not inside the copy statement
  TOLV_CHECK(RunInTransaction(s, [](Session& t) -> Status {
    TOLV_CHECK(t.ExecScript("ALTER TABLE documents_fts RENAME TO documents_fts_old"));
    TOLV_CHECK(t.ExecScript(kCreateFts));
    TOLV_CHECK(
        t.ExecScript("INSERT INTO documents_fts(rowid, title, content, tags) "
                     "SELECT rowid, title, content, tags FROM documents_fts_old"));
    return t.ExecScript("DROP TABLE documents_fts_old");
  }));
  return true;
}

}  // namespace

Result<Session> VaultDB::Acquire() const {
  if (!db_) return Fail(ErrVaultNotOpen());
  return db_->Acquire(ErrVaultNotOpen());
}

Status VaultDB::Transaction(const std::function<Status(Session&)>& fn) const {
  auto s = TOLV_TRY(Acquire());
  return RunInTransaction(s, fn);
}

bool VaultDB::IsOpen() const { return db_ && !db_->closed(); }
bool VaultDB::DamageSeen() const { return db_ && db_->damage_seen(); }
std::string VaultDB::Path() const { return db_ ? db_->path() : std::string(); }
uint64_t VaultDB::CommitCount() const { return db_ ? db_->commits() : 0; }
CheckpointStats VaultDB::Checkpoints() const {
  return db_ ? db_->checkpoint_stats() : CheckpointStats{};
}

namespace {

Error OpenFailed(const Error& cause) {
  return localize::catalog::Errorf("model.db.open_failed", cause);
}

// Refuses what SQLite must not be pointed at: a link (followed, the index lands outside the
// vault), a folder or a FIFO (an open would fail late or block), and a file or folder this
// process cannot write (SQLite would open it read-only and fail every later write).
Status CheckDatabaseFolder(const std::string& dir) {
  struct stat st;
  if (lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return Fail(Error(kErrDbUnusable, fmt::format("{} is a symbolic link", dir)));
  return Ok();
}

Status CheckDatabaseFile(const std::string& dir, const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Ok();
    return Fail(SysError("lstat", path, errno));
  }
  if (S_ISLNK(st.st_mode))
    return Fail(Error(kErrDbUnusable, fmt::format("{} is a symbolic link", path)));
  if (!S_ISREG(st.st_mode))
    return Fail(Error(kErrDbUnusable, fmt::format("{} is not a regular file", path)));
  // Effective ids: what the open itself will be allowed.
  if (faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) != 0 ||
      faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return Fail(Error(kErrDbReadOnly, fmt::format("{} cannot be written", path)));
  return Ok();
}

// A non-empty file without the SQLite header is refused before SQLite opens it, so its -wal
// and -shm siblings are kept as they were.
Status CheckHeader(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return errno == ENOENT ? Ok() : Fail(SysError("open", path, errno));
  char head[16] = {};
  size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  static constexpr char kMagic[16] = "SQLite format 3";  // with its terminating NUL
  if (n == 0 || (n == sizeof head && std::memcmp(head, kMagic, sizeof head) == 0)) return Ok();
  return Fail(Error(kErrDbCorrupt, "file is not a database"));
}

// Cheap checks that a damaged file fails at open rather than in the middle of the boot steps:
// the header, the schema, one page of every table, the header's page count against the file,
// and a write lock. No page walk, so a healthy reopen stays fast.
Status ProbeDatabase(const std::string& path) {
  auto db = TOLV_TRY(Database::Open(path, nullptr));
  auto session = db->Acquire(ErrVaultNotOpen());
  if (!session) return Fail(session.error());
  Status st = [&]() -> Status {
    Session& s = *session;
    auto tables = TOLV_TRY(s.QueryRows(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND sql NOT LIKE 'CREATE VIRTUAL%'"));
    for (const Row& r : tables) {
      std::string name = r.Text("name");
      std::string quoted;
      for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
      TOLV_CHECK(s.QueryRows(fmt::format("SELECT 1 FROM \"{}\" LIMIT 1", quoted)));
    }
    struct stat wal;
    bool wal_holds_pages = lstat((path + "-wal").c_str(), &wal) == 0 && wal.st_size > 0;
    struct stat file;
    if (!wal_holds_pages && stat(path.c_str(), &file) == 0) {
      auto pages = TOLV_TRY(s.QueryRows("SELECT * FROM pragma_page_count, pragma_page_size"));
      int64_t want = pages.at(0).Int("page_count") * pages.at(0).Int("page_size");
      if (want > file.st_size)
        return Fail(
            Error(kErrDbCorrupt, fmt::format("file holds {} of {} bytes", file.st_size, want)));
    }
    TOLV_CHECK(s.ExecScript("BEGIN IMMEDIATE"));
    return s.ExecScript("ROLLBACK");
  }();
  session = Fail(ErrVaultNotOpen());
  (void)db->Close();
  return st;
}

// Renames the damaged file and its -wal/-shm siblings to `<path>.corrupt-<time>[-wal|-shm]`,
// so SQLite could still open the kept copy. Returns the kept path; on failure nothing that was
// renamed is lost, and the open fails with the error.
Result<std::string> MoveAside(const std::string& path) {
  std::string kept = TOLV_TRY(base::KeepAside(path));
  for (const char* suffix : {"-wal", "-shm"}) {
    std::string from = path + suffix;
    if (std::rename(from.c_str(), (kept + suffix).c_str()) != 0 && errno != ENOENT)
      return Fail(SysError("rename", from, errno));
  }
  return kept;
}

// Opens `path`, applies the pragmas and brings the schema up to date. On failure the
// connection is closed and the error returned (kErrDbCorrupt when the file is damaged).
Status OpenIndex(const std::string& path) {
  auto logger = std::make_shared<DbLogger>(static_cast<int>(DbLogLevel::kWarn));
  auto opened = Database::Open(path, logger);
  {
    std::lock_guard lk(g_current_mu);
    g_current = opened ? *opened : nullptr;
  }
  if (!opened) return Fail(OpenFailed(opened.error()));
  std::shared_ptr<Database> db = *opened;

  auto session = db->Acquire(ErrVaultNotOpen());
  if (!session) return Fail(localize::catalog::Errorf("model.db.handle_failed", session.error()));
  // A failed open leaves no usable connection behind.
  auto fail = [&](const char* key, const Error& cause) {
    session = Fail(ErrVaultNotOpen());  // release the connection before closing it
    (void)db->Close();                  // the open's own failure is the one reported
    return Fail(localize::catalog::Errorf(key, cause));
  };
  Session& s = *session;
  for (const char* pragma :
       {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA busy_timeout=5000"}) {
    if (auto st = s.ExecScript(pragma); !st) {
      if (Is(st.error(), kErrDbCorrupt)) return fail("model.db.open_failed", st.error());
      LOG_WARN("failed to apply \"{}\": {}", pragma, base::QuoteText(st.error().message()));
    }
  }
  for (const TableDef* t : AllTables()) {
    if (auto st = AutoMigrate(s, *t); !st) return fail("model.db.migration_failed", st.error());
  }
  if (auto rebuilt = RebuildOldFts(s); !rebuilt) {
    if (Is(rebuilt.error(), kErrDbCorrupt))
      return fail("model.db.migration_failed", rebuilt.error());
    LOG_WARN("failed to rebuild the full-text table: {}",
             base::QuoteText(rebuilt.error().message()));
  } else if (*rebuilt) {
    LOG_INFO("rebuilt the full-text table with the word-segmenting tokenizer");
  }
  if (auto st = s.ExecScript(kCreateFts); !st) {
    if (Is(st.error(), kErrDbCorrupt)) return fail("model.db.migration_failed", st.error());
    LOG_WARN("failed to create FTS5 table (may already exist): {}",
             base::QuoteText(st.error().message()));
  }
  session = Fail(ErrVaultNotOpen());  // the checkpointer is attached under the connection's lock
  bool background = true;
  IdleMerge merge;
  merge.fts_table = "documents_fts";
  if (auto st = db->CheckpointInBackground(CheckpointPolicy{}, merge); !st) {
    LOG_WARN("checkpoints stay in the commits: {}", base::QuoteText(st.error().message()));
    background = false;
  }
  session = db->Acquire(ErrVaultNotOpen());
  if (!session) return fail("model.db.handle_failed", session.error());
  for (auto [key, value] : {std::pair{"automerge", background ? 0 : kFtsDefaultMerge},
                            std::pair{"usermerge", background ? 2 : kFtsDefaultMerge}}) {
    if (auto st = SetFtsMergeSetting(*session, key, value); !st) {
      if (Is(st.error(), kErrDbCorrupt)) return fail("model.db.migration_failed", st.error());
      LOG_WARN("failed to set when the full-text index merges: {}",
               base::QuoteText(st.error().message()));
    }
  }
  return Ok();
}

}  // namespace

Status InitDB(const std::string& dir) {
  const std::string path = base::JoinPath(dir, "tolv.db");
  // One process, one vault database: whatever was open is closed first, so a failed open
  // leaves none open.
  CloseDB();
  if (auto st = CheckDatabaseFolder(dir); !st) return Fail(OpenFailed(st.error()));
  if (auto st = base::EnsureDir(base::CleanPath(dir)); !st)
    return Fail(localize::catalog::Errorf("model.db.create_directory_failed", st.error()));
  if (auto st = CheckDatabaseFile(dir, path); !st) return Fail(OpenFailed(st.error()));

  // The index is derived from the vault files: a damaged one is kept aside for inspection and
  // replaced by an empty one, which the boot reconciliation fills again.
  Status probe = CheckHeader(path);
  if (probe) probe = ProbeDatabase(path);
  if (!probe && Is(probe.error(), kErrDbReadOnly)) return Fail(OpenFailed(probe.error()));
  Status st = probe ? OpenIndex(path) : Fail(probe.error());
  if (!st && Is(st.error(), kErrDbCorrupt)) {
    CloseDB();
    auto kept = MoveAside(path);
    if (!kept) return Fail(OpenFailed(kept.error()));
    LOG_WARN("database {} is damaged ({}); kept it as {} and rebuilding the index from the files",
             base::QuoteText(path), base::QuoteText(st.error().message()), base::QuoteText(*kept));
    st = OpenIndex(path);
  } else if (!probe) {
    return Fail(OpenFailed(probe.error()));
  }
  if (!st) return st;
  g_open.store(true);
  LOG_INFO("database initialized: {}", base::QuoteText(path));
  return Ok();
}

Result<std::string> ReplaceDamagedDB(const std::string& dir, const Error& cause) {
  const std::string path = base::JoinPath(dir, "tolv.db");
  CloseDB();
  auto kept = MoveAside(path);
  if (!kept) return Fail(OpenFailed(kept.error()));
  LOG_WARN("database {} is damaged ({}); kept it as {} and rebuilding the index from the files",
           base::QuoteText(path), base::QuoteText(cause.message()), base::QuoteText(*kept));
  TOLV_CHECK(OpenIndex(path));
  g_open.store(true);
  LOG_INFO("database initialized: {}", base::QuoteText(path));
  return *kept;
}

void CloseDB() {
  g_open.store(false);
  std::shared_ptr<Database> db;
  {
    std::lock_guard lk(g_current_mu);
    db = g_current;
  }
  if (!db) return;
  if (auto st = db->Close(); !st)
    LOG_WARN("close database: {}", base::QuoteText(st.error().message()));
}

VaultDB CurrentDB() {
  std::lock_guard lk(g_current_mu);
  return VaultDB(g_current);
}

bool VaultDBOpen() { return g_open.load(); }

void DbLogger::Info(std::string_view message) const {
  if (mode_ > 3) LOG_INFO("[database] {}", base::QuoteText(message));
}
void DbLogger::Warn(std::string_view message) const {
  if (mode_ > 2) LOG_WARN("[database] {}", base::QuoteText(message));
}
void DbLogger::ErrorLine(std::string_view message) const {
  if (mode_ > 1) LOG_ERROR("[database] {}", base::QuoteText(message));
}

void DbLogger::Trace(std::chrono::steady_clock::time_point start, const Error* err) const {
  auto elapsed = std::chrono::steady_clock::now() - start;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed);
  if (err != nullptr && !Is(*err, base::kErrNotFound)) {
    if (mode_ > 1)
      LOG_ERROR("[database] query failed (elapsed={}): {}", base::ShortDuration(ns),
                base::QuoteText(err->message()));
    return;
  }
  if (elapsed > std::chrono::milliseconds(200) && mode_ >= 3)
    LOG_WARN("[database] slow query (elapsed={})", base::ShortDuration(ns));
}

}  // namespace tolv::models
