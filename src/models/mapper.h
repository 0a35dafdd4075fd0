// Declared tables mapped onto row structs: add-only migration, inserts with the declared
// defaults, selects scanned by column name, column updates and batch upserts.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "models/sqlite.h"

namespace tolv::models {

enum ColumnFlags : unsigned {
  kNone = 0,
  kPrimaryKey = 1,
  kAutoIncrement = 2,  // with kPrimaryKey on an integer column
  kNotNull = 4,
};

// One declared column. `default_sql` is the DEFAULT literal ("" for none); `zero_default` is
// the value an insert gives a zero string field (the declared text default), "" for none.
struct ColumnDef {
  const char* name;
  const char* type;  // integer, text, datetime, numeric, blob
  unsigned flags = kNone;
  const char* default_sql = "";
  const char* zero_default = "";
  const char* index = "";         // name of a plain index on this column
  const char* unique_index = "";  // name of a unique index on this column
};

struct TableDef {
  const char* name;
  std::vector<ColumnDef> columns;
};

// Creates a missing table, adds missing columns and indexes; never drops anything.
Status AutoMigrate(Session& s, const TableDef& table);

// Field of a row struct bound to a column.
template <class R>
using FieldPtr = std::variant<int64_t R::*, std::string R::*, Time R::*, bool R::*,
                              std::optional<Time> R::*, std::optional<int64_t> R::*, Bytes R::*>;

template <class R>
struct TableMapping {
  TableDef def;
  std::vector<FieldPtr<R>> fields;  // parallel to def.columns
};

namespace detail {

template <class R>
Value FieldValue(const R& row, const FieldPtr<R>& f) {
  return std::visit([&](auto p) { return Value(row.*p); }, f);
}

template <class R>
void SetField(R& row, const FieldPtr<R>& f, const Cursor& c, int i) {
  std::visit(
      [&](auto p) {
        using T = std::remove_reference_t<decltype(row.*p)>;
        if constexpr (std::is_same_v<T, int64_t>) {
          row.*p = c.Int(i);
        } else if constexpr (std::is_same_v<T, bool>) {
          row.*p = c.Int(i) != 0;
        } else if constexpr (std::is_same_v<T, std::string>) {
          row.*p = c.Text(i);
        } else if constexpr (std::is_same_v<T, Time>) {
          row.*p = c.TimeAt(i);
        } else if constexpr (std::is_same_v<T, std::optional<Time>>) {
          row.*p = c.IsNull(i) ? std::nullopt : std::optional<Time>(c.TimeAt(i));
        } else if constexpr (std::is_same_v<T, std::optional<int64_t>>) {
          row.*p = c.IsNull(i) ? std::nullopt : std::optional<int64_t>(c.Int(i));
        } else {
          row.*p = c.Blob(i);
        }
      },
      f);
}

std::string JoinColumns(const TableDef& t, std::string_view prefix = "");
std::string InsertSql(const TableDef& t, const std::vector<size_t>& cols, size_t rows,
                      std::string_view conflict_tail);
// A zero value of a field gets the declared default; zero insert times become now.
template <class R>
Value InsertValue(const R& row, const ColumnDef& c, const FieldPtr<R>& f, const Time& now) {
  if (auto p = std::get_if<std::string R::*>(&f); p && *c.zero_default && (row.**p).empty())
    return Value(std::string(c.zero_default));
  if (auto p = std::get_if<Time R::*>(&f); p && (row.**p).IsZero()) {
    std::string_view n = c.name;
    if (n == "created_at" || n == "updated_at") return Value(now);
  }
  return FieldValue(row, f);
}

// The same rules applied to the row itself, so the caller sees the stored values.
template <class R>
void ApplyInsertDefault(R& row, const ColumnDef& c, const FieldPtr<R>& f, const Time& now) {
  if (auto p = std::get_if<std::string R::*>(&f); p && *c.zero_default && (row.**p).empty())
    row.** p = c.zero_default;
  if (auto p = std::get_if<Time R::*>(&f); p && (row.**p).IsZero()) {
    std::string_view n = c.name;
    if (n == "created_at" || n == "updated_at") row.** p = now;
  }
}

}  // namespace detail

// Scans rows of any select whose result columns carry the table's column names; unknown
// result columns are ignored, missing ones stay at the row's default.
template <class R>
Result<std::vector<R>> ScanRows(Session& s, std::string_view sql, const Params& params) {
  const auto& mapping = R::Mapping();
  std::vector<R> out;
  std::vector<int> map;  // result column -> field index or -1
  TOLV_CHECK(s.Query(sql, params, [&](const Cursor& c) {
    if (map.empty()) {
      for (int i = 0; i < c.Count(); ++i) {
        int found = -1;
        for (size_t k = 0; k < mapping.def.columns.size(); ++k)
          if (c.Name(i) == mapping.def.columns[k].name) found = static_cast<int>(k);
        map.push_back(found);
      }
    }
    R row{};
    for (int i = 0; i < c.Count(); ++i)
      if (map[static_cast<size_t>(i)] >= 0)
        detail::SetField(row, mapping.fields[static_cast<size_t>(map[static_cast<size_t>(i)])], c,
                         i);
    out.push_back(std::move(row));
  }));
  return out;
}

// "SELECT <declared columns> FROM <table> <tail>" scanned into rows.
template <class R>
Result<std::vector<R>> SelectRows(Session& s, std::string_view tail, const Params& params = {}) {
  const auto& t = R::Mapping().def;
  std::string sql = "SELECT " + detail::JoinColumns(t) + " FROM \"" + t.name + "\"";
  if (!tail.empty()) {
    sql += ' ';
    sql += tail;
  }
  return ScanRows<R>(s, sql, params);
}

// The first row by primary key matching `where` (may be ""), or the not-found condition.
Error RecordNotFound();
// `order`, when given, sorts before the primary key.
template <class R>
Result<R> FirstRowOrdered(Session& s, std::string_view where, std::string_view order,
                          const Params& params = {}) {
  const auto& t = R::Mapping().def;
  std::string tail;
  if (!where.empty()) tail = "WHERE " + std::string(where) + " ";
  tail += "ORDER BY ";
  if (!order.empty()) {
    tail += order;
    tail += ", ";
  }
  tail += std::string("\"") + t.name + "\".\"" + t.columns[0].name + "\" LIMIT 1";
  auto rows = TOLV_TRY(SelectRows<R>(s, tail, params));
  if (rows.empty()) return Fail(RecordNotFound());
  return std::move(rows.front());
}
template <class R>
Result<R> FirstRow(Session& s, std::string_view where, const Params& params = {}) {
  return FirstRowOrdered<R>(s, where, "", params);
}

// Inserts `row` with the insert rules (zero string fields with a declared default take it,
// zero created_at/updated_at become now; `row` is updated to match) and sets an integer
// primary key from the new row id.
template <class R>
Status InsertRow(Session& s, R& row) {
  const auto& mapping = R::Mapping();
  Time now = Time::Now();
  std::vector<size_t> cols;
  Params params;
  for (size_t k = 0; k < mapping.def.columns.size(); ++k) {
    const ColumnDef& c = mapping.def.columns[k];
    if ((c.flags & kAutoIncrement) && detail::FieldValue(row, mapping.fields[k]).AsInt() == 0)
      continue;
    cols.push_back(k);
    detail::ApplyInsertDefault(row, c, mapping.fields[k], now);
    params.push_back(detail::FieldValue(row, mapping.fields[k]));
  }
  TOLV_CHECK(s.Exec(detail::InsertSql(mapping.def, cols, 1, ""), params));
  const ColumnDef& pk = mapping.def.columns[0];
  if (pk.flags & kAutoIncrement) {
    if (auto p = std::get_if<int64_t R::*>(&mapping.fields[0])) row.** p = s.LastInsertId();
  }
  return Ok();
}

// Inserts all `rows` in one statement. On a conflict on `conflict_column` the existing row
// takes the new values of `update_columns`, or, when that list is empty, is left alone.
template <class R>
Status UpsertRows(Session& s, const std::vector<R>& rows, std::string_view conflict_column,
                  const std::vector<std::string_view>& update_columns) {
  if (rows.empty()) return Ok();
  const auto& mapping = R::Mapping();
  Time now = Time::Now();
  std::vector<size_t> cols;
  for (size_t k = 0; k < mapping.def.columns.size(); ++k)
    if (!(mapping.def.columns[k].flags & kAutoIncrement)) cols.push_back(k);
  std::string tail = " ON CONFLICT(\"" + std::string(conflict_column) + "\") DO ";
  if (update_columns.empty()) {
    tail += "NOTHING";
  } else {
    tail += "UPDATE SET ";
    for (size_t i = 0; i < update_columns.size(); ++i) {
      if (i) tail += ", ";
      std::string c(update_columns[i]);
      tail += "\"" + c + "\"=excluded.\"" + c + "\"";
    }
  }
  // One statement per batch; a batch beyond SQLite's bound-parameter limit is split into
  // statements under one savepoint so that it still lands all or nothing.
  const size_t per_stmt = std::max<size_t>(1, s.MaxParams() / cols.size());
  auto run = [&](size_t from, size_t n) -> Status {
    Params params;
    params.reserve(n * cols.size());
    for (size_t i = from; i < from + n; ++i)
      for (size_t k : cols)
        params.push_back(
            detail::InsertValue(rows[i], mapping.def.columns[k], mapping.fields[k], now));
    TOLV_CHECK(s.Exec(detail::InsertSql(mapping.def, cols, n, tail), params));
    return Ok();
  };
  if (rows.size() <= per_stmt) return run(0, rows.size());
  TOLV_CHECK(s.Exec("SAVEPOINT upsert_batch"));
  for (size_t from = 0; from < rows.size(); from += per_stmt) {
    if (auto st = run(from, std::min(per_stmt, rows.size() - from)); !st) {
      // The batch's error is the one reported; a failed rollback leaves the outer transaction
      // to be rolled back by its owner.
      (void)s.Exec("ROLLBACK TO upsert_batch");
      (void)s.Exec("RELEASE upsert_batch");
      return st;
    }
  }
  TOLV_CHECK(s.Exec("RELEASE upsert_batch"));
  return Ok();
}

struct ColumnSet {
  std::string_view column;
  Value value;
};

// A column update: writes exactly `sets` on the rows of `table` matching `where`; a stamped
// update (`stamped`) also sets updated_at to now. Returns the number of changed rows.
Result<int64_t> UpdateColumns(Session& s, std::string_view table,
                              const std::vector<ColumnSet>& sets, std::string_view where,
                              const Params& where_params, bool stamped);

}  // namespace tolv::models
