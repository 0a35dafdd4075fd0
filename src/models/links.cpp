/*
 * Reads and rewrites the link rows of the vault database, and the per-document marks that vouch
 * for those rows. Writers drop the marks of the affected documents before they touch the rows,
 * because a mark must not outlive the rows it was worked out from. Functions that take a Session
 * work inside the caller's transaction; those that take a VaultDB acquire a session or open a
 * transaction themselves. A link without a target is dangling: NullifyLinksToTarget makes links
 * so, and the ResolveDanglingLink functions point them at a document again. The List functions
 * only read.
 */
#include "models/links.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "base/json_util.h"
#include "models/op_util.h"
namespace tolv::models {

void to_json(base::Json& j, const BacklinkDoc& b) {
  j = base::Json{{"doc_id", b.doc_id}, {"title", b.title}, {"rel_path", b.rel_path}};
}
void to_json(base::Json& j, const ResolvedLink& l) {
  j = base::Json{{"src_rel", l.src_rel}, {"target_rel", l.target_rel}};
}

// The inner call picks the Session overload, so the comparison, the mark drop, the delete and the
// inserts share one transaction.
Status ReplaceDocLinks(const VaultDB& db, int64_t src_id, std::vector<DocLink>& links) {
  return db.Transaction([&](Session& s) -> Status { return ReplaceDocLinks(s, src_id, links); });
}

namespace {

// The insert of `n` link rows; the same text for the same `n`, so that it stays prepared.
std::string InsertLinksSql(size_t n) {
  // With n = 2 the text ends in VALUES (?,?,?,?),(?,?,?,?). Zero rows would leave nothing after
  // VALUES, so n must be at least 1, which the loop in ReplaceDocLinks ensures.
  std::string sql =
      "INSERT INTO \"doc_links\" (\"src_doc_id\",\"target_doc_id\",\"target_raw\","
      "\"created_at\") VALUES ";
  for (size_t i = 0; i < n; ++i) sql += i ? ",(?,?,?,?)" : "(?,?,?,?)";
  return sql;
}

// Every change of a document's link rows drops its mark first: a mark vouches for the rows
// as they were worked out, and a crash after the drop only costs one more link sweep.
Status DropMark(Session& s, int64_t src_id) {
  return Done(s.Exec("DELETE FROM \"doc_link_marks\" WHERE doc_id = ?", {src_id}));
}

// The source document is found through the link row, so that row must still exist when this runs.
// An id without a row drops no mark and is not an error.
Status DropMarksOfLink(Session& s, int64_t link_id) {
  return Done(
      s.Exec("DELETE FROM \"doc_link_marks\" WHERE doc_id IN "
             "(SELECT src_doc_id FROM \"doc_links\" WHERE id = ?)",
             {link_id}));
}

}  // namespace

Status ReplaceDocLinks(Session& s, int64_t src_id, std::vector<DocLink>& links) {
  // Most saves keep a document's links as they were: rewriting them would only add pages
  // (table and both indexes) to the commit.
  // The creation times play no part in the comparison; they are not read.
  auto stored = TOLV_TRY(
      ScanRows<DocLink>(s,
                        "SELECT id, src_doc_id, target_doc_id, target_raw FROM \"doc_links\" "
                        "WHERE src_doc_id = ? ORDER BY id",
                        {src_id}));
  // Comparing the sizes first keeps stored[i] in range below. Two empty lists count as the same.
  bool same = stored.size() == links.size();
  for (size_t i = 0; same && i < links.size(); ++i)
    same = stored[i].target_doc_id == links[i].target_doc_id &&
           stored[i].target_raw == links[i].target_raw;
  if (same) {
    // Moving the stored rows out gives the caller their ids and source id. The mark stays, since
    // the rows it vouches for did not change.
    links = std::move(stored);
    return Ok();
  }
  TOLV_CHECK(DropMark(s, src_id));
  TOLV_CHECK(s.Exec("DELETE FROM \"doc_links\" WHERE src_doc_id = ?", {src_id}));
  // The rows InsertRow would write, a few per statement: bulk indexing writes tens of
  // thousands of links at a time. The rows of one statement get consecutive ids.
  constexpr size_t kRowsPerInsert = 16;
  const Time now = Time::Now();
  const Value created(now);
  Params params;
  // 37 links go out as statements of 16, 16 and 5 rows. An empty list skips the loop and leaves
  // the document without links.
  for (size_t start = 0; start < links.size(); start += kRowsPerInsert) {
    size_t n = std::min(kRowsPerInsert, links.size() - start);
    params.clear();
    for (size_t i = start; i < start + n; ++i) {
      // The caller's links are filled in before the insert runs, so after a failure they may carry
      // a source id and time without a stored row.
      DocLink& l = links[i];
      l.src_doc_id = src_id;
      l.created_at = now;
      params.insert(params.end(), {src_id, l.target_doc_id, l.target_raw, created});
    }
    TOLV_CHECK(s.Exec(InsertLinksSql(n), params));
    int64_t last = s.LastInsertId();
    // The last row's id is known, and the others are counted back from it. With n = 5 and last =
    // 37, i = 0 gets 37 - 4 = 33 and i = 4 gets 37.
    for (size_t i = 0; i < n; ++i) links[start + i].id = last - static_cast<int64_t>(n - 1 - i);
  }
  return Ok();
}

Status DeleteLinksBySrc(const VaultDB& db, int64_t src_id) {
  auto s = TOLV_TRY(db.Acquire());
  // No transaction is opened here, so the order matters: if the delete fails, the links remain
  // without a mark, never a mark without its links.
  TOLV_CHECK(DropMark(s, src_id));
  TOLV_CHECK(s.Exec("DELETE FROM \"doc_links\" WHERE src_doc_id = ?", {src_id}));
  return Ok();
}

Result<std::vector<DocLink>> NullifyLinksToTarget(const VaultDB& db, int64_t target_id) {
  std::vector<DocLink> links;
  TOLV_CHECK(db.Transaction([&](Session& s) -> Status {
    // The links and the marks are both found by target_doc_id, so they must be handled before the
    // update clears that column; afterwards neither query would match these rows.
    links = TOLV_TRY(SelectRows<DocLink>(s, "WHERE target_doc_id = ? ORDER BY id", {target_id}));
    TOLV_CHECK(
        s.Exec("DELETE FROM \"doc_link_marks\" WHERE doc_id IN "
               "(SELECT src_doc_id FROM \"doc_links\" WHERE target_doc_id = ?)",
               {target_id}));
    TOLV_CHECK(UpdateColumns(s, "doc_links", {{"target_doc_id", nullptr}}, "target_doc_id = ?",
                             {target_id}, false));
    return Ok();
  }));
  // The rows were read before the update and still name the old target, so it is cleared in the
  // copies too.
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

// A link id that matches no row changes nothing and still returns Ok. The final false keeps
// UpdateColumns from setting an updated_at column.
Status ResolveDanglingLink(Session& s, int64_t link_id, int64_t target_id) {
  TOLV_CHECK(DropMarksOfLink(s, link_id));
  TOLV_CHECK(
      UpdateColumns(s, "doc_links", {{"target_doc_id", target_id}}, "id = ?", {link_id}, false));
  return Ok();
}

Status ResolveDanglingLinks(const VaultDB& db,
                            const std::vector<std::pair<int64_t, int64_t>>& links) {
  return db.Transaction([&](Session& s) -> Status {
    // Each pair is link id first, then target id. A failure at one pair undoes the earlier ones
    // with the transaction.
    for (const auto& [link_id, target_id] : links) {
      TOLV_CHECK(DropMarksOfLink(s, link_id));
      TOLV_CHECK(UpdateColumns(s, "doc_links", {{"target_doc_id", target_id}}, "id = ?", {link_id},
                               false));
    }
    return Ok();
  });
}

Result<std::unordered_map<int64_t, std::string>> ListLinkMarks(const VaultDB& db) {
  auto s = TOLV_TRY(db.Acquire());
  std::unordered_map<int64_t, std::string> out;
  TOLV_CHECK(s.Query("SELECT doc_id, mark FROM \"doc_link_marks\"", {},
                     [&](const Cursor& c) { out.emplace(c.Int(0), c.Text(1)); }));
  return out;
}

// Call this after the document's links are written: ReplaceDocLinks drops the mark whenever the
// rows change, even one set earlier in the same transaction.
Status SetLinkMark(Session& s, int64_t doc_id, std::string_view mark) {
  return Done(s.Exec("INSERT OR REPLACE INTO \"doc_link_marks\" (doc_id, mark) VALUES (?, ?)",
                     {doc_id, std::string(mark)}));
}

Result<std::vector<DocLink>> ListLinksBySrc(const VaultDB& db) {
  auto s = TOLV_TRY(db.Acquire());
  std::vector<DocLink> out;
  TOLV_CHECK(s.Query(
      "SELECT id, src_doc_id, target_doc_id, target_raw FROM doc_links ORDER BY src_doc_id, id", {},
      [&](const Cursor& c) {
        DocLink l;
        l.id = c.Int(0);
        l.src_doc_id = c.Int(1);
        // A NULL target stays an empty optional, which is how callers tell a dangling link from a
        // resolved one.
        if (!c.IsNull(2)) l.target_doc_id = c.Int(2);
        l.target_raw = c.Text(3);
        out.push_back(std::move(l));
      }));
  return out;
}

Result<std::vector<BacklinkDoc>> ListBacklinks(const VaultDB& db, int64_t target_id,
                                               int64_t limit) {
  // DISTINCT works on whole result rows, and all of them come from the source document, so two
  // links from one document give one row. updated_at is selected for the ordering and not copied
  // out.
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
  // Only the three selected columns are read; other fields of each Document, such as created_at,
  // keep their defaults.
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
