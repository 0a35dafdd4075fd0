// Reading a database the program under test writes, from outside it.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "segment/fts_tokenizer.h"

namespace tolv::testing {

// One integer from `sql` on the database at `path`, opened read-only; -1 on any failure.
inline int64_t QueryInt(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  int64_t value = -1;
  // The full-text table can be read only with the program's tokenizer registered.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      tolv::segment::RegisterSegmentedTokenizer(db)) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      value = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return value;
}

}  // namespace tolv::testing
