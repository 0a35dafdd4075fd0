#include "models/links.h"

#include "base/json_util.h"
namespace tolv::models {

void to_json(base::Json& j, const BacklinkDoc& b) {
  j = base::Json{{"doc_id", b.doc_id}, {"title", b.title}, {"rel_path", b.rel_path}};
}
void to_json(base::Json& j, const ResolvedLink& l) {
  j = base::Json{{"src_rel", l.src_rel}, {"target_rel", l.target_rel}};
}

Status ReplaceDocLinks(const VaultDB& db, int64_t src_id, std::vector<DocLink>& links) {
  return db.Transaction([&](Session& s) -> Status { return ReplaceDocLinks(s, src_id, links); });
}

Status ReplaceDocLinks(Session& s, int64_t src_id, std::vector<DocLink>& links) {
  // Most saves keep a document's links as they were: rewriting them would only add pages
  // (table and both indexes) to the commit.
  auto stored = TOLV_TRY(SelectRows<DocLink>(s, "WHERE src_doc_id = ? ORDER BY id", {src_id}));
  bool same = stored.size() == links.size();
  for (size_t i = 0; same && i < links.size(); ++i)
    same = stored[i].target_doc_id == links[i].target_doc_id &&
           stored[i].target_raw == links[i].target_raw;
  if (same) {
    links = std::move(stored);
    return Ok();
  }
  TOLV_CHECK(s.Exec("DELETE FROM \"doc_links\" WHERE src_doc_id = ?", {src_id}));
  for (DocLink& l : links) {
    l.id = 0;
    l.src_doc_id = src_id;
    TOLV_CHECK(InsertRow(s, l));
  }
  return Ok();
}

Status DeleteLinksBySrc(const VaultDB& db, int64_t src_id) {
  auto s = TOLV_TRY(db.Acquire());
  TOLV_CHECK(s.Exec("DELETE FROM \"doc_links\" WHERE src_doc_id = ?", {src_id}));
  return Ok();
}

Result<std::vector<DocLink>> NullifyLinksToTarget(const VaultDB& db, int64_t target_id) {
  std::vector<DocLink> links;
  TOLV_CHECK(db.Transaction([&](Session& s) -> Status {
    links = TOLV_TRY(SelectRows<DocLink>(s, "WHERE target_doc_id = ? ORDER BY id", {target_id}));
    TOLV_CHECK(UpdateColumns(s, "doc_links", {{"target_doc_id", nullptr}}, "target_doc_id = ?",
                             {target_id}, false));
    return Ok();
  }));
  for (auto& l : links) l.target_doc_id.reset();
  return links;
}

Result<std::vector<DocLink>> ListDanglingLinks(const VaultDB& db) {
  auto s = TOLV_TRY(db.Acquire());
  return SelectRows<DocLink>(s, "WHERE target_doc_id IS NULL");
}

Status ResolveDanglingLink(const VaultDB& db, int64_t link_id, int64_t target_id) {
  auto s = TOLV_TRY(db.Acquire());
  return ResolveDanglingLink(s, link_id, target_id);
}

Status ResolveDanglingLink(Session& s, int64_t link_id, int64_t target_id) {
  TOLV_CHECK(
      UpdateColumns(s, "doc_links", {{"target_doc_id", target_id}}, "id = ?", {link_id}, false));
  return Ok();
}

Result<std::vector<BacklinkDoc>> ListBacklinks(const VaultDB& db, int64_t target_id,
                                               int64_t limit) {
  std::string sql =
      "SELECT DISTINCT d.id AS doc_id, d.title, d.rel_path, d.updated_at FROM doc_links l "
      "JOIN documents d ON d.id = l.src_doc_id WHERE l.target_doc_id = ? "
      "ORDER BY d.updated_at DESC";
  Params params{target_id};
  if (limit > 0) {
    sql += " LIMIT ?";
    params.push_back(limit);
  }
  auto s = TOLV_TRY(db.Acquire());
  std::vector<BacklinkDoc> out;
  TOLV_CHECK(s.Query(sql, params,
                     [&](const Cursor& c) { out.push_back({c.Int(0), c.Text(1), c.Text(2)}); }));
  return out;
}

Result<std::vector<Document>> ListDocRefs(const VaultDB& db) {
  auto s = TOLV_TRY(db.Acquire());
  return ScanRows<Document>(s, "SELECT id, title, rel_path FROM documents ORDER BY id", {});
}

Result<std::vector<ResolvedLink>> ListResolvedLinks(const VaultDB& db) {
  auto s = TOLV_TRY(db.Acquire());
  std::vector<ResolvedLink> out;
  TOLV_CHECK(
      s.Query("SELECT s.rel_path AS src_rel, t.rel_path AS target_rel FROM doc_links l "
              "JOIN documents s ON s.id = l.src_doc_id JOIN documents t ON t.id = l.target_doc_id "
              "WHERE l.target_doc_id IS NOT NULL AND l.src_doc_id <> l.target_doc_id",
              {}, [&](const Cursor& c) { out.push_back({c.Text(0), c.Text(1)}); }));
  return out;
}

}  // namespace tolv::models
