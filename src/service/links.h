// Outgoing links of indexed documents, dangling links and their reconnection, backlinks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "models/links.h"
#include "models/rows.h"
#include "service/link_text.h"
#include "service/vault_scope.h"
#include "vault/rel_path.h"

namespace tolv::service {

// A lookup of every indexed document (from the database).
Result<DocLookup> NewDocLookup(const models::VaultDB& db);
// Replaces the links of document `src_id` with those found in `content`, resolved against
// all indexed documents. The vault-wide lookup is kept in step between calls rather than
// rebuilt, with the same results.
Status SyncDocLinks(const VaultScope& scope, int64_t src_id, std::string_view content);
// Writes `row` (inserted, or updated by its path), its full-text row with `content` and
// `tags`, and the links found in `content` in one transaction, so that a crash or failure
// leaves all of them as they were or all of them new; the lookup and the dangling-link index
// follow. With `is_new` (the path had no row), the dangling links of other documents that
// resolve to it are pointed at it in the same transaction, as ReconnectDanglingLinks would.
// A `row.id` already set names the row the caller read for the path: it is rewritten in place
// while it still has the path, else the row is written by its path as when no id is set.
// Returns the row id (also set in `row`); errors are the index-update or full-text catalog
// errors. `before_commit`, when given, runs once every statement of the transaction is done and
// the full-text index has written its pending terms, just before the commit; its failure rolls
// the whole transaction back (returned as the index-update error).
Result<int64_t> StoreIndexedDoc(const VaultScope& scope, models::Document& row,
                                std::string_view content, std::string_view tags, bool is_new,
                                const std::function<Status()>& before_commit = {});
// Replaces the links of `src_id` with those of `content` resolved in `lookup`.
Status SyncDocLinksWith(const VaultScope& scope, const DocLookup& lookup, int64_t src_id,
                        std::string_view content);
// Points dangling links of other documents that resolve to the new document at it. Only the
// links that could match (by path, suffix, display path, title or file name) are tested.
void ReconnectDanglingLinks(const VaultScope& scope, int64_t new_id, const models::Document& doc);
// For a document leaving the index (its row is about to go): removes it from the lookup,
// drops its own links and turns the links to it dangling, entering those in the index of
// dangling links so that a document later indexed under a matching name reconnects them.
// Deletions use this rather than the table calls alone.
Status ForgetDocLinks(const VaultScope& scope, int64_t doc_id);
// Documents linking to the document at `rel`, most recently updated first, at most `limit`
// when positive; empty when `rel` is not indexed.
Result<std::vector<models::BacklinkDoc>> Backlinks(const VaultScope& scope,
                                                   const vault::RelPath& rel, int64_t limit);
// One document of a bulk run and the raw link targets of its indexed content.
struct RunLinks {
  DocRef ref;
  std::string content_hash;  // of the content the targets come from
  std::vector<std::string> targets;
};
// Writes the links of the run's documents, once all of their rows exist, resolved against all
// indexed documents, `batch` documents per transaction; then, in one transaction, points the
// dangling links of documents outside the run at the run's documents as indexing them one at
// a time in order would. A document whose row changed or went meanwhile (a save or removal
// wrote its links) is left alone. The next link sweep of the vault generation leaves the run's
// documents alone. Batches written before a failure stay; stops once the vault is not current.
Status StoreRunLinks(const VaultScope& scope, const std::vector<RunLinks>& run, size_t batch);
// Rebuilds the links of every indexed document from its file, writing only documents whose
// links changed, in batches; documents whose links a bulk run of this vault generation has just
// written are skipped. Stops, writing nothing more, as soon as the scope's vault is no longer
// the current one.
void SweepDocLinks(const VaultScope& scope);

// The in-process lookup of the open vault's documents: writers of document rows keep it in
// step. A put or remove while it is not loaded does nothing (the next use loads it afresh);
// so does one for a scope other than the one the lookup was loaded for.
void DocLookupPut(const VaultScope& scope, const DocRef& ref);
void DocLookupRemove(const VaultScope& scope, int64_t id);
// Forgets the lookup and the index of dangling links (vault close, or a writer that changed
// document rows or links behind the vault store's back). The next use reloads both from the
// database.
void ResetDocLookup();

}  // namespace tolv::service
