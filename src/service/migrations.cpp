/*
 * Runs once per vault open to move data from its old places: images and their references,
 * configuration, favourites and manual tags. Each step decides from what is on disk or in the
 * database whether work is left, so a rerun continues where a failed one stopped. The image step
 * collects an old-to-new reference map while moving files, then applies that map to documents and
 * chat messages, and removes the old folder last. The favourites step likewise writes its file
 * before it drops the tables. Vault files are reached through a confined root directory, while the
 * configuration step works on plain paths.
 */
#include "service/migrations.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "aiconfig/ai_config.h"
#include "aiconfig/retire.h"
#include "base/confined.h"
#include "base/ref_rewrite.h"
#include "base/text_format.h"
#include "base/user_dirs.h"
#include "logging/log.h"
#include "models/conversations.h"
#include "models/db_time.h"
#include "models/documents.h"
#include "models/ui_config.h"
#include "service/doc_tags.h"
#include "service/documents.h"
#include "service/favorites.h"
#include "service/tags.h"
#include "service/vault_scope.h"
#include "vault/rel_path.h"
#include "vault/vault_paths.h"

namespace tolv::service {
namespace {

// Both folders are relative to the vault root, without a leading slash. References inside
// documents use the shorter "/images/…" and "/attachments/…" forms instead.
constexpr std::string_view kLegacyImages = "personal/images";
constexpr std::string_view kAttachments = "personal/attachments";
// Candidates of a free name: the name itself, then "-1" … "-10000" before the extension.
constexpr int kMaxNameSuffix = 10000;

std::string Errno(int e) { return base::QuoteText(std::strerror(e)); }

// An empty `rel` gives the folder itself, without a trailing slash, so the top level needs no
// special case in the walk.
std::string Under(std::string_view folder, std::string_view rel) {
  return rel.empty() ? std::string(folder) : fmt::format("{}/{}", folder, rel);
}

// Filled in during the walk and read only afterwards: `refs` drives the rewriting and `failed`
// decides whether the legacy folder may go.
struct ImageMoves {
  std::map<std::string, std::string> refs;  // "/images/<old>" -> "/attachments/<new>"
  int moved = 0;
  int failed = 0;
};

// Moves the regular file `rel` (relative to the legacy folder) to a free name in the same
// sub-folder of the attachments. The exclusive rename never replaces a file that appears at
// the chosen name meanwhile: that name just counts as taken.
void MoveLegacyImage(const platform::ConfinedDir& root, const std::string& rel, ImageMoves& m) {
  // For "2023/b.jpg" the folder is "2023" and the name "b.jpg"; a file at the top level has an
  // empty folder.
  auto slash = rel.rfind('/');
  std::string folder = slash == std::string::npos ? "" : rel.substr(0, slash);
  std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
  std::string dest_dir = Under(kAttachments, folder);
  // The target sub-folder must exist before the rename. If it cannot be made, the image stays
  // where it was and counts as failed, which keeps the legacy folder.
  if (int e = root.MkdirAll(dest_dir, 0755); e != 0) {
    LOG_WARN("[migrate] mkdir {} failed: {}", base::PathKey(dest_dir), Errno(e));
    ++m.failed;
    return;
  }
  // The number goes between stem and extension: "a.png" becomes "a-1.png" and "a.tar.gz" becomes
  // "a.tar-1.gz". For ".hidden" the stem is empty, giving "-1.hidden".
  std::string ext = internal::NameExtension(name);
  std::string stem = name.substr(0, name.size() - ext.size());
  const std::string from = Under(kLegacyImages, rel);
  for (int i = 0; i <= kMaxNameSuffix; ++i) {
    std::string candidate = i == 0 ? stem + ext : fmt::format("{}-{}{}", stem, i, ext);
    int e = root.RenameNoReplace(from, Under(dest_dir, candidate));
    // Only these two errors mean the name is taken and the next number is worth trying. Another
    // error would not be cured by a different name, so it ends the attempt.
    if (e == EEXIST || e == ENOTEMPTY) continue;
    if (e != 0) {
      LOG_WARN("[migrate] move {} failed: {}", base::PathKey(from), Errno(e));
      ++m.failed;
      return;
    }
    std::string new_rel = folder.empty() ? candidate : fmt::format("{}/{}", folder, candidate);
    // Recorded only after the rename succeeded, so no reference is ever pointed at a file that did
    // not move. The key keeps the sub-folder: "/images/2023/b.jpg" maps to
    // "/attachments/2023/b.jpg".
    m.refs[fmt::format("/images/{}", rel)] = fmt::format("/attachments/{}", new_rel);
    ++m.moved;
    return;
  }
  LOG_WARN("[migrate] move {} failed: no free name in {}", base::PathKey(from),
           base::PathKey(dest_dir));
  // Reached only when the plain name and all the numbered ones were taken.
  ++m.failed;
}

// Visits the legacy folder `sub` (relative to it) in lexical order, every level.
void WalkLegacyImages(const platform::ConfinedDir& root, const std::string& sub, ImageMoves& m) {
  const std::string dir = Under(kLegacyImages, sub);
  auto names = root.ReadDir(dir);
  if (!names) {
    // Whatever it holds must not be removed with the folder later.
    LOG_WARN("[migrate] read {} failed: {}", base::PathKey(dir), Errno(names.error()));
    ++m.failed;
    return;
  }
  for (const std::string& name : *names) {
    std::string rel = sub.empty() ? name : fmt::format("{}/{}", sub, name);
    // Lstat does not follow links, so a link to a folder is not descended into and a link to an
    // image is not moved.
    auto st = root.Lstat(Under(kLegacyImages, rel));
    if (!st) {
      LOG_WARN("[migrate] stat {} failed: {}", base::PathKey(Under(kLegacyImages, rel)),
               Errno(st.error()));
      // An entry of unknown kind counts as a failure, since removing the folder could otherwise
      // delete it.
      ++m.failed;
    } else if (S_ISDIR(st->st_mode)) {
      WalkLegacyImages(root, rel, m);
    } else if (S_ISREG(st->st_mode)) {
      MoveLegacyImage(root, rel, m);
    } else {
      // A link would carry whatever it points at into the attachments: it stays where it is.
      LOG_WARN("[migrate] {} is a symbolic link or special file; left in place",
               base::PathKey(Under(kLegacyImages, rel)));
      ++m.failed;
    }
  }
}

// The Markdown files below `dir` (vault-relative), every level, links passed over.
void CollectMarkdown(const platform::ConfinedDir& root, const std::string& dir,
                     std::vector<std::string>& out) {
  auto names = root.ReadDir(dir);
  // An absent or unreadable folder adds nothing, so callers can name folders that a vault may not
  // have.
  if (!names) return;
  for (const std::string& name : *names) {
    std::string rel = fmt::format("{}/{}", dir, name);
    auto st = root.Lstat(rel);
    if (!st) continue;
    if (S_ISDIR(st->st_mode)) {
      // The length test leaves out a file named just ".md", which has no name before the
      // extension.
      CollectMarkdown(root, rel, out);
    } else if (S_ISREG(st->st_mode) && name.size() > 3 && name.ends_with(".md")) {
      out.push_back(std::move(rel));
    }
  }
}

// Returns the number of documents saved with changed references. A document that cannot be read or
// saved is passed over and the rest still go on.
int RewriteImageRefsInDocs(const VaultScope& scope, const platform::ConfinedDir& root,
                           const std::map<std::string, std::string>& refs) {
  if (refs.empty()) return 0;
  std::vector<std::string> docs;
  CollectMarkdown(root, "personal/post", docs);
  CollectMarkdown(root, "system", docs);
  int changed = 0;
  for (const std::string& path : docs) {
    auto text = base::ReadConfinedFile(root, path);
    if (!text || text->find("/images/") == std::string::npos) continue;
    std::string updated = base::RewriteRefs(*text, refs);
    // Without a replaced reference the document is not saved, so its file and index row stay
    // untouched.
    if (updated == *text) continue;
    auto rel = vault::RelPath::Parse(path);
    if (!rel) continue;
    // Going through the document save rather than writing the file directly keeps the index row in
    // step with the new text.
    if (auto st = SaveDocWithExistence(scope, *rel, updated, false); !st) {
      LOG_WARN("[migrate] rewrite doc {} failed: {}", base::PathKey(path),
               base::QuoteText(base::KeyPathIn(st.error().message(), scope.DocPath(*rel))));
      continue;
    }
    ++changed;
  }
  return changed;
}

// Follows links, so a link to an existing file counts as present and a dangling link as missing.
// Any other stat error also reads as missing.
bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// A regular file, not a link: the vault copy of the preferences is read only then.
bool RegularFile(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The creation time of an old table row in the favourites file's form; text that is not a
// time stays as it was.
std::string CarriedTime(const std::string& stored) {
  // For example "2024-01-02 10:00:00+00:00" becomes "2024-01-02T10:00:00Z".
  models::Time t = models::Time::Parse(stored);
  return t.IsZero() ? stored : t.Rfc3339();
}

// A failed query is returned as an error, not as "no such table"; otherwise a database problem
// could pass for a finished migration.
Result<bool> TableExists(models::Session& s, std::string_view name) {
  auto rows = TOLV_TRY(s.QueryRows(
      "SELECT COUNT(*) AS n FROM sqlite_master WHERE type = 'table' AND name = ?", {name}));
  return !rows.empty() && rows.front().Int("n") > 0;
}

// The table name is pasted into the SQL text, so callers must pass a fixed name, never outside
// input. The column is bound as a parameter.
Result<bool> ColumnExists(models::Session& s, std::string_view table, std::string_view column) {
  auto rows = TOLV_TRY(s.QueryRows(
      fmt::format("SELECT COUNT(*) AS n FROM pragma_table_info('{}') WHERE name = ?", table),
      {column}));
  return !rows.empty() && rows.front().Int("n") > 0;
}

constexpr std::string_view kFavoriteTables[] = {"favorites", "favorites_legacy", "asset_favorites"};

// IF EXISTS lets a rerun pass over tables that an interrupted run already dropped.
Status DropFavoritesTables(const models::VaultDB& db) {
  auto s = TOLV_TRY(db.Acquire());
  for (std::string_view t : kFavoriteTables)
    TOLV_CHECK(s.ExecScript(fmt::format("DROP TABLE IF EXISTS {}", t)));
  return Ok();
}

// Reads the old tables: the document entries (first of each path kept) and the asset
// entries (first of each kind and path kept).
Status ReadFavoritesTables(const models::VaultDB& db, bool& any_table,
                           std::vector<internal::CarriedFavorite>& docs,
                           std::vector<internal::CarriedFavorite>& assets) {
  auto s = TOLV_TRY(db.Acquire());
  bool has_favorites = TOLV_TRY(TableExists(s, "favorites"));
  bool has_legacy = TOLV_TRY(TableExists(s, "favorites_legacy"));
  bool has_assets = TOLV_TRY(TableExists(s, "asset_favorites"));
  // Tells a database without old tables from one whose tables are empty. In the second case an
  // empty favourites file is still written and the tables are dropped.
  any_table = has_favorites || has_legacy || has_assets;
  if (!any_table) return Ok();

  // Shared by both document tables. As `favorites` is read first, its entry wins over one for the
  // same path in `favorites_legacy`, even when the legacy one is older.
  std::set<std::string> seen;
  auto add_docs = [&](const std::vector<models::Row>& rows) {
    for (const auto& r : rows) {
      std::string path = r.Text("rel_path");
      // Rows arrive sorted by creation time, so of several rows for one path within a table the
      // earliest is kept.
      if (path.empty() || !seen.insert(path).second) continue;
      docs.push_back({"", path, CarriedTime(r.Text("created_at"))});
    }
  };
  if (has_favorites) {
    // The table exists in two layouts, keyed by path or by document id. The column present decides
    // which query can run.
    if (TOLV_TRY(ColumnExists(s, "favorites", "rel_path"))) {
      add_docs(TOLV_TRY(
          s.QueryRows("SELECT rel_path, created_at FROM favorites ORDER BY created_at ASC")));
    } else if (TOLV_TRY(ColumnExists(s, "favorites", "doc_id"))) {
      // The inner join turns ids into paths and leaves out favourites whose document row no longer
      // exists.
      add_docs(
          TOLV_TRY(s.QueryRows("SELECT d.rel_path, f.created_at\n"
                               "FROM favorites f\n"
                               "JOIN documents d ON d.id = f.doc_id\n"
                               "ORDER BY f.created_at ASC")));
    }
  }
  if (has_legacy) {
    add_docs(TOLV_TRY(
        s.QueryRows("SELECT rel_path, created_at FROM favorites_legacy ORDER BY created_at ASC")));
  }
  if (has_assets) {
    // The key is kind and path together: a mindmap "m" and a sheet "m" are separate favourites.
    std::set<std::pair<std::string, std::string>> seen_assets;
    auto rows = TOLV_TRY(s.QueryRows(
        "SELECT kind, rel_path, created_at FROM asset_favorites ORDER BY created_at ASC"));
    for (const auto& r : rows) {
      std::string kind = r.Text("kind"), path = r.Text("rel_path");
      if (path.empty() || !seen_assets.emplace(kind, path).second) continue;
      assets.push_back({kind, path, CarriedTime(r.Text("created_at"))});
    }
  }
  return Ok();
}

}  // namespace

namespace internal {

std::string NameExtension(const std::string& name) {
  auto dot = name.rfind('.');
  return dot == std::string::npos ? "" : name.substr(dot);
}

}  // namespace internal

// The order matters: moving comes first because it builds the reference map, then documents and
// messages are rewritten from it, and the folder is removed last, once the failure count is final.
void MigrateLegacyImages() {
  VaultScope scope = VaultScope::Current();
  auto root = scope.OpenRoot();
  if (!root) return;
  auto legacy = root->Lstat(kLegacyImages);
  // Lstat again: if personal/images is itself a link, nothing behind it is moved.
  if (!legacy || !S_ISDIR(legacy->st_mode)) return;

  ImageMoves m;
  WalkLegacyImages(*root, "", m);
  int docs = RewriteImageRefsInDocs(scope, *root, m.refs);
  int64_t messages = 0;
  if (!m.refs.empty()) {
    if (auto n = models::RewriteImageRefs(scope.db, m.refs); n) {
      messages = *n;
    } else {
      LOG_WARN("[migrate] rewrite chat messages failed: {}", base::QuoteText(n.error().message()));
    }
  }
  // By now a clean walk has left only empty folders behind, unless something was added meanwhile,
  // so the recursive removal tidies up the sub-folders.
  if (m.failed > 0) {
    LOG_WARN("[migrate] {} image(s) could not be moved; keeping {} for a retry", m.failed,
             kLegacyImages);
  } else if (int e = root->RemoveAll(kLegacyImages); e != 0) {
    LOG_WARN("[migrate] remove {} failed: {}", kLegacyImages, Errno(e));
  }
  LOG_WARN(
      "[migrate] legacy images → attachments: {} moved, {} failed, {} docs + {} messages "
      "rewritten",
      m.moved, m.failed, docs, messages);
}

// The AI configuration is handled first, and its failures are only logged, so the appearance step
// runs regardless of how it went.
void MigrateConfigToGlobal() {
  const std::string global_ai = base::AIConfigPath();
  if (!global_ai.empty() && FileExists(global_ai)) {
    // Loading seals keys still stored in an older form; the record itself is not needed.
    if (auto cfg = aiconfig::LoadAIConfig(global_ai); !cfg) {
      LOG_WARN("[boot] config migrate: protect global ai_config: {}",
               base::QuoteText(cfg.error().message()));
    }
  }
  if (auto st = aiconfig::MigrateVaultAIConfig(vault::VaultAIConfigPath()); !st)
    LOG_WARN("[boot] config migrate: legacy credential retirement deferred");

  const std::string global_ui = base::UIConfigPath();
  const std::string vault_ui = vault::VaultUIConfigPath();
  if (global_ui.empty() || vault_ui.empty()) return;
  struct stat st;
  bool global_exists = ::stat(global_ui.c_str(), &st) == 0;
  // Only ENOENT proves that the file is missing. With another error, such as a denied permission,
  // a file may exist, and seeding could write over it. errno is read directly after the failed
  // stat, before another call can change it.
  if (!global_exists && errno != ENOENT) {
    LOG_WARN("[boot] config migrate: stat global ui_config: {}", Errno(errno));
    return;
  }
  if (global_exists) {
    models::UIConfig global = models::LoadUIConfig(global_ui);
    // An appearance already chosen globally wins over the vault's, and a global file without a
    // locale is not filled in either.
    if (global.locale.empty() || !(global.appearance == models::AppearancePrefs{})) return;
    if (!RegularFile(vault_ui)) return;
    models::UIConfig legacy = models::LoadUIConfig(vault_ui);
    // Nothing to carry, or a global file that does not decode: leave the user's file alone.
    if (legacy.appearance == models::AppearancePrefs{}) return;
    if (!models::UIConfigReplaceable(global_ui)) return;
    // Only the appearance is replaced; the rest of the loaded global configuration is saved back
    // with it.
    global.appearance = legacy.appearance;
    if (auto saved = models::SaveUIConfig(global_ui, global); !saved) {
      LOG_WARN("[boot] config migrate: merge legacy appearance: {}",
               base::QuoteText(saved.error().message()));
    }
    // An existing global file ends here whether or not the save worked, so the seeding below runs
    // only when there was none.
    return;
  }
  if (!RegularFile(vault_ui)) return;
  // Starts from defaults and takes just the appearance; other settings in the vault's file are not
  // carried over.
  models::UIConfig seeded;
  seeded.appearance = models::LoadUIConfig(vault_ui).appearance;
  if (auto saved = models::SaveUIConfig(global_ui, seeded); !saved) {
    LOG_WARN("[boot] config migrate: write global ui_config: {}",
             base::QuoteText(saved.error().message()));
    return;
  }
  LOG_INFO("[boot] config migrate: seeded global appearance from {}", base::QuoteText(vault_ui));
}

Status MigrateFavoritesToFile() {
  VaultScope scope = VaultScope::Current();
  auto root = TOLV_TRY(scope.OpenRoot());
  // The file's presence marks the copy as done. If a run stopped between writing and dropping, the
  // next open skips the reading and only drops the tables.
  if (!root.Lstat(kFavoritesFile)) {
    bool any_table = false;
    std::vector<internal::CarriedFavorite> docs, assets;
    TOLV_CHECK(ReadFavoritesTables(scope.db, any_table, docs, assets));
    if (!any_table) return Ok();
    // A failed write returns here, before the drop, so the tables remain the source for the next
    // try.
    TOLV_CHECK(internal::WriteCarriedFavorites(docs, assets));
  }
  return DropFavoritesTables(scope.db);
}

Status MigrateDocTagsToFiles() {
  VaultScope scope = VaultScope::Current();
  auto root = TOLV_TRY(scope.OpenRoot());
  auto docs = TOLV_TRY(models::ListAllDocs(scope.db));
  for (const models::Document& d : docs) {
    // Splits the stored text into tags; text that yields none, such as an empty column, gets no
    // sidecar.
    std::vector<std::string> tags = SplitTags(d.manual_tags);
    if (tags.empty()) continue;
    auto rel = vault::RelPath::Parse(d.rel_path);
    if (!rel) continue;
    // A row whose file is gone gets no sidecar: it would be left behind on its own.
    if (!root.Lstat(rel->Str())) continue;
    const vault::RelPath sidecar = DocTagsSidecarPath(*rel);
    auto present = root.Lstat(sidecar.Str());
    if (present) continue;
    // ENOENT is the one answer that allows writing. With another error a sidecar may be there, so
    // the migration stops rather than risk replacing it.
    if (present.error() != ENOENT) {
      return Fail(SysError("lstat", scope.DocPath(sidecar), present.error()));
    }
    // Sidecars written before a failure stay, and the next open passes over them as present.
    TOLV_CHECK(WriteDocTagsSidecar(*rel, tags));
  }
  return Ok();
}

}  // namespace tolv::service
