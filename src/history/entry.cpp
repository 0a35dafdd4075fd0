/*
 * Converts entry manifests and the retention policy to and from compact JSON. Decoding parses the
 * text, requires an object, then reads it field by field and stops at the first failure, so a
 * caller gets either a filled record or an error. Encoders and decoders spell out the keys
 * separately, so a new field has to be added on both sides.
 */
#include "history/entry.h"

#include "base/json_util.h"
#include "history/json_fields.h"

namespace tolv::history {

namespace {

using base::Json;
using internal::ReadJsonField;

constexpr std::string_view kManifest = "history manifest";

}  // namespace

// Writes `bytes` as given. Since that number counts the manifest text too, the caller must settle
// it first: going from 999 to 1000 makes the text itself one byte longer.
std::string EncodeEntry(const Entry& entry) {
  Json j = Json::object();
  j["id"] = entry.id;
  j["name"] = entry.name;
  // An absent key decodes to an empty string, so leaving it out loses nothing.
  if (!entry.source_name.empty()) j["source_name"] = entry.source_name;
  j["reason"] = entry.reason;
  j["created"] = entry.created;
  j["order"] = entry.order;
  j["bytes"] = entry.bytes;
  j["hash"] = entry.hash;
  j["named"] = entry.named;
  j["pinned"] = entry.pinned;
  Json assets = Json::array();
  for (const Asset& a : entry.assets) {
    Json item = Json::object();
    item["path"] = a.path;
    item["hash"] = a.hash;
    item["size"] = a.size;
    assets.push_back(std::move(item));
  }
  j["assets"] = std::move(assets);
  return base::DumpJsonCompact(j);
}

Result<Entry> DecodeEntry(std::string_view text) {
  Json j = TOLV_TRY(base::ParseJson(text));
  if (!j.is_object()) return Failf("history manifest is not a JSON object");
  Entry e;
  TOLV_CHECK(ReadJsonField(j, kManifest, "id", &e.id));
  TOLV_CHECK(ReadJsonField(j, kManifest, "name", &e.name));
  TOLV_CHECK(ReadJsonField(j, kManifest, "source_name", &e.source_name));
  TOLV_CHECK(ReadJsonField(j, kManifest, "reason", &e.reason));
  TOLV_CHECK(ReadJsonField(j, kManifest, "created", &e.created));
  TOLV_CHECK(ReadJsonField(j, kManifest, "order", &e.order));
  TOLV_CHECK(ReadJsonField(j, kManifest, "bytes", &e.bytes));
  TOLV_CHECK(ReadJsonField(j, kManifest, "hash", &e.hash));
  TOLV_CHECK(ReadJsonField(j, kManifest, "named", &e.named));
  TOLV_CHECK(ReadJsonField(j, kManifest, "pinned", &e.pinned));
  // A missing or null list means no assets; any other value that is not an array is an error.
  if (auto it = j.find("assets"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return Failf("history manifest: assets is not a list");
    for (const Json& item : *it) {
      if (!item.is_object()) return Failf("history manifest: an asset is not an object");
      Asset a;
      TOLV_CHECK(ReadJsonField(item, kManifest, "path", &a.path));
      TOLV_CHECK(ReadJsonField(item, kManifest, "hash", &a.hash));
      TOLV_CHECK(ReadJsonField(item, kManifest, "size", &a.size));
      e.assets.push_back(std::move(a));
    }
  }
  return e;
}

std::string EncodePolicy(const Policy& policy) {
  Json j = Json::object();
  j["max_bytes"] = policy.max_bytes;
  j["days"] = policy.days;
  j["per_file"] = policy.per_file;
  return base::DumpJsonCompact(j);
}

// `base` is a copy, so a failure halfway leaves the caller's policy unchanged. For example,
// {"days":7} over the defaults gives 7 days and keeps 1073741824 bytes and 30 per file.
Result<Policy> DecodePolicy(std::string_view text, Policy base) {
  Json j = TOLV_TRY(base::ParseJson(text));
  if (!j.is_object()) return Failf("history policy is not a JSON object");
  TOLV_CHECK(ReadJsonField(j, "history policy", "max_bytes", &base.max_bytes));
  TOLV_CHECK(ReadJsonField(j, "history policy", "days", &base.days));
  TOLV_CHECK(ReadJsonField(j, "history policy", "per_file", &base.per_file));
  return base;
}

}  // namespace tolv::history
