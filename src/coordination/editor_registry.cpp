/*
 * Tracks which editor views have which files open and runs the exchange that freezes a file,
 * collects the views' buffers and waits for them to reload. Registrations, reports and polls
 * update the same Registry under its mutex, and the set of viewed paths is changed alongside it. A
 * poll first replaces the view's list of open files, then takes in its checkpoints, and last
 * replies with the freezes that still concern it. A freeze ends when its views have reloaded or
 * closed after it was applied, or, if automatic, when an editor's text has changed.
 */
#include "coordination/editor_registry.h"

#include <charconv>

#include "base/hash.h"
#include "base/json_util.h"
#include "base/path_containment.h"
#include "base/path_util.h"
#include "base/text_format.h"
#include "coordination/editor_checkpoint.h"
#include "coordination/editor_registry_state.h"
#include "logging/log.h"

namespace tolv::coordination {

namespace internal {

// Process-lifetime state; never destroyed, so threads still running at exit stay safe.
Registry& Reg() {
  static Registry* r = new Registry;
  return *r;
}
ConcurrentPathSet& ViewPaths() {
  static ConcurrentPathSet* s = new ConcurrentPathSet;
  return *s;
}
ConcurrentPathSet& CacheMarks() {
  static ConcurrentPathSet* s = new ConcurrentPathSet;
  return *s;
}
std::atomic<uint64_t>& ImageCleanupGen() {
  static std::atomic<uint64_t> gen{0};
  return gen;
}

// The pointer leads into the registry, so it may be used only while the mutex is held and the
// entry exists.
const std::set<std::string>* ViewsOf(const Registry& r, const std::string& path) {
  auto it = r.views.find(path);
  return it == r.views.end() ? nullptr : &it->second;
}

bool ViewOpen(const Registry& r, const std::string& path, const std::string& view) {
  const auto* set = ViewsOf(r, path);
  return set != nullptr && set->contains(view);
}

// A missing entry reads as "", the same as an empty text, so both match an empty baseline.
std::string ReadyText(const Registry& r, const std::string& path, const std::string& view) {
  auto it = r.ready.find(path);
  if (it == r.ready.end()) return "";
  auto jt = it->second.find(view);
  return jt == it->second.end() ? "" : jt->second;
}

// Only views that gave a buffer and are still open are waited for. With buffers from A and B, and
// A acknowledged, the result is false while B is open and true once B closes.
bool AllViewsReloaded(const Registry& r, const std::string& path, const EditorFreeze& f) {
  const auto* set = ViewsOf(r, path);
  if (set == nullptr) return true;
  for (const auto& [view, buffer] : f.buffers) {
    auto it = f.reloaded.find(view);
    bool acked = it != f.reloaded.end() && it->second;
    if (set->contains(view) && !acked) return false;
  }
  return true;
}

// Both letter cases pass and the token is not normalised, so two spellings count as two views.
bool ValidViewToken(const std::string& view) {
  if (view.size() != 64) return false;
  for (char c : view) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace internal

namespace {

using internal::EditorFreeze;
using internal::Registry;

// An exclusive limit: the largest accepted sequence is 9007199254740991.
constexpr uint64_t kMaxSequence = uint64_t{1} << 53;

// Accepts or refuses the sequence of a report or poll; stores nothing.
Status CheckEditorReportSequence(const Registry& r, const std::string& view, uint64_t seq) {
  if (seq >= kMaxSequence) return Fail(kErrSyncEditorCheckpointRequired);
  auto it = r.sequences.find(view);
  // A stored 0 means that no ordered sequence has been seen, so 0 may be repeated. After 7 is
  // stored, 0 and 7 are stale and 8 is accepted.
  if (it != r.sequences.end() && it->second > 0 && seq <= it->second) {
    return Fail(kErrSyncEditorReportStale);
  }
  return Ok();
}

Status EditorPresenceAllowed(const Registry& r, const std::vector<std::string>& paths) {
  // One path under a cleanup hold refuses the whole list. This runs before anything is stored, so
  // no part of the list is taken over.
  for (const auto& p : paths) {
    if (internal::CleanupContains(r, base::CleanPath(p))) {
      return Fail(kErrSyncEditorCheckpointRequired);
    }
  }
  return Ok();
}

void AddView(Registry& r, const std::string& path, const std::string& view) {
  // The generation moves only when the view is new for this path, so repeated polls leave it
  // alone.
  if (r.views[path].insert(view).second) internal::ImageCleanupGen().fetch_add(1);
  internal::ViewPaths().Insert(path);
}

// The list is the view's complete set of open files, not a change to it: the view is removed from
// any path that is not listed.
void UpdateEditorViews(Registry& r, const std::string& view, const std::vector<std::string>& paths,
                       const std::map<std::string, std::string>* ready) {
  std::map<std::string, std::string> clean_ready;
  if (ready != nullptr) {
    for (const auto& [k, v] : *ready) clean_ready[base::CleanPath(k)] = v;
  }
  std::set<std::string> listed;
  for (const auto& raw : paths) {
    std::string p = base::CleanPath(raw);
    listed.insert(p);
    AddView(r, p, view);
    auto it = clean_ready.find(p);
    // Overwritten on each call, so a path without a text in this call falls back to "" and loses
    // the earlier one.
    r.ready[p][view] = it == clean_ready.end() ? "" : it->second;
  }
  // Walks all paths, not just this view's, which also clears out applied freezes that have nothing
  // left to wait for.
  for (auto it = r.views.begin(); it != r.views.end();) {
    const std::string& p = it->first;
    if (!listed.contains(p)) {
      it->second.erase(view);
      auto rt = r.ready.find(p);
      if (rt != r.ready.end()) {
        rt->second.erase(view);
        if (rt->second.empty()) r.ready.erase(rt);
      }
    }
    // If the view that just left was the last one still to reload, the freeze is complete and
    // would otherwise stay.
    auto ft = r.freezes.find(p);
    if (ft != r.freezes.end() && ft->second.applied &&
        internal::AllViewsReloaded(r, p, ft->second)) {
      r.freezes.erase(ft);
    }
    // p refers to the key inside the map node, so the other containers are cleaned before the node
    // is erased.
    if (it->second.empty()) {
      r.ready.erase(p);
      internal::ViewPaths().Erase(p);
      it = r.views.erase(it);
    } else {
      ++it;
    }
  }
}

// Runs the sequence and hold checks, then stores the sequence and the view's paths.
Status AcceptPresence(Registry& r, const std::string& view, const std::vector<std::string>& paths,
                      uint64_t seq, const std::map<std::string, std::string>* ready) {
  // Both checks come before the first change, so a refused call leaves the sequence as it was and
  // may be repeated with the same number.
  TOLV_CHECK(CheckEditorReportSequence(r, view, seq));
  TOLV_CHECK(EditorPresenceAllowed(r, paths));
  r.sequences[view] = seq;
  UpdateEditorViews(r, view, paths, ready);
  return Ok();
}

void LogReloadAcknowledged(const std::string& root, const std::string& path,
                           const EditorFreeze& f) {
  std::optional<std::string> rel = base::LexicalRelPath(root, path);
  if (!rel) return;
  LOG_INFO("[sync-editor] reload acknowledged (path_key={}, conflict_copy={})", base::PathKey(*rel),
           !f.conflict_copy_id.empty());
}

}  // namespace

void RegisterSyncEditor(const std::string& raw, const std::vector<std::string>& identity) {
  std::string path = base::CleanPath(raw);
  auto& r = internal::Reg();
  std::unique_lock lk(r.mu);
  // Waits for the hold to end where reports and polls are refused. The mutex is free during the
  // wait and held again from here on.
  r.cond.wait(lk, [&] { return !internal::CleanupContains(r, path); });
  // Pages without a valid token share this one entry, so a path counts them as a single view.
  std::string view = internal::kUnknownView;
  if (!identity.empty() && internal::ValidViewToken(identity[0])) {
    view = identity[0];
    if (identity.size() > 1) {
      const std::string& s = identity[1];
      uint64_t seq = 0;
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), seq);
      // The whole string must be a number: "12x" parses as 12 but stops early and is ignored. A
      // bad or old sequence does not stop the registration.
      if (ec == std::errc() && end == s.data() + s.size() && !s.empty() && seq < kMaxSequence &&
          seq > r.sequences[view]) {
        r.sequences[view] = seq;
      }
    }
  }
  // Moves on each registration, even when the view is already listed, unlike AddView.
  internal::ImageCleanupGen().fetch_add(1);
  r.views[path].insert(view);
  internal::ViewPaths().Insert(path);
  auto rt = r.ready.find(path);
  if (rt != r.ready.end()) {
    rt->second.erase(view);
    if (rt->second.empty()) r.ready.erase(rt);
  }
  auto ft = r.freezes.find(path);
  // A buffer taken before this registration no longer counts, so the view must send it again. Once
  // the freeze is applied the entry stays, because AllViewsReloaded uses it to know whom to wait
  // for.
  if (ft != r.freezes.end() && !ft->second.applied) ft->second.buffers.erase(view);
}

Status ReportEditorPresence(const std::string& view, const std::vector<std::string>& paths,
                            uint64_t sequence) {
  if (!internal::ValidViewToken(view)) return Fail(kErrSyncEditorCheckpointRequired);
  auto& r = internal::Reg();
  std::lock_guard lk(r.mu);
  // A report brings no ready texts, so those of the listed paths are reset to "".
  return AcceptPresence(r, view, paths, sequence, nullptr);
}

Result<std::vector<SyncEditorSnapshot>> PollSyncEditors(
    const std::string& root, const std::string& view, const std::vector<std::string>& paths,
    const std::vector<SyncEditorSnapshot>& checkpoints,
    const std::optional<EditorPollPresence>& presence) {
  if (!internal::ValidViewToken(view)) return Fail(kErrSyncEditorCheckpointRequired);
  auto& r = internal::Reg();
  std::lock_guard lk(r.mu);
  const std::map<std::string, std::string> no_ready;
  // A poll without presence data counts as sequence 0, which is accepted only while no positive
  // one is stored for the view.
  TOLV_CHECK(AcceptPresence(r, view, paths, presence ? presence->sequence : 0,
                            presence ? &presence->ready : &no_ready));

  for (const SyncEditorSnapshot& cp : checkpoints) {
    std::string path = base::CleanPath(cp.path);
    // The view's paths were updated above, so a checkpoint for a file missing from this poll's
    // list is skipped. A different token means that the answer belongs to another freeze of the
    // path.
    auto ft = r.freezes.find(path);
    if (ft == r.freezes.end() || ft->second.token != cp.token ||
        !internal::ViewOpen(r, path, view)) {
      continue;
    }
    EditorFreeze& f = ft->second;
    // After the freeze is applied a checkpoint serves only as an acknowledgement: its content is
    // ignored, and a repeated one is not logged again.
    if (f.applied) {
      if (!cp.applied) continue;
      bool& acked = f.reloaded[view];
      if (acked) continue;
      acked = true;
      LogReloadAcknowledged(root, path, f);
      continue;
    }
    // An automatic refresh gives way to the user: with baseline "a" and a ready text of "b", the
    // freeze is dropped and no buffer is stored.
    if (f.automatic && f.baseline != internal::ReadyText(r, path, view)) {
      r.freezes.erase(ft);
      LOG_INFO("[sync-editor] automatic refresh cancelled (reason=editor_changed)");
      continue;
    }
    SyncEditorSnapshot stored = cp;
    stored.path = path;
    // Persisted before it is recorded, so on failure the buffer does not count as delivered. The
    // sequence stored above stays, so the next numbered poll needs a higher one.
    TOLV_CHECK(PersistEditorCheckpoint(root, view, stored));
    f.buffers[view] = cp.content;
    f.extras[view] = cp.extra;
    if (!f.dirty) f.dirty.emplace();
    (*f.dirty)[view] = cp.dirty;
  }

  std::vector<SyncEditorSnapshot> reply;
  // Covers all freezes, so a poll from one view also drops automatic ones whose files are no
  // longer open anywhere.
  for (auto ft = r.freezes.begin(); ft != r.freezes.end();) {
    const std::string& path = ft->first;
    EditorFreeze& f = ft->second;
    bool open = internal::ViewOpen(r, path, view);
    if (f.automatic && !f.applied &&
        (internal::ViewsOf(r, path) == nullptr ||
         (open && internal::ReadyText(r, path, view) != f.baseline))) {
      LOG_INFO("[sync-editor] automatic refresh cancelled (reason=editor_changed_or_closed)");
      ft = r.freezes.erase(ft);
      continue;
    }
    if (f.applied && internal::AllViewsReloaded(r, path, f)) {
      ft = r.freezes.erase(ft);
      continue;
    }
    // Before the freeze is applied each open view is told of it, even after sending its buffer.
    // Afterwards only views whose buffer was taken are told, since they are the ones that must
    // acknowledge.
    if (open && (!f.applied || f.buffers.contains(view))) {
      SyncEditorSnapshot s;
      s.path = path;
      s.token = f.token;
      s.applied = f.applied;
      s.conflict_copy_id = f.conflict_copy_id;
      reply.push_back(std::move(s));
    }
    ++ft;
  }
  return reply;
}

SyncEditorInspection InspectSyncEditor(const std::string& raw) {
  std::string path = base::CleanPath(raw);
  auto& r = internal::Reg();
  std::lock_guard lk(r.mu);
  SyncEditorInspection out;
  nlohmann::json views = nullptr;
  // A path without an entry stays null and so hashes differently from an empty object. Views come
  // out of a sorted set, so equal state gives the same digest.
  if (const auto* set = internal::ViewsOf(r, path)) {
    out.views = static_cast<int>(set->size());
    out.unknown = set->contains(internal::kUnknownView);
    views = nlohmann::json::object();
    for (const auto& v : *set) views[v] = true;
  }
  nlohmann::json ready = nullptr;
  if (auto it = r.ready.find(path); it != r.ready.end()) ready = it->second;
  out.active = internal::WriteActivity(r, path);
  base::Json doc = base::Json::object();
  doc["Views"] = views;
  doc["Ready"] = ready;
  doc["Active"] = out.active;
  out.digest = base::Sha256Hex(base::DumpJsonCompact(doc));
  return out;
}

SyncCoordinationSizes SyncCoordinationSizesBelow(const std::string& raw) {
  std::string folder = base::CleanPath(raw);
  auto below = [&](const std::string& p) { return base::PathInOrBelowFolder(p, folder); };
  SyncCoordinationSizes s;
  {
    auto& r = internal::Reg();
    std::lock_guard lk(r.mu);
    for (const auto& [p, v] : r.views) s.views += below(p);
    for (const auto& [p, v] : r.ready) s.ready += below(p);
    for (const auto& [p, v] : r.freezes) s.freezes += below(p);
    // Counts entries whatever their value, so a leftover entry with count 0 shows up here.
    for (const auto& [p, v] : r.write_activity) s.write_activity += below(p);
    for (const auto& p : r.cleanup_holds) s.cleanup_holds += below(p);
  }
  s.view_paths = internal::ViewPaths().CountIf(below);
  s.cache_marks = internal::CacheMarks().CountIf(below);
  s.path_holders = internal::PathHoldersBelow(folder);
  s.subtree_locks = internal::SubtreeLocksBelow(folder);
  return s;
}

}  // namespace tolv::coordination
