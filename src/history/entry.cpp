#include "history/entry.h"

#include <limits>

#include "base/json_util.h"

namespace tolv::history {

namespace {

using base::Json;

// A JSON null leaves a field as it was, as a missing key does.
Status ReadString(const Json& obj, const char* key, std::string* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return Ok();
  if (!it->is_string()) return Failf("history manifest: {} is not a string", key);
  *out = it->get<std::string>();
  return Ok();
}

Status ReadInt(const Json& obj, const char* key, int64_t* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return Ok();
  if (it->is_number_integer()) {
    *out = it->get<int64_t>();
    return Ok();
  }
  if (it->is_number_unsigned()) {
    uint64_t v = it->get<uint64_t>();
    if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      *out = static_cast<int64_t>(v);
      return Ok();
    }
  }
  return Failf("history manifest: {} is not a 64-bit integer", key);
}

Status ReadBool(const Json& obj, const char* key, bool* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return Ok();
  if (!it->is_boolean()) return Failf("history manifest: {} is not a boolean", key);
  *out = it->get<bool>();
  return Ok();
}

}  // namespace

std::string EncodeEntry(const Entry& entry) {
  Json j = Json::object();
  j["id"] = entry.id;
  j["name"] = entry.name;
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
  TOLV_CHECK(ReadString(j, "id", &e.id));
  TOLV_CHECK(ReadString(j, "name", &e.name));
  TOLV_CHECK(ReadString(j, "source_name", &e.source_name));
  TOLV_CHECK(ReadString(j, "reason", &e.reason));
  TOLV_CHECK(ReadInt(j, "created", &e.created));
  TOLV_CHECK(ReadInt(j, "order", &e.order));
  TOLV_CHECK(ReadInt(j, "bytes", &e.bytes));
  TOLV_CHECK(ReadString(j, "hash", &e.hash));
  TOLV_CHECK(ReadBool(j, "named", &e.named));
  TOLV_CHECK(ReadBool(j, "pinned", &e.pinned));
  if (auto it = j.find("assets"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return Failf("history manifest: assets is not a list");
    for (const Json& item : *it) {
      if (!item.is_object()) return Failf("history manifest: an asset is not an object");
      Asset a;
      TOLV_CHECK(ReadString(item, "path", &a.path));
      TOLV_CHECK(ReadString(item, "hash", &a.hash));
      TOLV_CHECK(ReadInt(item, "size", &a.size));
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

Result<Policy> DecodePolicy(std::string_view text, Policy base) {
  Json j = TOLV_TRY(base::ParseJson(text));
  if (!j.is_object()) return Failf("history policy is not a JSON object");
  TOLV_CHECK(ReadInt(j, "max_bytes", &base.max_bytes));
  TOLV_CHECK(ReadInt(j, "days", &base.days));
  TOLV_CHECK(ReadInt(j, "per_file", &base.per_file));
  return base;
}

}  // namespace tolv::history
