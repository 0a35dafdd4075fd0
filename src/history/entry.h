// The records of the local-history store: an entry's manifest, its asset copies, the policy.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tolv::history {

// Reasons for a capture in use.
inline constexpr std::string_view kReasonEdit = "edit";
inline constexpr std::string_view kReasonConflictCopy = "sync-conflict-copy";
inline constexpr std::string_view kReasonCloudInstall = "cloud-install";

// One attachment copied into an entry. Fields mirror the manifest's keys.
struct Asset {
  std::string path;  // vault-relative path of the attachment when it was captured
  std::string hash;  // SHA-256 of the copy, lower-case hex
  int64_t size = 0;  // bytes of the copy

  friend bool operator==(const Asset&, const Asset&) = default;
};

// The manifest `entry.json` of one entry. Fields mirror its keys, in its order.
struct Entry {
  std::string id;           // equals the entry's folder name
  std::string name;         // the item's vault-relative path now (follows moves)
  std::string source_name;  // the item's path at capture time, set by its first move
  std::string reason;
  int64_t created = 0;  // Unix milliseconds
  int64_t order = 0;    // Unix nanoseconds, read right after `created`
  int64_t bytes = 0;    // body + asset copies + the manifest text itself
  std::string hash;     // SHA-256 of the body, lower-case hex
  bool named = false;   // a version saved with a label
  bool pinned = false;  // never trimmed, never removed
  std::vector<Asset> assets;

  friend bool operator==(const Entry&, const Entry&) = default;
};

// The retention policy `policy.json`.
struct Policy {
  int64_t max_bytes = 1073741824;  // entries and legacy bytes together
  int64_t days = 30;               // age limit of unprotected entries
  int64_t per_file = 30;           // unprotected entries kept per item

  friend bool operator==(const Policy&, const Policy&) = default;
};

// The manifest as compact JSON in field order, without a final newline; `assets` is always a
// list and `source_name` is left out when empty.
std::string EncodeEntry(const Entry& entry);
// Decodes a manifest. Unknown keys are ignored and missing ones keep their zero value; text
// that is not a JSON object or a value of the wrong type fails. No checks of content here.
Result<Entry> DecodeEntry(std::string_view text);

// The policy as compact JSON.
std::string EncodePolicy(const Policy& policy);
// Decodes `text` over `base`: keys the text lacks keep the base's values. Fails on text that
// is not a JSON object or a value of the wrong type; the range is not checked here.
Result<Policy> DecodePolicy(std::string_view text, Policy base = {});

}  // namespace tolv::history
