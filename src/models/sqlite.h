// Thin RAII layer over one SQLite connection: bound values, result cursors, a session that
// holds the connection, cached prepared statements, transactions and a pluggable query logger.
#pragma once

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/error.h"
#include "models/db_time.h"
#include "models/wal_checkpointer.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tolv::models {

// The identities of failures the caller acts on: a damaged file (SQLITE_CORRUPT, SQLITE_NOTADB)
// and a file or folder that cannot be written (SQLITE_READONLY).
extern const ErrorKind kErrDbCorrupt;
extern const ErrorKind kErrDbReadOnly;

// An error for SQLite result `rc` with `message`, carrying one of the identities above when
// `rc` (primary or extended) is of that class.
Error SqliteError(int rc, std::string message);

using Bytes = std::vector<uint8_t>;

// A bound parameter or a result value. Times bind as their database text; bools as 0/1.
class Value {
 public:
  enum class Type { kNull, kInt, kReal, kText, kBlob };
  Value() = default;
  Value(std::nullptr_t) {}
  template <std::integral T>
  Value(T v) : v_(static_cast<int64_t>(v)) {}  // NOLINT: implicit for parameter lists
  Value(double v) : v_(v) {}
  Value(const char* v) : v_(std::string(v)) {}
  Value(std::string_view v) : v_(std::string(v)) {}
  Value(std::string v) : v_(std::move(v)) {}
  Value(const Bytes& v) : v_(std::string(v.begin(), v.end())), blob_(true) {}
  Value(const Time& t) : v_(t.Format()) {}
  Value(const std::optional<Time>& t) {
    if (t) v_ = t->Format();
  }
  Value(const std::optional<int64_t>& v) {
    if (v) v_ = *v;
  }

  Type type() const { return blob_ ? Type::kBlob : static_cast<Type>(v_.index()); }
  bool IsNull() const { return type() == Type::kNull; }
  // Integer value (text is parsed, real truncated, null 0).
  int64_t AsInt() const;
  double AsReal() const;
  // Text value (numbers in decimal, null "").
  std::string AsText() const;
  // The bytes of a blob or text value ("" otherwise).
  std::string_view Raw() const;
  bool operator==(const Value&) const = default;

 private:
  // Blobs are kept as a string flagged `blob_` (GCC 12 mis-warns on a vector in the variant).
  std::variant<std::monostate, int64_t, double, std::string> v_;
  bool blob_ = false;
};

using Params = std::vector<Value>;

// One result row of named values (raw SQL results).
class Row {
 public:
  Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<Value> values)
      : names_(std::move(names)), values_(std::move(values)) {}
  const std::vector<std::string>& names() const { return *names_; }
  const std::vector<Value>& values() const { return values_; }
  // The value of column `name`, or nullptr when the row has no such column.
  const Value* Find(std::string_view name) const;
  int64_t Int(std::string_view name) const;
  std::string Text(std::string_view name) const;

 private:
  std::shared_ptr<const std::vector<std::string>> names_;
  std::vector<Value> values_;
};

// The current row of a running statement; valid only inside the row callback.
class Cursor {
 public:
  explicit Cursor(sqlite3_stmt* s) : s_(s) {}
  int Count() const;
  std::string_view Name(int i) const;
  bool IsNull(int i) const;
  int64_t Int(int i) const;
  double Real(int i) const;
  std::string Text(int i) const;
  Bytes Blob(int i) const;
  Time TimeAt(int i) const;
  Value Get(int i) const;

 private:
  sqlite3_stmt* s_;
};

// Told after every statement how long it ran and how it ended (`err` null on success).
class QueryLogger {
 public:
  virtual ~QueryLogger() = default;
  virtual void Trace(std::chrono::steady_clock::time_point start, const Error* err) const = 0;
};

class Database;

// Exclusive use of the connection; statements run through it one at a time. Movable.
class Session {
 public:
  using RowFn = std::function<void(const Cursor&)>;
  // Runs `sql` with `params`, calling `on_row` for each result row. `on_row` must not run
  // statements on this session.
  Status Query(std::string_view sql, const Params& params, const RowFn& on_row);
  // Runs `sql` and returns its rows with their column names.
  Result<std::vector<Row>> QueryRows(std::string_view sql, const Params& params = {});
  // Runs a statement; returns the number of rows it changed.
  Result<int64_t> Exec(std::string_view sql, const Params& params = {});
  // Runs a statement without parameters and without caching it (DDL, pragmas).
  Status ExecScript(std::string_view sql);
  int64_t LastInsertId() const;
  // Inside a transaction: writes the pages it changed so far to the log, not yet committed,
  // so that the commit itself has little left to write. A write that fails leaves the
  // transaction to be rolled back.
  Status WriteChangedPages();
  // True inside BEGIN … COMMIT; false again once SQLite rolled the transaction back on its own.
  bool InTransaction() const;
  // The most parameters one statement may bind.
  size_t MaxParams() const;
  // The raw connection, for registering extensions such as SQL functions.
  sqlite3* native() const;

 private:
  friend class Database;
  Session(Database* db, std::unique_lock<std::mutex> lock) : db_(db), lock_(std::move(lock)) {}
  Database* db_;
  std::unique_lock<std::mutex> lock_;
};

// One SQLite connection. All sessions of it are serialised by its mutex.
class Database {
 public:
  // Opens (creating) the file at `path`. `logger` may be null.
  static Result<std::shared_ptr<Database>> Open(const std::string& path,
                                                std::shared_ptr<const QueryLogger> logger);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Waits for the connection; fails with `closed_error` once Close has run.
  Result<Session> Acquire(const Error& closed_error);
  // Closes the connection after the running session ends; later Acquire calls fail.
  Status Close();
  bool closed() const { return !open_.load(); }
  const std::string& path() const { return path_; }
  // True once any statement on this connection failed with kErrDbCorrupt; never reset, so
  // work that logs and goes on still leaves a mark its caller can act on.
  bool damage_seen() const { return damage_seen_.load(); }

  // Hands the checkpoints of the write-ahead log to a background WalCheckpointer, so that no
  // commit on this connection runs one. Until then, and when this fails (returned; nothing
  // changes), a commit that leaves 1000 frames or more in the log checkpoints it, as SQLite
  // would on its own. The checkpointer is stopped before the connection closes, and the close
  // still checkpoints the log and removes it. `merge` names a full-text table whose segments
  // the checkpointer merges when the database is idle.
  Status CheckpointInBackground(const CheckpointPolicy& policy, const IdleMerge& merge = {});
  // Transactions committed on this connection to the write-ahead log.
  uint64_t commits() const { return commits_.load(std::memory_order_relaxed); }
  // The background checkpointer's counts (zero without one).
  CheckpointStats checkpoint_stats();

 private:
  friend class Session;
  Database() = default;
  static int OnWalCommit(void* self, sqlite3* conn, const char* db_name, int frames);
  void StopCheckpointer();
  // A prepared statement; `cached` tells whether it stays in the cache after use.
  Result<sqlite3_stmt*> Prepare(std::string_view sql, bool& cached);
  Error LastError(int rc) const;
  void Finalize();
  // Marks the connection damaged when `st` failed with kErrDbCorrupt; returns `st`.
  Status NoteDamage(Status st);

  std::string path_;
  std::shared_ptr<const QueryLogger> logger_;
  std::mutex mu_;  // guards the connection and the statement cache
  sqlite3* conn_ = nullptr;
  std::atomic<bool> open_{false};  // readable without waiting for a running session
  std::atomic<bool> damage_seen_{false};
  std::unordered_map<std::string, sqlite3_stmt*> stmts_;
  std::atomic<uint64_t> commits_{0};
  // Set and dropped under mu_; the commit hook runs inside a session, so under mu_ too.
  std::unique_ptr<WalCheckpointer> checkpointer_;
};

// Runs `fn` inside BEGIN … COMMIT on `s`; rolls back when `fn` or the commit fails and returns
// that error.
Status RunInTransaction(Session& s, const std::function<Status(Session&)>& fn);

}  // namespace tolv::models
