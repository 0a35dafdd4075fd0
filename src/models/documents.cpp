/*
 * Reads, writes and searches document rows and the full-text row that shares each one's id as its
 * rowid in documents_fts. Functions taking a VaultDB acquire a session or open a transaction
 * themselves; those taking a Session run within whatever the caller has begun. Saving and indexing
 * are separate calls, and UpsertDoc comes first because it yields the id that SyncFTS and
 * InsertFTS need. SearchFTS tries a MATCH and, when that gives no rows, scores LIKE matches over
 * the same two tables.
 */
#include "models/documents.h"

#include <exception>

#include "base/text_format.h"
#include "logging/log.h"
#include "models/op_util.h"
#include "segment/fts_tokenizer.h"
#include "segment/segmenter.h"

namespace tolv::models {
namespace {

// Private-use code points that never come out of the tokenizer's markup; they stand for the
// highlight tags until the snippet has been escaped.
constexpr std::string_view kMarkOpen = "\xEE\x80\x80";   // U+E000
// kSearchSql spells out the bytes of both markers again, so a change to either must be made there
// too, or SafeSnippet will no longer find them.
constexpr std::string_view kMarkClose = "\xEE\x80\x81";  // U+E001

// FTS5's rank is lower for better matches, so ascending order puts the best first. The snippet is
// at most 32 tokens long.
const std::string kSearchSql =
    "SELECT d.id, d.title, d.rel_path, d.category, d.updated_at,\n"
    "snippet(documents_fts, 2, '\xEE\x80\x80', '\xEE\x80\x81', '...', 32) as snippet\n"
    "FROM documents_fts fts\n"
    "JOIN documents d ON d.id = fts.rowid\n"
    "WHERE documents_fts MATCH ?\n"
    "ORDER BY rank\n"
    "LIMIT ?";

}  // namespace

Result<Document> FindDocByPath(const VaultDB& db, std::string_view rel_path) {
  auto s = TOLV_TRY(db.Acquire());
  return FirstRow<Document>(s, "rel_path = ?", {rel_path});
}

Result<Document> FindDocByPath(Session& s, std::string_view rel_path) {
  return FirstRow<Document>(s, "rel_path = ?", {rel_path});
}

Result<Document> FindDocByID(const VaultDB& db, int64_t id) {
  auto s = TOLV_TRY(db.Acquire());
  return FirstRow<Document>(s, "id = ?", {id});
}

Result<int64_t> UpsertDoc(const VaultDB& db, Document& doc) {
  auto s = TOLV_TRY(db.Acquire());
  return UpsertDoc(s, doc);
}

namespace {

// Writes every column of `doc` but id, created_at and rel_path on the rows matching `where`,
// stamping updated_at; returns the number of changed rows. The path is left out: setting it to
// the same value would still rewrite its entry in the path index, one more page in every save's
// commit.
Result<int64_t> RewriteDoc(Session& s, Document& doc, std::string_view where,
                           const Params& where_params) {
  // The stamp goes into the caller's `doc` before the statement runs, so a caller that reports
  // "nothing written" has to put the old time back, as UpdateDocAt does.
  doc.updated_at = Time::Now();
  // The closing `false` keeps UpdateColumns from adding its own stamp, because updated_at is
  // already in the list; the calls that pass `true` leave that column out.
  return UpdateColumns(s, "documents",
                       {{"title", doc.title},
                        {"category", doc.category},
                        {"file_size", doc.file_size},
                        {"tags", doc.tags},
                        {"manual_tags", doc.manual_tags},
                        {"summary", doc.summary},
                        {"content_hash", doc.content_hash},
                        {"meta_hash", doc.meta_hash},
                        {"vec_hash", doc.vec_hash},
                        {"updated_at", doc.updated_at}},
                       where, where_params, false);
}

}  // namespace

// Looks the path up, then inserts or rewrites by id. Whatever id `doc` came with is replaced:
// InsertRow fills in the new one, and the update branch copies the one found.
Result<int64_t> UpsertDoc(Session& s, Document& doc) {
  auto found = FirstRow<Document>(s, "rel_path = ?", {doc.rel_path});
  if (!found) {
    // Any lookup failure counts as "absent": a real fault then surfaces from the insert.
    if (auto st = InsertRow(s, doc); !st) return Fail(st.error());
    return doc.id;
  }
  doc.id = found->id;
  // RewriteDoc never writes created_at; copying it only makes the caller's struct agree with the
  // stored row.
  doc.created_at = found->created_at;
  TOLV_CHECK(RewriteDoc(s, doc, "id = ?", {doc.id}));
  return doc.id;
}

// Matching on both id and path guards against a stale read: if row 5 was a.md and has since moved
// to b.md, a `doc` with id 5 and a.md changes 0 rows and gives false.
Result<bool> UpdateDocAt(Session& s, Document& doc) {
  if (doc.id <= 0) return false;
  Time before = doc.updated_at;
  auto changed = RewriteDoc(s, doc, "id = ? AND rel_path = ?", {doc.id, doc.rel_path});
  if (!changed || *changed == 0) doc.updated_at = before;
  if (!changed) return Fail(changed.error());
  return *changed > 0;
}

// The row keeps its id, so the full-text row and the links that refer to it by id need no change.
Status UpdateDocPath(const VaultDB& db, std::string_view old_path, std::string_view new_path) {
  auto s = TOLV_TRY(db.Acquire());
  return Done(
      UpdateColumns(s, "documents", {{"rel_path", new_path}}, "rel_path = ?", {old_path}, true));
}

Status DeleteDocByPath(const VaultDB& db, std::string_view rel_path) {
  return db.Transaction([&](Session& s) -> Status {
    // The lookup runs inside the transaction and supplies the id for all three deletes; a missing
    // path returns from here before anything is deleted.
    auto doc = TOLV_TRY(FirstRow<Document>(s, "rel_path = ?", {rel_path}));
    TOLV_CHECK(Done(s.Exec("DELETE FROM documents_fts WHERE rowid = ?", {doc.id})));
    TOLV_CHECK(Done(s.Exec("DELETE FROM \"doc_links\" WHERE src_doc_id = ?", {doc.id})));
    return Done(s.Exec("DELETE FROM \"documents\" WHERE \"id\" = ?", {doc.id}));
  });
}

// The hash is written in the same statement as the summary and tags it belongs to, so it cannot be
// stored without them. The copy of the tags in documents_fts is not touched; SyncFTS writes that
// one.
Status UpdateDocMeta(const VaultDB& db, int64_t id, std::string_view summary, std::string_view tags,
                     std::string_view meta_hash) {
  auto s = TOLV_TRY(db.Acquire());
  return Done(UpdateColumns(s, "documents",
                            {{"summary", summary}, {"tags", tags}, {"meta_hash", meta_hash}},
                            "id = ?", {id}, true));
}

Status UpdateManualTags(const VaultDB& db, int64_t id, std::string_view manual_tags) {
  auto s = TOLV_TRY(db.Acquire());
  return Done(UpdateColumns(s, "documents", {{"manual_tags", manual_tags}}, "id = ?", {id}, true));
}

Status InvalidateDocMeta(const VaultDB& db, int64_t id) {
  auto s = TOLV_TRY(db.Acquire());
  return Done(UpdateColumns(s, "documents", {{"meta_hash", ""}}, "id = ?", {id}, true));
}

Status InvalidateDocDerived(const VaultDB& db, int64_t id) {
  auto s = TOLV_TRY(db.Acquire());
  return Done(
      UpdateColumns(s, "documents", {{"meta_hash", ""}, {"vec_hash", ""}}, "id = ?", {id}, true));
}

// The condition "1 = 1" selects every row. Each is also stamped, so afterwards the whole table
// counts as recently updated for ListDocsSince.
Status InvalidateAllDerived(const VaultDB& db) {
  auto s = TOLV_TRY(db.Acquire());
  return Done(
      UpdateColumns(s, "documents", {{"meta_hash", ""}, {"vec_hash", ""}}, "1 = 1", {}, true));
}

Result<std::vector<Document>> ListAllDocs(const VaultDB& db) {
  auto s = TOLV_TRY(db.Acquire());
  return SelectRows<Document>(s, "ORDER BY id");
}

Result<std::vector<Document>> ListDocsByPrefix(const VaultDB& db, std::string_view folder) {
  auto s = TOLV_TRY(db.Acquire());
  // The slash ends the folder name: "a" becomes "a/", which ab/z.md does not start with. A
  // wildcard in the name also matches itself, so the query finds every wanted row and the filter
  // below only has to drop extras.
  std::string prefix = std::string(folder) + "/";
  auto rows =
      TOLV_TRY(SelectRows<Document>(s, "WHERE rel_path LIKE ? ORDER BY id", {prefix + "%"}));
  // LIKE ignores ASCII case and treats % and _ as wildcards; keep only exact prefixes.
  std::erase_if(rows, [&](const Document& d) { return !d.rel_path.starts_with(prefix); });
  return rows;
}

// No slash is added and no exact check follows, so "a" also lists a.md, ab/z.md and A/x.md, unlike
// ListDocsByPrefix.
Result<std::vector<Document>> ListDocsByDir(const VaultDB& db, std::string_view prefix) {
  auto s = TOLV_TRY(db.Acquire());
  return SelectRows<Document>(s, "WHERE rel_path LIKE ? ORDER BY updated_at DESC",
                              {std::string(prefix) + "%"});
}

Result<std::vector<Document>> ListDocsReferencing(const VaultDB& db, std::string_view text) {
  std::string escaped;
  // Puts a backslash before each LIKE wildcard, so "100%" is sought as "100\%". The backslash is
  // escaped as well; otherwise one at the end of `text` would turn the closing % into a literal.
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') escaped += '\\';
    escaped += c;
  }
  auto s = TOLV_TRY(db.Acquire());
  return ScanRows<Document>(s,
                            "SELECT d.* FROM documents d\n"
                            "JOIN documents_fts f ON f.rowid = d.id\n"
                            "WHERE f.content LIKE ? ESCAPE '\\'",
                            {"%" + escaped + "%"});
}

Result<std::vector<Document>> ListDocsMetaStale(const VaultDB& db, bool with_vectors,
                                                std::string_view vec_hash_prefix) {
  auto s = TOLV_TRY(db.Acquire());
  if (!with_vectors) return SelectRows<Document>(s, "WHERE meta_hash != content_hash ORDER BY id");
  // A vector hash is current only if it equals the prefix joined to the content hash. With prefix
  // "v2:" and content hash "h", "v2:h" passes and "v1:h" is listed, so a new prefix makes vectors
  // stale without any content change.
  return SelectRows<Document>(
      s, "WHERE meta_hash != content_hash OR vec_hash != (? || content_hash) ORDER BY id",
      {vec_hash_prefix});
}

Result<std::vector<Document>> ListDocsSince(const VaultDB& db, const Time& t) {
  auto s = TOLV_TRY(db.Acquire());
  return SelectRows<Document>(s, "WHERE updated_at >= ? ORDER BY updated_at DESC, id DESC", {t});
}

Result<std::vector<Document>> ListDocsCreatedBetween(const VaultDB& db, const Time& from,
                                                     const Time& to) {
  auto s = TOLV_TRY(db.Acquire());
  // The upper bound is exclusive, so windows laid end to end share no document and skip none.
  return SelectRows<Document>(
      s, "WHERE created_at >= ? AND created_at < ? ORDER BY created_at DESC, id DESC", {from, to});
}

Status SyncFTS(const VaultDB& db, int64_t id, std::string_view title, std::string_view content,
               std::string_view tags) {
  // One transaction: a failed insert must not leave the document without its old row.
  return db.Transaction([&](Session& s) -> Status { return SyncFTS(s, id, title, content, tags); });
}

Status SyncFTS(Session& s, int64_t id, std::string_view title, std::string_view content,
               std::string_view tags) {
  // A rewritten row is a document being edited: the delete cuts the text its last save cut,
  // and the new text is mostly the same runs again.
  segment::UseCutCache cached;
  // InsertFTS needs the rowid to be free. Deleting a row that does not exist is no error, so this
  // also serves a document's first indexing.
  TOLV_CHECK(s.Exec("DELETE FROM documents_fts WHERE rowid = ?", {id}));
  return InsertFTS(s, id, title, content, tags);
}

Status InsertFTS(Session& s, int64_t id, std::string_view title, std::string_view content,
                 std::string_view tags) {
  segment::WarmFor({title, content, tags});
  return Done(s.Exec("INSERT INTO documents_fts(rowid, title, content, tags) VALUES(?, ?, ?, ?)",
                     {id, title, content, tags}));
}

Result<std::vector<Document>> ListDocsWithoutFTS(const VaultDB& db) {
  auto s = TOLV_TRY(db.Acquire());
  // One pass with a rowid probe per row: cheap enough for every start-up.
  return SelectRows<Document>(
      s,
      "WHERE NOT EXISTS (SELECT 1 FROM documents_fts f WHERE f.rowid = documents.id) ORDER BY id");
}

// Inside a quoted phrase FTS5 reads no operators, and a doubled quote stands for a literal one:
// the terms a"b and c d give "a""b" OR "c d". An empty list gives an empty expression, which
// SearchFTS avoids by substituting the query.
std::string BuildMatchExpression(const std::vector<std::string>& terms) {
  std::string expr;
  for (size_t i = 0; i < terms.size(); ++i) {
    if (i) expr += " OR ";
    expr += '"';
    expr += ReplaceAll(terms[i], "\"", "\"\"");
    expr += '"';
  }
  return expr;
}

std::string SafeSnippet(std::string_view raw) {
  std::string out;
  out.reserve(raw.size() + 16);
  for (size_t i = 0; i < raw.size(); ++i) {
    std::string_view rest = raw.substr(i);
    if (rest.starts_with(kMarkOpen)) {
      out += "<mark>";
      // The loop's own ++i supplies the last step: a three-byte marker at 1 moves i to 3, and the
      // next pass starts at 4.
      i += kMarkOpen.size() - 1;
      continue;
    }
    if (rest.starts_with(kMarkClose)) {
      out += "</mark>";
      i += kMarkClose.size() - 1;
      continue;
    }
    // Characters that HTML needs escaped are single ASCII bytes and never occur inside a
    // multi-byte UTF-8 character, so going byte by byte finds the same ones.
    base::AppendHtmlEscaped(out, raw.substr(i, 1));
  }
  return out;
}

Result<std::vector<Row>> SearchFTS(const VaultDB& db, std::string_view query,
                                   const std::vector<std::string>& terms, int64_t limit) {
  std::vector<std::string> list = terms;
  // When terms are given they replace the query in both searches; without them the whole query is
  // one phrase.
  if (list.empty()) list.emplace_back(query);
  segment::WarmFor({query});
  auto s = TOLV_TRY(db.Acquire());
  // The result is kept unchecked instead of going through TOLV_TRY, because an error here leads to
  // the fallback just as an empty result does.
  auto hits = s.QueryRows(kSearchSql, {BuildMatchExpression(list), limit});
  if (hits && !hits->empty()) {
    std::vector<Row> out;
    out.reserve(hits->size());
    for (Row& r : *hits) {
      std::vector<Value> vals = r.values();
      for (size_t i = 0; i < r.names().size(); ++i)
        if (r.names()[i] == "snippet") vals[i] = Value(SafeSnippet(vals[i].AsText()));
      out.emplace_back(std::make_shared<const std::vector<std::string>>(r.names()),
                       std::move(vals));
    }
    return out;
  }
  // No match, or an expression FTS5 refused: score plain substring matches instead.
  std::string score;
  Params params;
  // LIKE yields 1 or 0, so a term adds 3 for the title, 2 for the tags and 1 for the content,
  // summed over terms. Parameters are bound by position: three patterns per term in the order of
  // the score text, then the limit.
  for (const std::string& t : list) {
    if (!score.empty()) score += " + ";
    score += "(d.title LIKE ?)*3 + (f.tags LIKE ?)*2 + (f.content LIKE ?)";
    std::string pat = "%" + t + "%";
    params.insert(params.end(), {pat, pat, pat});
  }
  params.push_back(limit);
  // The subquery gives the sum a name that the outer WHERE and ORDER BY can use. The constant
  // snippet column keeps the columns in line with those of a MATCH result.
  std::string sql =
      "SELECT * FROM (\n"
      "SELECT d.id, d.title, d.rel_path, d.category, d.updated_at,\n"
      "'' as snippet,\n"
      "(" +
      score +
      ") AS score\n"
      "FROM documents d\n"
      "JOIN documents_fts f ON f.rowid = d.id\n"
      ") WHERE score > 0\n"
      "ORDER BY score DESC, updated_at DESC\n"
      "LIMIT ?";
  return s.QueryRows(sql, params);
}

Result<std::string> GraphDataVersion(const VaultDB& db) {
  try {
    auto s = TOLV_TRY(db.Acquire());
    // The count reveals a deletion that leaves the newest time alone, and the time reveals an
    // update that leaves the count alone. MAX over an empty table is NULL, hence the COALESCE.
    auto rows = TOLV_TRY(s.QueryRows(
        "SELECT (SELECT COUNT(*) FROM documents) AS doc_n,\n"
        "COALESCE((SELECT CAST(MAX(updated_at) AS TEXT) FROM documents), '') AS doc_max,\n"
        "(SELECT COUNT(*) FROM conversations WHERE deleted_at IS NULL) AS conv_n,\n"
        "COALESCE((SELECT CAST(MAX(updated_at) AS TEXT) FROM conversations "
        "WHERE deleted_at IS NULL), '') AS conv_max,\n"
        "(SELECT COUNT(*) FROM synonym_map) AS syn_n,\n"
        "COALESCE((SELECT CAST(MAX(created_at) AS TEXT) FROM synonym_map), '') AS syn_max,\n"
        "(SELECT COUNT(*) FROM topic_vectors) AS vec_n,\n"
        "COALESCE((SELECT CAST(MAX(created_at) AS TEXT) FROM topic_vectors), '') AS vec_max"));
    if (rows.empty()) return Failf("graph data version query returned no row");
    const Row& r = rows.front();
    return fmt::format("d{}@{}|c{}@{}|s{}@{}|v{}@{}", r.Int("doc_n"), r.Text("doc_max"),
                       r.Int("conv_n"), r.Text("conv_max"), r.Int("syn_n"), r.Text("syn_max"),
                       r.Int("vec_n"), r.Text("vec_max"));
  } catch (const std::exception& e) {
    LOG_WARN("[graph] GraphDataVersion recovered from panic (nil-rows driver hiccup?): {}",
             base::QuoteText(e.what()));
    return Failf("graph data version query panicked: {}", e.what());
  }
}

}  // namespace tolv::models
