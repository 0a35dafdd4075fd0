/*
 * Runs SQL on one SQLite connection shared under one mutex. Database::Acquire takes the lock and
 * hands it to a Session; the session's queries prepare or reuse a statement, bind the parameters,
 * step through the rows and release the statement. Errors become typed results, and a damaged file
 * also raises a flag. Each commit to the write-ahead log reaches a hook that checkpoints itself or
 * tells the background checkpointer, which has to be stopped before the connection closes.
 */
#include "models/sqlite.h"

#include <sqlite3.h>

#include <charconv>

#include "segment/fts_tokenizer.h"

namespace tolv::models {

int64_t Value::AsInt() const {
  switch (type()) {
    case Type::kInt:
      return std::get<int64_t>(v_);
    case Type::kReal:
      // The fraction is cut off toward zero: 2.9 gives 2 and -2.9 gives -2.
      return static_cast<int64_t>(std::get<double>(v_));
    case Type::kText: {
      const auto& s = std::get<std::string>(v_);
      int64_t out = 0;
      // Reads the leading digits and ignores the rest, so "42abc" gives 42. Text that does not
      // start with a number, or one too large for 64 bits, leaves the 0 in place.
      std::from_chars(s.data(), s.data() + s.size(), out);
      return out;
    }
    default:
      return 0;
  }
}

double Value::AsReal() const {
  switch (type()) {
    case Type::kInt:
      return static_cast<double>(std::get<int64_t>(v_));
    case Type::kReal:
      return std::get<double>(v_);
    case Type::kText:
      // Takes the longest leading number, so "2.5x" gives 2.5, and gives 0 when there is none.
      return std::strtod(std::get<std::string>(v_).c_str(), nullptr);
    default:
      return 0;
  }
}

std::string Value::AsText() const {
  switch (type()) {
    case Type::kInt:
      return std::to_string(std::get<int64_t>(v_));
    case Type::kReal:
      // The shortest text that reads back as the same double, so 0.1 gives 0.1 and not a long tail
      // of digits.
      return fmt::format("{}", std::get<double>(v_));
    case Type::kText:
      return std::get<std::string>(v_);
    case Type::kBlob:
      // The bytes are returned unchanged, not in hex or any other encoding.
      return std::get<std::string>(v_);
    default:
      return "";
  }
}

// The view points into this Value and lasts only while the Value is alive and unchanged. Null and
// numbers give an empty view.
std::string_view Value::Raw() const {
  if (auto p = std::get_if<std::string>(&v_)) return *p;
  return {};
}

const Value* Row::Find(std::string_view name) const {
  // A linear search in which the first of several equal names wins. The pointer returned leads
  // into this row's own values.
  for (size_t i = 0; i < names_->size(); ++i)
    if ((*names_)[i] == name) return &values_[i];
  return nullptr;
}
int64_t Row::Int(std::string_view name) const {
  const Value* v = Find(name);
  // A missing column and a NULL both give 0, so callers who must tell them apart need Find.
  return v ? v->AsInt() : 0;
}
std::string Row::Text(std::string_view name) const {
  const Value* v = Find(name);
  return v ? v->AsText() : std::string();
}

int Cursor::Count() const { return sqlite3_column_count(s_); }
std::string_view Cursor::Name(int i) const {
  // SQLite owns this text, and it goes away with the statement at the latest; QueryRows copies the
  // names for that reason.
  const char* n = sqlite3_column_name(s_, i);
  return n ? std::string_view(n) : std::string_view();
}
bool Cursor::IsNull(int i) const { return sqlite3_column_type(s_, i) == SQLITE_NULL; }
int64_t Cursor::Int(int i) const { return sqlite3_column_int64(s_, i); }
double Cursor::Real(int i) const { return sqlite3_column_double(s_, i); }
std::string Cursor::Text(int i) const {
  // The text must be fetched before its length: this call may convert the value, and the byte
  // count below then refers to the converted form. Using the length also keeps zero bytes inside
  // the text.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, i));
  int n = sqlite3_column_bytes(s_, i);
  return p ? std::string(p, static_cast<size_t>(n)) : std::string();
}
Bytes Cursor::Blob(int i) const {
  const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(s_, i));
  int n = sqlite3_column_bytes(s_, i);
  // SQLite returns a null pointer for a zero-length blob as well as for NULL, so both come back as
  // empty Bytes.
  return p ? Bytes(p, p + n) : Bytes();
}
Time Cursor::TimeAt(int i) const {
  if (IsNull(i)) return Time();
  return Time::Parse(Text(i));
}
Value Cursor::Get(int i) const {
  // The choice follows the type stored in this row, not the declared column type. The value is
  // copied, so it outlives the next step.
  switch (sqlite3_column_type(s_, i)) {
    case SQLITE_INTEGER:
      return Value(Int(i));
    case SQLITE_FLOAT:
      return Value(Real(i));
    case SQLITE_TEXT:
      return Value(Text(i));
    case SQLITE_BLOB:
      return Value(Blob(i));
    default:
      return Value();
  }
}

namespace {

// Binds by position. Too many parameters give a range error, while placeholders left over when
// there are too few stay NULL.
int Bind(sqlite3_stmt* st, const Params& params) {
  for (size_t i = 0; i < params.size(); ++i) {
    // SQLite numbers its parameters from 1, so params[0] binds to parameter 1.
    int idx = static_cast<int>(i + 1);
    const Value& v = params[i];
    int rc = SQLITE_OK;
    switch (v.type()) {
      case Value::Type::kNull:
        rc = sqlite3_bind_null(st, idx);
        break;
      case Value::Type::kInt:
        rc = sqlite3_bind_int64(st, idx, v.AsInt());
        break;
      case Value::Type::kReal:
        rc = sqlite3_bind_double(st, idx, v.AsReal());
        break;
      case Value::Type::kText: {
        std::string_view t = v.Raw();
        // SQLITE_STATIC means that SQLite keeps the pointer and makes no copy, so params must live
        // unchanged until the statement is reset and its bindings are cleared.
        rc = sqlite3_bind_text64(st, idx, t.data(), t.size(), SQLITE_STATIC, SQLITE_UTF8);
        break;
      }
      case Value::Type::kBlob: {
        std::string_view b = v.Raw();
        // A zero-length blob must still bind as a blob, not NULL.
        rc = sqlite3_bind_blob64(st, idx, b.empty() ? "" : static_cast<const void*>(b.data()),
                                 b.size(), SQLITE_STATIC);
        break;
      }
    }
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

// Releases a statement whatever way the run ended: a cached one for its next use.
struct StmtReset {
  sqlite3_stmt* st;
  bool cached;
  ~StmtReset() {
    if (!cached) {
      sqlite3_finalize(st);
      return;
    }
    sqlite3_reset(st);
    // A reset alone keeps the bindings, which may still point into the caller's parameters;
    // clearing them stops the cached statement from holding those pointers.
    sqlite3_clear_bindings(st);
  }
};

// Long texts are one-off batch statements; caching them would only grow the cache.
constexpr size_t kMaxCachedSql = 4096;

}  // namespace

const ErrorKind kErrDbCorrupt{"database file is damaged"};
const ErrorKind kErrDbReadOnly{"database is read-only"};

Error SqliteError(int rc, std::string message) {
  // The low byte of an extended code is its primary code. SQLITE_CORRUPT_INDEX is 779, or 0x30B,
  // whose low byte 0x0B is SQLITE_CORRUPT.
  switch (rc & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return Error(kErrDbCorrupt, std::move(message));
    case SQLITE_READONLY:
      return Error(kErrDbReadOnly, std::move(message));
    default:
      return Error(std::move(message));
  }
}

Result<std::shared_ptr<Database>> Database::Open(const std::string& path,
                                                 std::shared_ptr<const QueryLogger> logger) {
  std::shared_ptr<Database> db(new Database());
  db->path_ = path;
  db->logger_ = std::move(logger);
  int rc =
      sqlite3_open_v2(path.c_str(), &db->conn_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still returns a handle that carries the message and has to be closed,
    // so the message is read first. Without a handle the generic text for the code is used.
    Error e = SqliteError(rc, db->conn_ ? sqlite3_errmsg(db->conn_) : sqlite3_errstr(rc));
    sqlite3_close_v2(db->conn_);
    db->conn_ = nullptr;
    return Fail(e);
  }
  // Makes step and prepare return extended codes, the same form that SqliteError masks and
  // LastError compares.
  sqlite3_extended_result_codes(db->conn_, 1);
  // The full-text table names this tokenizer: without it the table cannot be read.
  if (auto st = segment::RegisterSegmentedTokenizer(db->conn_); !st) {
    sqlite3_close_v2(db->conn_);
    // Cleared so that the destructor, which runs when db goes out of scope, does not close the
    // handle again.
    db->conn_ = nullptr;
    return Fail(st.error());
  }
  // Replaces SQLite's automatic checkpoint, which OnWalCommit runs itself until a background
  // checkpointer takes over. (A later "PRAGMA wal_autocheckpoint" would put SQLite's back.)
  sqlite3_wal_hook(db->conn_, &Database::OnWalCommit, db.get());
  db->open_.store(true);
  return db;
}

int Database::OnWalCommit(void* self, sqlite3* conn, const char* db_name, int frames) {
  auto* db = static_cast<Database*>(self);
  db->commits_.fetch_add(1, std::memory_order_relaxed);
  // The hook runs inside the committing call, whose Session already holds the connection's lock,
  // so the pointer is read without locking here.
  if (db->checkpointer_) {
    db->checkpointer_->Committed(frames);
  } else if (frames >= 1000) {
    // What SQLite's default hook does; its result is not the commit's.
    (void)sqlite3_wal_checkpoint(conn, db_name);
  }
  // Any other result would make the statement report an error although its commit has already
  // taken place.
  return SQLITE_OK;
}

Status Database::CheckpointInBackground(const CheckpointPolicy& policy, const IdleMerge& merge) {
  std::lock_guard lk(mu_);
  // Close lowers open_ before it stops the checkpointer, so a call that gets the lock between
  // those steps cannot start a new one.
  if (conn_ == nullptr || !open_.load()) return Fail(Error("database is closed"));
  // A second call keeps the running checkpointer and ignores the new policy and merge.
  if (checkpointer_) return Ok();
  checkpointer_ = TOLV_TRY(WalCheckpointer::Start(path_, policy, mu_, merge));
  return Ok();
}

CheckpointStats Database::checkpoint_stats() {
  std::lock_guard lk(mu_);
  return checkpointer_ ? checkpointer_->stats() : CheckpointStats{};
}

void Database::StopCheckpointer() {
  std::unique_ptr<WalCheckpointer> c;
  {
    std::lock_guard lk(mu_);
    // Once moved out, the pointer is empty for the commit hook, which goes back to checkpointing
    // by itself.
    c = std::move(checkpointer_);
  }
  // A forked child's copy still looks waited on (its condition variable would block a
  // destroy for ever): it is left as it is.
  if (c && c->Inherited()) {
    (void)c.release();
    return;
  }
  // Joined without the connection's lock, which its thread may be waiting for.
  c.reset();
}

Database::~Database() {
  // Has to come first, since the checkpointer's thread uses mu_, a member of this object. After an
  // earlier Close() the remaining steps find nothing to release.
  StopCheckpointer();
  std::lock_guard lk(mu_);
  Finalize();
  if (conn_) sqlite3_close_v2(conn_);
}

void Database::Finalize() {
  // Prepared statements keep a connection busy, and sqlite3_close refuses to close while one is
  // left.
  for (auto& [sql, st] : stmts_) sqlite3_finalize(st);
  stmts_.clear();
}

Result<Session> Database::Acquire(const Error& closed_error) {
  std::unique_lock lk(mu_);
  // Checked only after the lock is held, because Close() may have finished while this call waited.
  // The lock then moves into the Session, so other callers wait until that session gives it up.
  if (conn_ == nullptr) return Fail(closed_error);
  return Session(this, std::move(lk));
}

Status Database::Close() {
  open_.store(false);
  // Its connection goes first, so the close below is the last one and checkpoints the log.
  StopCheckpointer();
  std::lock_guard lk(mu_);
  // A repeated Close() succeeds without doing anything.
  if (conn_ == nullptr) return Ok();
  Finalize();
  int rc = sqlite3_close(conn_);
  if (rc != SQLITE_OK) {
    // The message belongs to the connection, so it is copied before the handle is given up.
    Error e(sqlite3_errmsg(conn_));
    sqlite3_close_v2(conn_);  // deferred close; the handle is unusable either way
    conn_ = nullptr;
    return Fail(e);
  }
  conn_ = nullptr;
  return Ok();
}

Status Database::NoteDamage(Status st) {
  // The flag is only raised here, so a later success does not hide damage already seen. The status
  // passes through unchanged.
  if (!st && Is(st.error(), kErrDbCorrupt)) damage_seen_.store(true);
  return st;
}

Error Database::LastError(int rc) const {
  // The connection's message describes its most recent call. It is used only when the code matches
  // rc; otherwise the generic text avoids reporting an unrelated error.
  if (conn_ && sqlite3_errcode(conn_) == rc) return SqliteError(rc, sqlite3_errmsg(conn_));
  return SqliteError(rc, sqlite3_errstr(rc));
}

Result<sqlite3_stmt*> Database::Prepare(std::string_view sql, bool& cached) {
  // Tells the caller who owns the statement: a text of 4096 bytes is cached and later reset, one
  // of 4097 is finalized after its run.
  cached = sql.size() <= kMaxCachedSql;
  if (cached) {
    auto it = stmts_.find(std::string(sql));
    // The same statement object is handed out again, so a row callback must not run the SQL text
    // that is currently stepping.
    if (it != stmts_.end()) return it->second;
  }
  sqlite3_stmt* st = nullptr;
  // Only the first statement of the text is compiled and the rest is ignored; several statements
  // belong in ExecScript.
  int rc = sqlite3_prepare_v3(conn_, sql.data(), static_cast<int>(sql.size()),
                              cached ? SQLITE_PREPARE_PERSISTENT : 0, &st, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(st);
    return Fail(LastError(rc));
  }
  // Text made up only of blanks or comments compiles without an error but yields no statement.
  if (st == nullptr) return Fail(Error("empty statement"));
  if (cached) stmts_.emplace(std::string(sql), st);
  return st;
}

Status Session::Query(std::string_view sql, const Params& params, const RowFn& on_row) {
  auto start = std::chrono::steady_clock::now();
  // Each way out goes through here, so failures in prepare, bind and step are logged and checked
  // for damage alike.
  auto finish = [&](Status st) {
    if (db_->logger_) db_->logger_->Trace(start, st ? nullptr : &st.error());
    return db_->NoteDamage(std::move(st));
  };
  bool cached = false;
  auto prepared = db_->Prepare(sql, cached);
  if (!prepared) return finish(Fail(prepared.error()));
  sqlite3_stmt* st = *prepared;
  // Its destructor runs after the return value is built, so the error message is read before the
  // reset.
  StmtReset reset{st, cached};
  if (int rc = Bind(st, params); rc != SQLITE_OK) return finish(Fail(db_->LastError(rc)));
  Cursor cur(st);
  for (;;) {
    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
      // The cursor shows the current row only, so the callback must copy what it keeps. Rows
      // handed over before a later failure are not taken back.
      if (on_row) on_row(cur);
      continue;
    }
    if (rc == SQLITE_DONE) break;
    return finish(Fail(db_->LastError(rc)));
  }
  return finish(Ok());
}

Result<std::vector<Row>> Session::QueryRows(std::string_view sql, const Params& params) {
  std::vector<Row> rows;
  std::shared_ptr<std::vector<std::string>> names;
  TOLV_CHECK(Query(sql, params, [&](const Cursor& c) {
    // The names are copied once, on the first row, and shared by all rows of the result.
    if (!names) {
      names = std::make_shared<std::vector<std::string>>();
      for (int i = 0; i < c.Count(); ++i) names->emplace_back(c.Name(i));
    }
    std::vector<Value> vals;
    vals.reserve(names->size());
    for (int i = 0; i < c.Count(); ++i) vals.push_back(c.Get(i));
    rows.emplace_back(names, std::move(vals));
  }));
  return rows;
}

Result<int64_t> Session::Exec(std::string_view sql, const Params& params) {
  TOLV_CHECK(Query(sql, params, nullptr));
  // Counts the latest insert, update or delete on the connection. Statements such as BEGIN or
  // CREATE TABLE leave the earlier count standing, so the figure means something only after a
  // write.
  return sqlite3_changes64(db_->conn_);
}

Status Session::ExecScript(std::string_view sql) {
  auto start = std::chrono::steady_clock::now();
  // sqlite3_exec needs a terminated string, which a view does not promise. It stops at the first
  // failing statement, and what ran before stays applied unless a transaction surrounds the
  // script.
  std::string text(sql);
  char* msg = nullptr;
  int rc = sqlite3_exec(db_->conn_, text.c_str(), nullptr, nullptr, &msg);
  Status st = Ok();
  if (rc != SQLITE_OK) {
    st = Fail(SqliteError(rc, msg ? std::string(msg) : std::string(sqlite3_errstr(rc))));
  }
  sqlite3_free(msg);
  if (db_->logger_) db_->logger_->Trace(start, st ? nullptr : &st.error());
  return db_->NoteDamage(std::move(st));
}

Status Session::WriteChangedPages() {
  int rc = sqlite3_db_cacheflush(db_->conn_);
  // Busy means that some pages could not be written now; they stay in the cache for the commit, so
  // this counts as success.
  if (rc == SQLITE_OK || rc == SQLITE_BUSY) return Ok();
  return db_->NoteDamage(Fail(SqliteError(rc, sqlite3_errstr(rc))));
}

size_t Session::MaxParams() const {
  // A limit of -1 reads the current setting without changing it. UpsertRows divides this by its
  // column count to size its batches.
  return static_cast<size_t>(sqlite3_limit(db_->conn_, SQLITE_LIMIT_VARIABLE_NUMBER, -1));
}

int64_t Session::LastInsertId() const { return sqlite3_last_insert_rowid(db_->conn_); }
// Autocommit is off from BEGIN until COMMIT or ROLLBACK.
bool Session::InTransaction() const { return sqlite3_get_autocommit(db_->conn_) == 0; }
sqlite3* Session::native() const { return db_->conn_; }

Status RunInTransaction(Session& s, const std::function<Status(Session&)>& fn) {
  // The write lock is taken at the start, waiting out another writer (the background merges
  // have a connection of their own): a transaction that read first could not take it later
  // once that writer had committed, and would fail at once with "database is locked".
  TOLV_CHECK(s.Exec("BEGIN IMMEDIATE"));
  // The function works in the same session and must not issue a BEGIN of its own, which SQLite
  // rejects inside a transaction. Savepoints, as UpsertRows uses them, do nest.
  Status st = fn(s);
  if (st) {
    // A failed COMMIT can leave the transaction open, so its error is put into st and the rollback
    // below runs for it too.
    if (auto c = s.Exec("COMMIT"); !c) st = Fail(c.error());
  }
  if (!st) {
    // The step's error is the one reported; SQLite rolls back on its own when ROLLBACK fails.
    if (!sqlite3_get_autocommit(s.native())) (void)s.Exec("ROLLBACK");
  }
  return st;
}

}  // namespace tolv::models
