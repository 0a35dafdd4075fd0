// Queries of the documents table and its full-text index.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "models/db.h"
#include "models/rows.h"

namespace tolv::models {

// The first row (by id) with rel_path == `rel_path`, or the not-found condition.
Result<Document> FindDocByPath(const VaultDB& db, std::string_view rel_path);
// The same on a session, inside the caller's transaction.
Result<Document> FindDocByPath(Session& s, std::string_view rel_path);
// The row with primary key `id`, or the not-found condition.
Result<Document> FindDocByID(const VaultDB& db, int64_t id);
// Inserts `doc` when its path has no row (sets doc.ID), else rewrites every column but id and
// created_at (copied into `doc`) and stamps updated_at. Returns the row id (0 on insert error).
Result<int64_t> UpsertDoc(const VaultDB& db, Document& doc);
// The same on a session, inside the caller's transaction.
Result<int64_t> UpsertDoc(Session& s, Document& doc);
// For a row read earlier: rewrites the row `doc.id` as UpsertDoc would, in one statement
// instead of a lookup and an update, while that row still has `doc.rel_path`. False (nothing
// written) when no row has both, or `doc.id` is not set; `doc.created_at` is left as given.
Result<bool> UpdateDocAt(Session& s, Document& doc);
// Moves the rows at `old_path` to `new_path` (stamped); no row is not an error.
Status UpdateDocPath(const VaultDB& db, std::string_view old_path, std::string_view new_path);
// Deletes the full-text row, the outgoing links and the document row of `rel_path` in one
// transaction; not found is returned, and on any failure all of them stay.
Status DeleteDocByPath(const VaultDB& db, std::string_view rel_path);
// Stamped metadata updates on the row `id` (a missing id is not an error).
Status UpdateDocMeta(const VaultDB& db, int64_t id, std::string_view summary, std::string_view tags,
                     std::string_view meta_hash);
Status UpdateManualTags(const VaultDB& db, int64_t id, std::string_view manual_tags);
Status InvalidateDocMeta(const VaultDB& db, int64_t id);
Status InvalidateDocDerived(const VaultDB& db, int64_t id);
Status InvalidateAllDerived(const VaultDB& db);

// Every document row, by id.
Result<std::vector<Document>> ListAllDocs(const VaultDB& db);
// Documents strictly below `folder` ("a" gives a/x.md, a/b/y.md; not ab/z.md, A/x.md, a).
Result<std::vector<Document>> ListDocsByPrefix(const VaultDB& db, std::string_view folder);
// Documents whose path is LIKE `prefix`% (wildcards active), newest update first.
Result<std::vector<Document>> ListDocsByDir(const VaultDB& db, std::string_view prefix);
// Documents whose indexed content contains `text` literally (ASCII case ignored).
Result<std::vector<Document>> ListDocsReferencing(const VaultDB& db, std::string_view text);
// Documents whose metadata (or, with `with_vectors`, vectors) is stale.
Result<std::vector<Document>> ListDocsMetaStale(const VaultDB& db, bool with_vectors,
                                                std::string_view vec_hash_prefix);
Result<std::vector<Document>> ListDocsSince(const VaultDB& db, const Time& t);
// Documents created in [from, to), newest first.
Result<std::vector<Document>> ListDocsCreatedBetween(const VaultDB& db, const Time& from,
                                                     const Time& to);

// Replaces the full-text row of document `id` in one transaction: on any failure, returned,
// the old row stays.
Status SyncFTS(const VaultDB& db, int64_t id, std::string_view title, std::string_view content,
               std::string_view tags);
// The same on a session, inside the caller's transaction (which a failure must roll back).
Status SyncFTS(Session& s, int64_t id, std::string_view title, std::string_view content,
               std::string_view tags);
// Adds the full-text row of document `id`, which must have none (a leftover row fails the
// insert), inside the caller's transaction.
Status InsertFTS(Session& s, int64_t id, std::string_view title, std::string_view content,
                 std::string_view tags);
// Document rows that have no full-text row (left by a crash before writes were joined in one
// transaction), by id.
Result<std::vector<Document>> ListDocsWithoutFTS(const VaultDB& db);
// Full-text search: rows with id, title, rel_path, category, updated_at, snippet (HTML-safe,
// matches in <mark>), and score from the LIKE fallback used when the match finds nothing.
Result<std::vector<Row>> SearchFTS(const VaultDB& db, std::string_view query,
                                   const std::vector<std::string>& terms, int64_t limit);
// The FTS5 MATCH expression for `terms`: each one a quoted phrase, joined by OR.
std::string BuildMatchExpression(const std::vector<std::string>& terms);
// Escapes a snippet made with the private-use markers and turns the markers into <mark>.
std::string SafeSnippet(std::string_view raw);

// "d<n>@<max>|c<n>@<max>|s<n>@<max>|v<n>@<max>" over documents, live conversations,
// synonyms and topic vectors; changes whenever any of them is written.
Result<std::string> GraphDataVersion(const VaultDB& db);

}  // namespace tolv::models
