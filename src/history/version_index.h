// The index of one item's versions: its folder and file under `.versions/`, its text, and
// the gzip files of versions kept by older releases.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/confined_dir.h"

namespace tolv::history {

// One version of an item as its index records it (keys as stored).
struct VersionMeta {
  int64_t id = 0;  // the time it was taken, Unix nanoseconds
  std::string hash;
  int64_t size = 0;
  std::string label;
  bool named = false;
  std::string file;    // the gzip file of an older release, "" for newer versions
  std::string bundle;  // the local-history entry holding the content
  bool operator==(const VersionMeta&) const = default;
};

// An item's history, oldest version first.
struct VersionIndex {
  std::string kind;
  std::vector<VersionMeta> versions;
  bool operator==(const VersionIndex&) const = default;
};

namespace internal {

// The current vault's folder as a confined root; an error when no vault is open.
Result<platform::ConfinedDir> OpenVaultRoot();
// The item's version folder relative to the vault root (".versions/<rel>").
std::string ItemDir(const std::string& rel);

// The index file's text: two-space indentation, no final newline.
std::string EncodeIndex(const VersionIndex& index);
// A missing list or null reads as no versions; a value of the wrong type is an error.
Result<VersionIndex> DecodeIndex(std::string_view text);
// The item's index in the current vault; an empty history when the file is missing.
Result<VersionIndex> ReadIndex(const std::string& rel);
// Replaces the item's index atomically (mode 0644, folders 0755): a crash mid-write leaves
// the old index, never a torn one that would stop the item's snapshots for good.
Status WriteIndex(const std::string& rel, const VersionIndex& index);

// The whole content of the gzip file `rel` beneath `root` (concatenated members read as one).
// At most `max_bytes` unpacked; more is an error (a damaged or hostile file must not take all
// memory).
inline constexpr size_t kMaxGunzippedBytes = size_t{256} << 20;
Result<std::string> GunzipFile(const platform::ConfinedDir& root, std::string_view rel,
                               size_t max_bytes = kMaxGunzippedBytes);

}  // namespace internal
}  // namespace tolv::history
