/*
 * Converts editor snapshots to and from JSON. Reading is lenient about absence but strict about
 * type: a missing or null field keeps its default, while a wrong type fails the whole conversion.
 */
#include "coordination/sync_editor_snapshot.h"

#include "base/json_util.h"
namespace tolv::coordination {
namespace {

// Leaves `out` untouched unless the field has the right type. Any `T` other than bool is read as a
// string.
template <typename T>
Status Take(const base::Json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return Ok();
  if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return Failf("snapshot field {}: want a boolean", key);
    out = it->template get<bool>();
  } else {
    if (!it->is_string()) return Failf("snapshot field {}: want a string", key);
    out = it->template get<std::string>();
  }
  return Ok();
}

}  // namespace

base::Json SyncEditorSnapshotToJson(const SyncEditorSnapshot& s) {
  base::Json j = base::Json::object();
  j["dirty"] = s.dirty;
  // Optional texts are written only when set; reading turns their absence back into the default.
  if (!s.conflict_copy_id.empty()) j["conflict_copy_id"] = s.conflict_copy_id;
  j["path"] = s.path;
  j["token"] = s.token;
  j["content"] = s.content;
  if (!s.format.empty()) j["format"] = s.format;
  if (!s.extra.empty()) j["extra"] = s.extra;
  j["applied"] = s.applied;
  return j;
}

Result<SyncEditorSnapshot> SyncEditorSnapshotFromJson(const base::Json& j) {
  // Keys that are not asked for below are ignored.
  if (!j.is_object()) return Failf("snapshot: want a JSON object");
  SyncEditorSnapshot s;
  TOLV_CHECK(Take(j, "dirty", s.dirty));
  TOLV_CHECK(Take(j, "conflict_copy_id", s.conflict_copy_id));
  TOLV_CHECK(Take(j, "path", s.path));
  TOLV_CHECK(Take(j, "token", s.token));
  TOLV_CHECK(Take(j, "content", s.content));
  TOLV_CHECK(Take(j, "format", s.format));
  TOLV_CHECK(Take(j, "extra", s.extra));
  TOLV_CHECK(Take(j, "applied", s.applied));
  return s;
}

}  // namespace tolv::coordination
