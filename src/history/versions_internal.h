// What the version history and the bundle restore share inside the history module.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "history/version_index.h"
#include "platform/confined_dir.h"

namespace tolv::history::internal {

// An item named by kind and path, as the public operations address it.
// The outcome of `r` without its value.
template <typename T>
Status AsStatus(const Result<T>& r) {
  if (!r) return Fail(r.error());
  return Ok();
}

struct Versioned {
  std::string kind;
  std::string full;          // file-system path in the current vault
  std::string rel;           // vault-relative path
  std::string library_path;  // the path inside its library, for sheets, mind maps, whiteboards
};
// Checks the kind ("doc", "sheet", "mindmap", "whiteboard"; any other is "Unknown type") and
// the path, and places the item in the current vault.
Result<Versioned> ResolveVersioned(std::string_view kind, std::string_view path);

// The lock of one item's history, created on first use. Taken after the item's sync path lock
// and before the local-history store lock.
std::shared_ptr<std::mutex> VersionItemMu(const std::string& rel);

// Takes a version of `content` regardless of its age and hash. The caller holds the item's
// lock.
Status ForceAutoSnapshot(const std::string& rel, std::string_view kind, std::string_view content);

// The content of the local-history entry `id` of the current vault with its attachment links
// rewritten: to the history asset route for a preview, else to copies of the attachments
// written under personal/attachments/restored/.
Result<std::string> HistoryBundleContent(const std::string& id, bool preview);

// Writes `content` through the ordinary save of the item's kind.
Status SaveItem(const Versioned& item, std::string_view content);

// The item's file in the current vault; the not-exist error when it is missing.
Result<std::string> ReadItemFile(const Versioned& item);

}  // namespace tolv::history::internal
