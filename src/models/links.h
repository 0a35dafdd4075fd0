// Queries of the doc_links table: outgoing links, dangling links and backlinks.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "models/db.h"
#include "models/rows.h"

namespace tolv::models {

// One document that links to a given document.
struct BacklinkDoc {
  int64_t doc_id = 0;
  std::string title;
  std::string rel_path;
};
// Source and target paths of one resolved link.
struct ResolvedLink {
  std::string src_rel;
  std::string target_rel;
};
void to_json(base::Json& j, const BacklinkDoc& b);
void to_json(base::Json& j, const ResolvedLink& l);

// Replaces the links of `src_id` by `links` in one transaction (ids reset, SrcDocID set, new
// ids written back); on any failure the old links stay. Stored links equal to `links` (targets
// and raw texts, in order) are kept as they are, and their rows are written back instead
// (without their creation times).
Status ReplaceDocLinks(const VaultDB& db, int64_t src_id, std::vector<DocLink>& links);
// The same on a session, inside the caller's transaction.
Status ReplaceDocLinks(Session& s, int64_t src_id, std::vector<DocLink>& links);
Status DeleteLinksBySrc(const VaultDB& db, int64_t src_id);
// Makes every link to `target_id` dangling (target_doc_id NULL, raw text kept) in one
// transaction and returns those links as they are now. The vault store's index of dangling
// links must learn of them (service::ForgetDocLinks does both).
Result<std::vector<DocLink>> NullifyLinksToTarget(const VaultDB& db, int64_t target_id);
Result<std::vector<DocLink>> ListDanglingLinks(const VaultDB& db);
Status ResolveDanglingLink(const VaultDB& db, int64_t link_id, int64_t target_id);
// The same on a session, inside the caller's transaction.
Status ResolveDanglingLink(Session& s, int64_t link_id, int64_t target_id);
// Points each link (id, target id) at its target, all in one transaction.
Status ResolveDanglingLinks(const VaultDB& db,
                            const std::vector<std::pair<int64_t, int64_t>>& links);
// The link marks of all documents, by document id (see DocLinkMark). Every writer above that
// changes a document's link rows drops its mark in the same statement group; ReplaceDocLinks
// keeps it when the rows stay as they were.
Result<std::unordered_map<int64_t, std::string>> ListLinkMarks(const VaultDB& db);
// Sets the mark of `doc_id`, inside the caller's transaction.
Status SetLinkMark(Session& s, int64_t doc_id, std::string_view mark);
// Every link (without its creation time), by source id and then id.
Result<std::vector<DocLink>> ListLinksBySrc(const VaultDB& db);
// Distinct documents linking to `target_id`, most recently updated first; `limit` <= 0: all.
Result<std::vector<BacklinkDoc>> ListBacklinks(const VaultDB& db, int64_t target_id, int64_t limit);
// id, title and rel_path of every document, in id order.
Result<std::vector<Document>> ListDocRefs(const VaultDB& db);
// Every link whose source and target rows exist, self-links excluded, duplicates kept.
Result<std::vector<ResolvedLink>> ListResolvedLinks(const VaultDB& db);

}  // namespace tolv::models
