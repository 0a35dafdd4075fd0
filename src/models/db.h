// The vault database: opening and closing `.tolv/tolv.db`, the handle every query runs on,
// the not-open and not-found conditions, and the query logger.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "models/sqlite.h"

namespace tolv::models {

// Identity of the "no vault is open" condition (message from `model.db.vault_not_open`).
extern const ErrorKind kErrVaultNotOpen;
// A database path that is a symbolic link (itself or its folder), a folder or another
// non-regular file: refused, never followed or replaced.
extern const ErrorKind kErrDbUnusable;
// The not-open error with its catalog text.
Error ErrVaultNotOpen();
// A single-row lookup that found nothing: Is(err, kErrNotFound), message "record not found".
Error RecordNotFound();

// Handle of one opened vault database. Copies share the connection. A handle taken while a
// vault was open keeps pointing at that vault's connection: after CloseDB or a later InitDB
// it fails with ErrVaultNotOpen and never reaches another vault's database. A
// default-constructed handle is never open.
class VaultDB {
 public:
  VaultDB() = default;
  // Exclusive use of the connection until the session is dropped (statements of other
  // threads wait), or ErrVaultNotOpen.
  Result<Session> Acquire() const;
  // Runs `fn` in one transaction: committed when it succeeds, rolled back otherwise. `fn`
  // works through the session it is given; calling the query functions from inside it would
  // wait for the connection it holds.
  Status Transaction(const std::function<Status(Session&)>& fn) const;
  // True while this handle's connection is open.
  bool IsOpen() const;
  // The database file path ("" for a default handle).
  std::string Path() const;
  // Transactions committed through this handle's connection since it was opened (0 for a
  // default handle).
  uint64_t CommitCount() const;
  // What the connection's background checkpointer has done (zero for a default handle).
  CheckpointStats Checkpoints() const;
  // True once a statement on this handle's connection reported a damaged file
  // (SQLITE_CORRUPT, SQLITE_NOTADB), even when its caller went on.
  bool DamageSeen() const;

 private:
  friend VaultDB CurrentDB();
  explicit VaultDB(std::shared_ptr<Database> db) : db_(std::move(db)) {}
  std::shared_ptr<Database> db_;
};

// Opens `<dir>/tolv.db` (creating `dir` with 0755), applies the connection settings, migrates
// the schema, hands the write-ahead log's checkpoints to a background thread (CheckpointPolicy
// defaults; when its connection cannot be opened, one WARN and commits checkpoint as before)
// and makes it the current database; an earlier database still open is closed
// first. A file that is damaged (fails as a database, or SQLite reports corruption while it is
// opened and migrated) is renamed to `tolv.db.corrupt-<UTC time>` with its -wal/-shm siblings,
// one WARN names it, and a new empty database takes its place. Errors:
// model.db.create_directory_failed, open_failed (kErrDbUnusable for a link, folder or FIFO;
// kErrDbReadOnly when the file or its folder cannot be written), handle_failed,
// migration_failed; on error no database is current-and-open and no file is removed.
Status InitDB(const std::string& dir);
// For a database that opened fine and reported damage later: closes the current database,
// renames `<dir>/tolv.db` with its -wal/-shm siblings to `tolv.db.corrupt-<UTC time>` (never
// removes them), logs one WARN naming the kept file and opens a new empty database as the
// current one. Returns the kept path. Errors: open_failed when the rename fails (nothing is
// lost, no database is open) and those of InitDB for the new file.
Result<std::string> ReplaceDamagedDB(const std::string& dir, const Error& cause);
// Closes the current database (failures are logged). Its handles then fail with not-open.
void CloseDB();
// The handle of the current database (closed or default when no vault is open).
VaultDB CurrentDB();
// True between a successful InitDB and the next CloseDB.
bool VaultDBOpen();

// Log levels of the query logger.
enum class DbLogLevel { kSilent = 1, kError = 2, kWarn = 3, kInfo = 4 };

// The query logger: failed statements at ERROR (not-found excluded), statements slower than
// 200 ms at WARN; never the SQL text.
class DbLogger : public QueryLogger {
 public:
  explicit DbLogger(int mode = static_cast<int>(DbLogLevel::kWarn)) : mode_(mode) {}
  // A copy at `level`; this logger is unchanged.
  DbLogger LogMode(DbLogLevel level) const { return DbLogger(static_cast<int>(level)); }
  int mode() const { return mode_; }
  void Info(std::string_view message) const;
  void Warn(std::string_view message) const;
  void ErrorLine(std::string_view message) const;
  void Trace(std::chrono::steady_clock::time_point start, const Error* err) const override;

 private:
  int mode_;
};

}  // namespace tolv::models
