#include "service/dir_order.h"

#include <mutex>

#include "base/json_util.h"
#include "base/path_util.h"
#include "service/safe_path.h"
#include "service/sync_side.h"

namespace tolv::service {
namespace {

// Serialises read-modify-write cycles of order files in this process, so that two edits of
// one folder's order never overwrite each other.
std::mutex g_order_edit_mu;

Status DecodeNames(const Json& j, std::vector<std::string>& out) {
  out.clear();
  if (j.is_null()) return Ok();
  if (!j.is_array()) return Fail(Error("order file is not a list of names"));
  for (const auto& v : j) {
    if (!v.is_string()) return Fail(Error("order file is not a list of names"));
    out.push_back(v.get<std::string>());
  }
  return Ok();
}

template <typename Edit>
Status EditOrder(const std::string& rel_dir, Edit edit) {
  std::lock_guard l(g_order_edit_mu);
  std::string path = dirOrderFilePath(rel_dir);
  auto [release, st] = beginCacheMutation(path);  // released on every way out
  if (!st) return st;
  auto names = readDirOrderWith(path, readJSONFileLocal);
  if (!names) {
    release();
    return Fail(names.error());
  }
  std::vector<std::string> next;
  bool changed = edit(*names, next);
  Status out = changed ? writeDirOrderFile(rel_dir, next) : Ok();
  release();
  return out;
}

}  // namespace

std::string dirOrderFilePath(const std::string& rel_dir) {
  return JoinPath(GetDocFullPath(rel_dir), kDirOrderFileName);
}

Result<std::vector<std::string>> readDirOrderWith(const std::string& path,
                                                  const JsonReader& reader) {
  std::vector<std::string> names;
  Status st = reader(path, [&](const Json& j) { return DecodeNames(j, names); });
  if (!st) {
    if (Is(st.error(), kErrNotExist)) return std::vector<std::string>{};
    return Fail(st.error());
  }
  return names;
}

Status writeDirOrderFile(const std::string& rel_dir, const std::vector<std::string>& names) {
  std::string path = dirOrderFilePath(rel_dir);
  if (names.empty()) {
    Status st = removeSyncSidecar(path);
    if (!st && Is(st.error(), kErrNotExist)) return Ok();
    return st;
  }
  Json j = Json::array();
  for (const auto& n : names) j.push_back(n);
  return writeJSONFileAtomic(path, j);
}

Status removeFromDirOrder(const std::string& rel_dir, const std::string& name) {
  return EditOrder(rel_dir, [&](const std::vector<std::string>& in, std::vector<std::string>& out) {
    for (const auto& n : in)
      if (n != name) out.push_back(n);
    return out.size() != in.size();
  });
}

Status renameInDirOrder(const std::string& rel_dir, const std::string& old_name,
                        const std::string& new_name) {
  return EditOrder(rel_dir, [&](const std::vector<std::string>& in, std::vector<std::string>& out) {
    bool hit = false;
    for (const auto& n : in) {
      hit |= n == old_name;
      out.push_back(n == old_name ? new_name : n);
    }
    return hit;
  });
}

}  // namespace tolv::service
