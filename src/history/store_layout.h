// Where the local-history store keeps its entries inside a vault, and the names it accepts.
#pragma once

#include <string>
#include <string_view>

namespace tolv::history {

// The store, relative to the vault root.
inline constexpr std::string_view kStoreDir = ".tolv/local-history";
// The retention policy file, relative to the store.
inline constexpr std::string_view kPolicyFile = "policy.json";
// The manifest and body of an entry, relative to its folder.
inline constexpr std::string_view kManifestFile = "entry.json";
inline constexpr std::string_view kBodyFile = "body";
inline constexpr std::string_view kAssetsDir = "assets";
// Staging folders of captures in progress are named this prefix and the entry id.
inline constexpr std::string_view kPendingPrefix = ".pending-";

// True for an entry identifier: exactly 32 hex digits, either letter case.
bool IsValidId(std::string_view id);

// True for a name the store accepts for an item, an asset or a move target: a non-empty,
// lexically clean, relative "/"-separated path without backslashes that stays inside the vault.
bool IsValidHistoryName(std::string_view name);

// Vault-relative paths of an entry's parts, for the folder `dir` (an id or a staging name).
std::string StorePath(std::string_view rel);  // kStoreDir/rel
std::string EntryDirPath(std::string_view id);
std::string PendingDirPath(std::string_view id);
std::string BodyPath(std::string_view dir_path);
std::string ManifestPath(std::string_view dir_path);
std::string AssetPath(std::string_view dir_path, size_t index);

}  // namespace tolv::history
