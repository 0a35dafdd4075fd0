/*
 * Builds and runs SQL from table definitions: creating or extending tables, inserting rows and
 * updating columns. AutoMigrate compares a definition with the live schema and adds what is
 * absent, using ColumnSql for the columns and CreateIndexes for the indexes. The detail functions
 * only produce text, in which values appear as placeholders for the caller to bind.
 */
#include "models/mapper.h"

#include <set>

namespace tolv::models {
namespace {

std::string Quote(std::string_view ident) { return "\"" + std::string(ident) + "\""; }

std::string ColumnSql(const ColumnDef& c, bool adding) {
  std::string s = Quote(c.name) + " " + c.type;
  if (c.flags & kPrimaryKey) {
    s += " PRIMARY KEY";
    if (c.flags & kAutoIncrement) s += " AUTOINCREMENT";
  }
  if (c.flags & kNotNull) s += " NOT NULL";
  if (*c.default_sql) {
    s += " DEFAULT ";
    s += c.default_sql;
  } else if (adding && (c.flags & kNotNull)) {
    // SQLite cannot add a NOT NULL column without a default; existing rows get the zero value.
    std::string_view t = c.type;
    // An added NOT NULL column of type integer thus ends in NOT NULL DEFAULT 0. The type is
    // compared exactly, so text and datetime must be spelled in lower case to get the empty
    // string.
    s += (t == "text" || t == "datetime") ? " DEFAULT ''" : " DEFAULT 0";
  }
  return s;
}

Status CreateIndexes(Session& s, const TableDef& t, const std::set<std::string>& existing) {
  for (const ColumnDef& c : t.columns) {
    for (auto [name, unique] : {std::pair{c.index, false}, std::pair{c.unique_index, true}}) {
      // An empty name means the column has no such index. Existing indexes are matched by name
      // alone, so a changed definition under an old name is not applied.
      if (!*name || existing.count(name)) continue;
      std::string sql = std::string("CREATE ") + (unique ? "UNIQUE " : "") + "INDEX " +
                        Quote(name) + " ON " + Quote(t.name) + "(" + Quote(c.name) + ")";
      TOLV_CHECK(s.ExecScript(sql));
    }
  }
  return Ok();
}

}  // namespace

Error RecordNotFound() { return Error(base::kErrNotFound, "record not found"); }

// Only adds: columns that the definition no longer has, or whose type changed, stay as they are in
// an existing table.
Status AutoMigrate(Session& s, const TableDef& t) {
  auto found = TOLV_TRY(s.QueryRows(
      "SELECT count(*) AS n FROM sqlite_master WHERE type = 'table' AND name = ?", {t.name}));
  if (found.empty() || found[0].Int("n") == 0) {
    std::string sql = "CREATE TABLE " + Quote(t.name) + " (";
    for (size_t i = 0; i < t.columns.size(); ++i) {
      if (i) sql += ", ";
      sql += ColumnSql(t.columns[i], false);
    }
    sql += ")";
    TOLV_CHECK(s.ExecScript(sql));
    return CreateIndexes(s, t, {});
  }
  std::set<std::string> have;
  auto cols = TOLV_TRY(s.QueryRows("SELECT name FROM pragma_table_info(?)", {t.name}));
  for (const Row& r : cols) have.insert(r.Text("name"));
  for (const ColumnDef& c : t.columns) {
    if (have.count(c.name)) continue;
    // SQLite cannot add a primary key column to an existing table, so this stops with an error
    // instead.
    if (c.flags & kPrimaryKey)
      return Failf("table {} lacks its primary key column {}", t.name, c.name);
    TOLV_CHECK(s.ExecScript("ALTER TABLE " + Quote(t.name) + " ADD COLUMN " + ColumnSql(c, true)));
  }
  std::set<std::string> indexes;
  auto idx = TOLV_TRY(s.QueryRows(
      "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = ?", {t.name}));
  for (const Row& r : idx) indexes.insert(r.Text("name"));
  return CreateIndexes(s, t, indexes);
}

namespace detail {

// The prefix goes before each quoted name: "d." with columns id and title gives d."id", d."title".
std::string JoinColumns(const TableDef& t, std::string_view prefix) {
  std::string s;
  for (size_t i = 0; i < t.columns.size(); ++i) {
    if (i) s += ", ";
    s += prefix;
    s += Quote(t.columns[i].name);
  }
  return s;
}

// cols holds positions in t.columns. Two columns and three rows give (?, ?), (?, ?), (?, ?), so
// values must be bound row by row in the order of cols.
std::string InsertSql(const TableDef& t, const std::vector<size_t>& cols, size_t rows,
                      std::string_view conflict_tail) {
  std::string s = "INSERT INTO " + Quote(t.name) + " (";
  std::string one = "(";
  for (size_t i = 0; i < cols.size(); ++i) {
    if (i) {
      s += ", ";
      one += ", ";
    }
    s += Quote(t.columns[cols[i]].name);
    one += "?";
  }
  s += ") VALUES ";
  one += ")";
  for (size_t r = 0; r < rows; ++r) {
    if (r) s += ", ";
    s += one;
  }
  s += conflict_tail;
  return s;
}

}  // namespace detail

// Placeholders are bound from left to right, so the parameters go in as set values, then the time
// stamp, then where_params. The where text enters the SQL as it is, with its values passed
// separately. Either sets must be non-empty or stamped true, or nothing would follow SET.
Result<int64_t> UpdateColumns(Session& s, std::string_view table,
                              const std::vector<ColumnSet>& sets, std::string_view where,
                              const Params& where_params, bool stamped) {
  std::string sql = "UPDATE " + Quote(table) + " SET ";
  Params params;
  for (size_t i = 0; i < sets.size(); ++i) {
    if (i) sql += ", ";
    sql += Quote(sets[i].column) + " = ?";
    params.push_back(sets[i].value);
  }
  if (stamped) {
    if (!sets.empty()) sql += ", ";
    sql += "\"updated_at\" = ?";
    params.push_back(Time::Now());
  }
  sql += " WHERE ";
  sql += where;
  params.insert(params.end(), where_params.begin(), where_params.end());
  return s.Exec(sql, params);
}

}  // namespace tolv::models
