/*
 * Keeps the current vault's favourite documents and asset items as two lists in one JSON file.
 * Adds, removals and upkeep pass a small edit function to MutateFavorites, which locks, reads,
 * edits in memory and writes back when the edit reports a change; queries go through
 * ReadFavoritesFile under the same mutex. WriteCarriedFavorites takes the same locks but writes a
 * whole new file instead of merging. The public operations check their path or kind first and
 * return errors, while the relocate and drop functions log failures and return nothing. Entries
 * whose files are gone stay stored and are left out when listing.
 */
#include "service/favorites.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>

#include "base/confined.h"
#include "base/json_util.h"
#include "base/path_util.h"
#include "base/text_format.h"
#include "localize/localize.h"
#include "logging/log.h"
#include "models/db_time.h"
#include "models/documents.h"
#include "service/safe_path.h"
#include "service/state_files.h"
#include "service/tags.h"
#include "service/vault_scope.h"
#include "vault/rel_path.h"

namespace tolv::service {
namespace {

// Serialises every read-modify-write cycle of the favourites file in this process, so that two
// concurrent adds never overwrite each other. Taken before the sync bracket and path lock.
std::mutex g_favorites_mu;

// One stored document entry. `created_at` stays the text read from the file, so rewriting the list
// does not change its form.
struct FavoriteEntry {
  std::string path;
  std::string created_at;
};

// One stored asset entry, identified by `kind` and `path` together: a sheet and a mind map may
// both be called "work/Plan".
struct AssetFavoriteEntry {
  std::string kind;
  std::string path;
  std::string created_at;
};

// nullopt is a list that has never held an entry: it is written back as null, while a list
// emptied by removals is written as [].
struct Favorites {
  std::optional<std::vector<FavoriteEntry>> documents;
  std::optional<std::vector<AssetFavoriteEntry>> assets;
};

Status BadFile(std::string_view what) {
  return Fail(Error(fmt::format("favorites file: {}", what)));
}

// Reads an optional text field. A missing or null field leaves `out` as it was, which is empty for
// a fresh entry; another type is an error, so {"path":7} gives "path is not a text".
Status TextField(const base::Json& entry, const char* key, std::string& out) {
  auto it = entry.find(key);
  if (it == entry.end() || it->is_null()) return Ok();
  if (!it->is_string()) return BadFile(fmt::format("{} is not a text", key));
  out = it->get<std::string>();
  return Ok();
}

// Decodes one list by calling `fill` for each object. The first bad entry fails the whole read, so
// a later write cannot silently lose it. Encode writes back just the fields decoded here, so a new
// field has to be added to the entry type, to `fill` and to Encode together.
template <typename Entry, typename Fill>
Status DecodeList(const base::Json& j, const char* key, std::optional<std::vector<Entry>>& out,
                  Fill fill) {
  out.reset();
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return Ok();
  if (!it->is_array()) return BadFile(fmt::format("{} is not a list", key));
  // Engages the list before the loop, so that [] in the file is read as an empty list and not as
  // nullopt.
  out.emplace();
  for (const auto& e : *it) {
    if (!e.is_object()) return BadFile(fmt::format("an entry of {} is not an object", key));
    Entry entry;
    TOLV_CHECK(fill(e, entry));
    out->push_back(std::move(entry));
  }
  return Ok();
}

Status Decode(const base::Json& j, Favorites& f) {
  // Starts from two nullopt lists; a file holding just null therefore counts as having no
  // favourites.
  f = {};
  if (j.is_null()) return Ok();
  if (!j.is_object()) return BadFile("not an object");
  TOLV_CHECK(DecodeList(j, "documents", f.documents,
                        [](const base::Json& e, FavoriteEntry& out) -> Status {
                          TOLV_CHECK(TextField(e, "path", out.path));
                          return TextField(e, "created_at", out.created_at);
                        }));
  return DecodeList(j, "assets", f.assets,
                    [](const base::Json& e, AssetFavoriteEntry& out) -> Status {
                      TOLV_CHECK(TextField(e, "kind", out.kind));
                      TOLV_CHECK(TextField(e, "path", out.path));
                      return TextField(e, "created_at", out.created_at);
                    });
}

base::Json Encode(const Favorites& f) {
  base::Json docs = nullptr;
  if (f.documents) {
    // Set explicitly because the loop adds nothing for an empty list: without this line it would
    // be written as null instead of [].
    docs = base::Json::array();
    for (const auto& e : *f.documents)
      docs.push_back(base::Json{{"path", e.path}, {"created_at", e.created_at}});
  }
  base::Json assets = nullptr;
  if (f.assets) {
    assets = base::Json::array();
    for (const auto& e : *f.assets)
      assets.push_back(
          base::Json{{"kind", e.kind}, {"path", e.path}, {"created_at", e.created_at}});
  }
  return base::Json{{"documents", std::move(docs)}, {"assets", std::move(assets)}};
}

vault::RelPath FileRel() {
  // Parsed once, on the first call, which the language makes safe between threads. The object is
  // never deleted, so it stays usable while other statics are being destroyed at exit.
  static const auto* rel = new vault::RelPath(*vault::RelPath::Parse(kFavoritesFile));
  return *rel;
}

// Reads and decodes the file through `root`; the callers hold g_favorites_mu. `local` selects the
// reader: MutateFavorites passes true, ReadFavoritesFile false.
Result<Favorites> ReadWith(const platform::ConfinedDir& root, bool local) {
  Favorites f;
  auto decode = [&](const base::Json& j) { return Decode(j, f); };
  Status st = local ? ReadJsonFileLocal(root, FileRel(), decode)
                    : ReadJsonFileContext(Context::Background(), root, FileRel(), decode);
  if (!st) {
    // A missing file means no favourites yet. Other errors, such as damaged JSON, are passed on:
    // treating them as empty would let the next add overwrite the user's list.
    if (Is(st.error(), base::kErrNotExist)) return Favorites{};
    return Fail(st.error());
  }
  return f;
}

// Reads the file (fetching a cloud-only copy) under the favourites lock.
Result<Favorites> ReadFavoritesFile() {
  auto root = TOLV_TRY(VaultScope::Current().OpenRoot());
  std::lock_guard l(g_favorites_mu);
  return ReadWith(root, false);
}

// One read-modify-write cycle: `edit` changes the lists in memory and returns whether it
// changed anything; only then is the file written. A failed read leaves the file untouched.
template <typename Edit>
Status MutateFavorites(Edit edit) {
  auto root = TOLV_TRY(VaultScope::Current().OpenRoot());
  std::lock_guard l(g_favorites_mu);
  // `release` is declared after the lock guard and so is destroyed before it: the bracket ends
  // while the mutex is still held. It must stay a named variable to last until the write is done.
  auto [release, st] =
      BeginCacheMutation(Context::Background(), base::JoinPath(root.path(), FileRel().Str()));
  if (!st) return st;  // released on every way out
  // Read after the locks are taken, so the edit works on the state it will replace. With the read
  // moved above them, two adds could start from the same list and the second write would drop the
  // first entry.
  Favorites f = TOLV_TRY(ReadWith(root, true));
  if (!edit(f)) return Ok();
  return WriteJsonFileAtomic(root, FileRel(), Encode(f));
}

bool IsRegularFile(const platform::ConfinedDir& root, std::string_view rel) {
  // Lstat describes a symbolic link itself, so a link to a file does not count as a regular file.
  // A failed lookup gives false as well.
  auto st = root.Lstat(rel);
  return st && S_ISREG(st->st_mode);
}

std::string NowText() { return models::Time::Now().Rfc3339(); }

std::optional<ItemKind> AssetKind(std::string_view kind) {
  // These three names are checked before the table is searched, so another name in ItemKinds() is
  // still refused. A listed name that the table lacks gives nullopt too.
  if (kind != "mindmap" && kind != "sheet" && kind != "whiteboard") return std::nullopt;
  for (const ItemKind& k : ItemKinds())
    if (k.name == kind) return k;
  return std::nullopt;
}

Error UnknownType() { return localize::NewError("service.error.unknown_type_e9649f"); }

// The new path of `p` after `old_path` moved to `new_path`, or nullopt when it is unaffected.
std::optional<std::string> Relocated(const std::string& p, std::string_view old_path,
                                     std::string_view new_path, bool is_folder) {
  if (p == old_path) return std::string(new_path);
  // The slash comes from the old path's remainder: for "a/c/y.md" with "a" moved to "b", substr(1)
  // is "/c/y.md" and the result "b/c/y.md".
  if (is_folder && HasDirPrefix(p, old_path))
    return std::string(new_path) + p.substr(old_path.size());
  return std::nullopt;
}

// Records sorted newest first; equal times keep their file order.
template <typename Entry>
std::vector<Entry> NewestFirst(std::vector<Entry> list) {
  std::stable_sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) {
    // Compares parsed times, as the text may carry different offsets: "2026-01-01T10:00:00+01:00"
    // is older than "2026-01-01T09:30:00Z" although it sorts after it as text. The comparison must
    // stay strict, or equal times would break the sort's rules.
    return models::Time::Parse(a.created_at) > models::Time::Parse(b.created_at);
  });
  return list;
}

}  // namespace

base::Json ToJson(const FavoriteDoc& d) {
  return base::Json{{"title", d.title}, {"rel_path", d.rel_path}, {"created_at", d.created_at}};
}

base::Json ToJson(const AssetFavoriteItem& a) {
  return base::Json{{"name", a.name}, {"path", a.path}, {"created_at", a.created_at}};
}

Status AddFavorite(std::string_view path) {
  // The parsed form is what gets stored and compared, so "personal/post/./a.md" and
  // "personal/post/a.md" are one entry.
  vault::RelPath rel = TOLV_TRY(vault::RelPath::Parse(path));
  auto root = TOLV_TRY(VaultScope::Current().OpenRoot());
  // Checked before the write cycle starts, so a refused path never creates the favourites file. A
  // folder is refused like a missing file.
  if (!IsRegularFile(root, rel.Str()))
    return Fail(localize::Errorf("service.error.document_does_not_exist_s_b8c9db", rel.Str()));
  return MutateFavorites([&](Favorites& f) {
    auto& docs = f.documents;
    // The duplicate check runs inside the edit, under the lock, so two threads adding the same
    // path leave one entry.
    if (docs && std::ranges::any_of(*docs, [&](const auto& e) { return e.path == rel.Str(); }))
      return false;
    // The first add turns the null list into a real one; the asset list is not touched and stays
    // null if it was.
    if (!docs) docs.emplace();
    docs->push_back({.path = rel.Str(), .created_at = NowText()});
    return true;
  });
}

// Does not look for the document itself, so the entry of a deleted file can still be removed. One
// call erases the first match; a duplicate further down stays.
Status RemoveFavorite(std::string_view path) {
  vault::RelPath rel = TOLV_TRY(vault::RelPath::Parse(path));
  return MutateFavorites([&](Favorites& f) {
    if (!f.documents) return false;
    auto it = std::ranges::find(*f.documents, rel.Str(), &FavoriteEntry::path);
    if (it == f.documents->end()) return false;
    f.documents->erase(it);
    return true;
  });
}

Result<bool> IsFavorite(std::string_view path) {
  vault::RelPath rel = TOLV_TRY(vault::RelPath::Parse(path));
  Favorites f = TOLV_TRY(ReadFavoritesFile());
  return f.documents &&
         std::ranges::find(*f.documents, rel.Str(), &FavoriteEntry::path) != f.documents->end();
}

Result<std::vector<FavoriteDoc>> ListFavorites(int limit) {
  Favorites f = TOLV_TRY(ReadFavoritesFile());
  VaultScope scope = VaultScope::Current();
  auto root = TOLV_TRY(scope.OpenRoot());
  std::vector<FavoriteDoc> out;
  for (const auto& e : NewestFirst(f.documents.value_or(std::vector<FavoriteEntry>{}))) {
    // Tested against the entries already listed, so skipped ones do not use up the limit. Zero or
    // a negative limit lists all that exist.
    if (limit > 0 && out.size() >= static_cast<size_t>(limit)) break;
    // An entry stored without a path decodes to an empty one and is passed over here.
    if (e.path.empty() || !IsRegularFile(root, e.path)) continue;
    std::string title;
    if (auto row = models::FindDocByPath(scope.db, e.path); row) title = row->title;
    // Covers both a document without an index row and a row whose title is empty.
    if (title.empty()) title = TrimMdSuffix(base::BaseName(e.path));
    out.push_back({.title = std::move(title), .rel_path = e.path, .created_at = e.created_at});
  }
  return out;
}

namespace internal {

// The stored name of an asset: "  work/Plan " becomes "work/Plan". Each path element is checked by
// itself, so a bad folder name is refused as well as a bad last name.
Result<std::string> AssetRel(std::string_view kind, std::string_view path) {
  if (!AssetKind(kind)) return Fail(UnknownType());
  vault::RelPath rel = TOLV_TRY(vault::RelPath::Parse(TrimSpace(path)));
  for (std::string_view segment : base::PathElements(rel.Str()))
    TOLV_CHECK(ValidateEntryName(segment));
  return rel.Str();
}

// Maps a name to its file through the kind's folder and suffix: sheet "work/Plan" is
// "personal/sheet/work/Plan.sheet.json". The file need not exist.
Result<std::string> AssetFileRel(std::string_view kind, std::string_view path) {
  auto k = AssetKind(kind);
  if (!k) return Fail(UnknownType());
  std::string name = TOLV_TRY(AssetRel(kind, path));
  return base::JoinPath(k->folder, name + std::string(k->suffix));
}

Result<std::string> AssetFileFullPath(std::string_view kind, std::string_view path) {
  std::string rel = TOLV_TRY(AssetFileRel(kind, path));
  std::string root = vault::VaultRoot();
  // Comes after the name check, so a wrong kind or name is reported even when no vault is open.
  if (root.empty()) return Fail(models::kErrVaultNotOpen);
  return base::JoinPath(root, rel);
}

void RelocateDocFavorites(std::string_view old_path, std::string_view new_path, bool is_folder) {
  // Stays true until the edit runs, which happens after a successful read. It tells a failure
  // before the edit from a failed write, and the two are logged differently below.
  bool read_failed = true;
  Status st = MutateFavorites([&](Favorites& f) {
    read_failed = false;
    bool changed = false;
    if (!f.documents) return false;
    // Goes through the whole list, because a folder move can touch many entries and a file may
    // hold the same path twice.
    for (auto& e : *f.documents) {
      if (auto moved = Relocated(e.path, old_path, new_path, is_folder)) {
        e.path = std::move(*moved);
        changed = true;
      }
    }
    return changed;
  });
  if (st) return;
  if (read_failed)
    LOG_WARN("favorite relocate failed (src={}): {}", base::PathKey(old_path),
             base::QuoteText(base::KeyPathIn(st.error().message(), old_path)));
  else
    LOG_WARN("favorite relocate failed (src={} -> {}, dir={}): {}", base::PathKey(old_path),
             base::PathKey(new_path), is_folder,
             base::QuoteText(base::KeyPathIn(st.error().message(), old_path)));
}

// Unlike RemoveFavorite, compares `rel` without parsing it, so the caller has to pass the path in
// its stored form.
void RemoveDocFavoriteByRelPath(std::string_view rel) {
  Status st = MutateFavorites([&](Favorites& f) {
    if (!f.documents) return false;
    auto it = std::ranges::find(*f.documents, rel, &FavoriteEntry::path);
    if (it == f.documents->end()) return false;
    f.documents->erase(it);
    return true;
  });
  if (!st)
    LOG_WARN("favorite drop failed (path={}): {}", base::PathKey(rel),
             base::QuoteText(base::KeyPathIn(st.error().message(), rel)));
}

void RelocateAssetFavorite(std::string_view kind, std::string_view old_path,
                           std::string_view new_path, bool is_folder) {
  // Trimmed once up front, so that the comparison in the edit and the log line use the same text.
  std::string from = TrimSpace(old_path), to = TrimSpace(new_path);
  Status st = MutateFavorites([&](Favorites& f) {
    bool changed = false;
    if (!f.assets) return false;
    for (auto& e : *f.assets) {
      if (e.kind != kind) continue;
      if (auto moved = Relocated(e.path, from, to, is_folder)) {
        e.path = std::move(*moved);
        changed = true;
      }
    }
    return changed;
  });
  if (!st)
    LOG_WARN("[{}] favorite relocate failed (src={} -> {}, dir={}): {}", kind, base::PathKey(from),
             base::PathKey(to), is_folder,
             base::QuoteText(base::KeyPathIn(st.error().message(), from)));
}

// Trims the path but does not check it or the kind: a pair that matches no entry changes nothing
// and is not reported.
void DropAssetFavorite(std::string_view kind, std::string_view path) {
  std::string p = TrimSpace(path);
  Status st = MutateFavorites([&](Favorites& f) {
    if (!f.assets) return false;
    auto it = std::ranges::find_if(
        *f.assets, [&](const AssetFavoriteEntry& e) { return e.kind == kind && e.path == p; });
    if (it == f.assets->end()) return false;
    f.assets->erase(it);
    return true;
  });
  if (!st)
    LOG_WARN("[{}] favorite drop failed (path={}): {}", kind, base::PathKey(p),
             base::QuoteText(base::KeyPathIn(st.error().message(), p)));
}

// Does not use MutateFavorites, since an existing file has to win as a whole rather than be
// extended. The locks are taken in the same order as there, and the presence check runs under them
// so that no add in this process can slip in before the write.
Status WriteCarriedFavorites(const std::vector<CarriedFavorite>& docs,
                             const std::vector<CarriedFavorite>& assets) {
  auto root = TOLV_TRY(VaultScope::Current().OpenRoot());
  std::lock_guard l(g_favorites_mu);
  auto [release, st] =
      BeginCacheMutation(Context::Background(), base::JoinPath(root.path(), FileRel().Str()));
  if (!st) return st;  // released on every way out
  // A file written meanwhile is newer than the tables: it wins.
  if (auto present = root.Lstat(FileRel().Str()); present)
    return Ok();
  else if (present.error() != ENOENT)
    return Fail(SysError("lstat", root.path() + "/" + FileRel().Str(), present.error()));
  Favorites f;
  // Engages both lists even when nothing is carried over, so Encode writes [] and not null.
  f.documents.emplace();
  f.assets.emplace();
  // Filled by position: all the fields are strings, so reordering those of FavoriteEntry or
  // AssetFavoriteEntry would swap values here without a compile error.
  for (const auto& d : docs) f.documents->push_back({d.path, d.created_at});
  for (const auto& a : assets) f.assets->push_back({a.kind, a.path, a.created_at});
  return WriteJsonFileAtomic(root, FileRel(), Encode(f));
}

}  // namespace internal

Status AddAssetFavorite(std::string_view kind, std::string_view path) {
  if (!AssetKind(kind)) return Fail(UnknownType());
  std::string name = TOLV_TRY(internal::AssetRel(kind, path));
  // The file path serves the existence check alone; the entry stores `name`, without folder and
  // suffix.
  std::string file = TOLV_TRY(internal::AssetFileRel(kind, name));
  auto root = TOLV_TRY(VaultScope::Current().OpenRoot());
  if (!IsRegularFile(root, file))
    return Fail(localize::NewError("service.error.file_does_not_exist_ffcf0a"));
  return MutateFavorites([&](Favorites& f) {
    auto& assets = f.assets;
    if (assets && std::ranges::any_of(*assets, [&](const AssetFavoriteEntry& e) {
          return e.kind == kind && e.path == name;
        }))
      return false;
    if (!assets) assets.emplace();
    assets->push_back({.kind = std::string(kind), .path = name, .created_at = NowText()});
    return true;
  });
}

// The name is still validated, but the item's file is not looked up, so favourites of deleted
// items can be removed.
Status RemoveAssetFavorite(std::string_view kind, std::string_view path) {
  if (!AssetKind(kind)) return Fail(UnknownType());
  std::string name = TOLV_TRY(internal::AssetRel(kind, path));
  return MutateFavorites([&](Favorites& f) {
    if (!f.assets) return false;
    auto it = std::ranges::find_if(
        *f.assets, [&](const AssetFavoriteEntry& e) { return e.kind == kind && e.path == name; });
    if (it == f.assets->end()) return false;
    f.assets->erase(it);
    return true;
  });
}

Result<bool> IsAssetFavorite(std::string_view kind, std::string_view path) {
  if (!AssetKind(kind)) return Fail(UnknownType());
  std::string name = TOLV_TRY(internal::AssetRel(kind, path));
  Favorites f = TOLV_TRY(ReadFavoritesFile());
  return f.assets && std::ranges::any_of(*f.assets, [&](const AssetFavoriteEntry& e) {
           return e.kind == kind && e.path == name;
         });
}

Result<std::vector<AssetFavoriteItem>> ListAssetFavorites(std::string_view kind, int limit) {
  if (!AssetKind(kind)) return Fail(UnknownType());
  Favorites f = TOLV_TRY(ReadFavoritesFile());
  auto root = TOLV_TRY(VaultScope::Current().OpenRoot());
  std::vector<AssetFavoriteItem> out;
  for (const auto& e : NewestFirst(f.assets.value_or(std::vector<AssetFavoriteEntry>{}))) {
    if (limit > 0 && out.size() >= static_cast<size_t>(limit)) break;
    // Skipped before anything is listed, so the limit counts items of this kind and not entries of
    // the others.
    if (e.kind != kind) continue;
    // The stored path goes through the name checks again; an entry that fails them is left out
    // instead of failing the whole list.
    auto file = internal::AssetFileRel(kind, e.path);
    if (!file || !IsRegularFile(root, *file)) continue;
    out.push_back(
        {.name = std::string(base::BaseName(e.path)), .path = e.path, .created_at = e.created_at});
  }
  return out;
}

}  // namespace tolv::service
