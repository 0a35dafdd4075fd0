#include "models/db.h"

#include <atomic>
#include <mutex>

#include "base/path_util.h"
#include "base/text_format.h"
#include "base/user_dirs.h"
#include "localize/catalog.h"
#include "logging/log.h"
#include "models/rows.h"
#include "vault/vault_paths.h"

namespace tolv::models {

const ErrorKind kErrVaultNotOpen{"vault not open"};

Error ErrVaultNotOpen() {
  static const Error kErr(kErrVaultNotOpen,
                          localize::catalog::NewError("model.db.vault_not_open").message());
  return kErr;
}

namespace {

std::mutex g_current_mu;  // guards g_current
std::shared_ptr<Database> g_current;
std::atomic<bool> g_open{false};

// The FTS table's creation text is kept byte for byte as SQLite stores it.
constexpr const char* kCreateFts =
    "\n\tCREATE VIRTUAL TABLE IF NOT EXISTS documents_fts USING fts5(\n"
    "\t\ttitle,\n"
    "\t\tcontent,\n"
    "\t\ttags,\n"
    "\t\ttokenize='unicode61 remove_diacritics 2'\n"
    "\t)";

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
std::string VaultDB::Path() const { return db_ ? db_->path() : std::string(); }

Status InitDB(const std::string& dir) {
  const std::string path = base::JoinPath(dir, "tolv.db");
  // One process, one vault database: whatever was open is closed first, so a failed open
  // leaves none open.
  CloseDB();
  if (auto st = base::EnsureDir(base::CleanPath(dir)); !st)
    return Fail(localize::catalog::Errorf("model.db.create_directory_failed", st.error()));

  auto logger = std::make_shared<DbLogger>(static_cast<int>(DbLogLevel::kWarn));
  auto opened = Database::Open(path, logger);
  {
    std::lock_guard lk(g_current_mu);
    g_current = opened ? *opened : nullptr;
  }
  if (!opened) return Fail(localize::catalog::Errorf("model.db.open_failed", opened.error()));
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
    if (auto st = s.ExecScript(pragma); !st)
      LOG_WARN("failed to apply \"{}\": {}", pragma, st.error().message());
  }
  for (const TableDef* t : AllTables()) {
    if (auto st = AutoMigrate(s, *t); !st) return fail("model.db.migration_failed", st.error());
  }
  if (auto st = s.ExecScript(kCreateFts); !st)
    LOG_WARN("failed to create FTS5 table (may already exist): {}", st.error().message());
  g_open.store(true);
  LOG_INFO("database initialized: {}", path);
  return Ok();
}

void CloseDB() {
  g_open.store(false);
  std::shared_ptr<Database> db;
  {
    std::lock_guard lk(g_current_mu);
    db = g_current;
  }
  if (!db) return;
  if (auto st = db->Close(); !st) LOG_WARN("close database: {}", st.error().message());
}

VaultDB CurrentDB() {
  std::lock_guard lk(g_current_mu);
  return VaultDB(g_current);
}

bool VaultDBOpen() { return g_open.load(); }

void DbLogger::Info(std::string_view message) const {
  if (mode_ > 3) LOG_INFO("[database] {}", message);
}
void DbLogger::Warn(std::string_view message) const {
  if (mode_ > 2) LOG_WARN("[database] {}", message);
}
void DbLogger::ErrorLine(std::string_view message) const {
  if (mode_ > 1) LOG_ERROR("[database] {}", message);
}

void DbLogger::Trace(std::chrono::steady_clock::time_point start, const Error* err) const {
  auto elapsed = std::chrono::steady_clock::now() - start;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed);
  if (err != nullptr && !Is(*err, base::kErrNotFound)) {
    if (mode_ > 1)
      LOG_ERROR("[database] query failed (elapsed={}): {}", base::ShortDuration(ns),
                err->message());
    return;
  }
  if (elapsed > std::chrono::milliseconds(200) && mode_ >= 3)
    LOG_WARN("[database] slow query (elapsed={})", base::ShortDuration(ns));
}

}  // namespace tolv::models
