// Test fixture: a vault database opened in a scratch folder for the life of the test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/db.h"
#include "tests/support/temp_dir.h"

namespace tolv::models {

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto st = InitDB(DbDir());
    ASSERT_TRUE(st) << st.error().message();
    db_ = CurrentDB();
  }
  void TearDown() override { CloseDB(); }
  std::string DbDir() const { return tmp_.Join("vault/.tolv"); }
  Session S() {
    auto s = db_.Acquire();
    EXPECT_TRUE(s);
    return std::move(*s);
  }
  // Runs SQL that must succeed (fixture setup).
  void Sql(std::string_view sql) {
    auto s = S();
    auto st = s.ExecScript(sql);
    ASSERT_TRUE(st) << st.error().message();
  }
  std::vector<Row> Rows(std::string_view sql, const Params& p = {}) {
    auto s = S();
    auto r = s.QueryRows(sql, p);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : std::vector<Row>{};
  }

  testing::TempDir tmp_;
  VaultDB db_;
};

// Each row of `sql` on the current database as "name=value|name=value|…", for comparing whole
// tables; a failing query fails the test and gives no rows.
inline std::vector<std::string> RowLines(const std::string& sql) {
  std::vector<std::string> out;
  auto s = CurrentDB().Acquire();
  EXPECT_TRUE(s);
  if (!s) return out;
  auto rows = s->QueryRows(sql);
  EXPECT_TRUE(rows) << (rows ? "" : rows.error().message());
  if (!rows) return out;
  for (const auto& r : *rows) {
    std::string line;
    for (size_t i = 0; i < r.names().size(); ++i)
      line += r.names()[i] + "=" + r.values()[i].AsText() + "|";
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace tolv::models
