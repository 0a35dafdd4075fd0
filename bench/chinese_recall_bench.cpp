// Recall of Chinese words in the full-text index: for each dictionary word, the documents a
// MATCH finds against the documents whose text contains it, and how many queries would still
// reach the substring fallback of the search (MATCH finds nothing though some text has it).
// Run first_index_bench on the vault first.
//   chinese_recall_bench <vault-root>
#include <cstdio>
#include <string>

#include "logging/log.h"
#include "models/db.h"
#include "vault/vault_paths.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: chinese_recall_bench <vault-root>\n");
    return 2;
  }
  tolv::logging::SetLevel(tolv::logging::Level::kError);
  tolv::vault::SetupVault(argv[1]);
  if (!tolv::models::InitDB(tolv::vault::DatabaseDir())) return 1;
  auto s = tolv::models::CurrentDB().Acquire();
  if (!s) return 1;
  const char* words[] = {"管理", "项目", "同步", "计划", "备份", "合并", "索引",
                         "标签", "导出", "图谱", "安全", "附件", "版本", "网络",
                         "会议", "问题", "设计", "文档", "恢复", "加密"};
  long long matched_total = 0, substring_total = 0;
  int fallback = 0;
  std::printf("%-8s %8s %10s\n", "word", "match", "substring");
  for (const char* w : words) {
    std::string phrase = std::string("\"") + w + "\"";
    auto m = s->QueryRows("SELECT count(*) AS n FROM documents_fts WHERE documents_fts MATCH ?",
                          {phrase});
    auto sub = s->QueryRows(
        "SELECT count(*) AS n FROM documents_fts WHERE instr(title, ?1) > 0 OR "
        "instr(content, ?1) > 0 OR instr(tags, ?1) > 0",
        {std::string(w)});
    if (!m || !sub) return 1;
    long long a = m->at(0).Int("n"), b = sub->at(0).Int("n");
    matched_total += a;
    substring_total += b;
    fallback += a == 0 && b > 0;
    std::printf("%-8s %8lld %10lld\n", w, a, b);
  }
  std::printf("total    %8lld %10lld  recall %.4f  fallback queries %d/20\n", matched_total,
              substring_total,
              substring_total ? static_cast<double>(matched_total) / substring_total : 1.0,
              fallback);
  s = tolv::Fail(tolv::models::ErrVaultNotOpen());
  tolv::models::CloseDB();
  return 0;
}
