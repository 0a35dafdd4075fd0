/*
 * Loads and stores one item's version list as JSON in `.versions/<rel>/index.json`, and unpacks
 * gzip files into memory. Reading and writing each open the current vault's root anew and reach
 * files only through it, so nothing is kept between calls and both fail when no vault is open. The
 * gzip reader instead takes its root from the caller.
 */
#include "history/version_index.h"

#include <zlib.h>

#include <nlohmann/json.hpp>

#include "base/confined.h"
#include "base/json_util.h"
#include "base/path_util.h"
#include "base/private_file.h"
#include "base/text_format.h"
#include "history/json_fields.h"
#include "models/db.h"
#include "vault/vault_paths.h"

namespace tolv::history::internal {
namespace {

constexpr std::string_view kVersionsDir = ".versions";
constexpr std::string_view kIndexFile = "index.json";

std::string IndexPath(const std::string& rel) {
  return base::JoinPath(kVersionsDir, rel, kIndexFile);
}

}  // namespace

Result<platform::ConfinedDir> OpenVaultRoot() {
  std::string root = vault::VaultRoot();
  if (root.empty()) return Fail(models::kErrVaultNotOpen);
  return base::OpenConfinedRoot(root);
}

std::string ItemDir(const std::string& rel) { return base::JoinPath(kVersionsDir, rel); }

std::string EncodeIndex(const VersionIndex& index) {
  nlohmann::ordered_json versions = nlohmann::ordered_json::array();
  for (const VersionMeta& v : index.versions) {
    nlohmann::ordered_json j;
    j["id"] = v.id;
    j["hash"] = v.hash;
    j["size"] = v.size;
    j["label"] = v.label;
    j["named"] = v.named;
    j["file"] = v.file;
    // The key is left out when empty, and the decoder's default puts the empty string back.
    if (!v.bundle.empty()) j["bundle"] = v.bundle;
    versions.push_back(std::move(j));
  }
  nlohmann::ordered_json j;
  j["kind"] = index.kind;
  j["versions"] = std::move(versions);
  // With the `replace` handler, text that isn't valid UTF-8 gets replacement characters; the
  // default handler would throw.
  return base::EscapeJsonHtml(j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

Result<VersionIndex> DecodeIndex(std::string_view text) {
  auto parsed = base::ParseJson(text);
  if (!parsed) return Fail(Wrap("decode version index", parsed.error()));
  const base::Json& j = *parsed;
  VersionIndex index;
  if (j.is_null()) return index;
  if (!j.is_object()) return Fail(Error("decode version index: not an object"));
  constexpr std::string_view kWhat = "decode version index";
  TOLV_CHECK(ReadJsonField(j, kWhat, "kind", &index.kind));
  auto list = j.find("versions");
  if (list == j.end() || list->is_null()) return index;
  if (!list->is_array()) return Failf("{}: versions is not a list", kWhat);
  for (const base::Json& item : *list) {
    if (item.is_null()) {
      // A null element becomes a version with default fields, so the versions after it keep their
      // positions.
      index.versions.emplace_back();
      continue;
    }
    if (!item.is_object()) return Failf("{}: a version is not an object", kWhat);
    VersionMeta v;
    TOLV_CHECK(ReadJsonField(item, kWhat, "id", &v.id));
    TOLV_CHECK(ReadJsonField(item, kWhat, "hash", &v.hash));
    TOLV_CHECK(ReadJsonField(item, kWhat, "size", &v.size));
    TOLV_CHECK(ReadJsonField(item, kWhat, "label", &v.label));
    TOLV_CHECK(ReadJsonField(item, kWhat, "named", &v.named));
    TOLV_CHECK(ReadJsonField(item, kWhat, "file", &v.file));
    TOLV_CHECK(ReadJsonField(item, kWhat, "bundle", &v.bundle));
    index.versions.push_back(std::move(v));
  }
  return index;
}

Result<VersionIndex> ReadIndex(const std::string& rel) {
  auto root = TOLV_TRY(OpenVaultRoot());
  auto text = base::ReadConfinedFile(root, IndexPath(rel));
  if (!text) {
    // Only a missing file means an empty history. Other read errors are passed on, so a caller
    // doesn't take an unreadable index for an empty one and write over it.
    if (Is(text.error(), base::kErrNotExist)) return VersionIndex{};
    return Fail(text.error());
  }
  return DecodeIndex(*text);
}

Status WriteIndex(const std::string& rel, const VersionIndex& index) {
  auto root = TOLV_TRY(OpenVaultRoot());
  std::string dir = ItemDir(rel);
  // The item's folder may not exist yet when its first index is written.
  TOLV_CHECK(base::ConfinedStatus(root.MkdirAll(dir, 0755), "mkdir", root, dir));
  return base::WritePrivateFile(root, IndexPath(rel), EncodeIndex(index), {.mode = 0644});
}

Result<std::string> GunzipFile(const platform::ConfinedDir& root, std::string_view rel,
                               size_t max_bytes) {
  std::string packed = TOLV_TRY(base::ReadConfinedFile(root, rel));
  z_stream zs{};
  // Adding 16 to the window bits makes zlib accept only the gzip format, header and checksum
  // included.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return Fail(Error("gzip: cannot start inflate"));
  std::string out;
  char buf[64 * 1024];
  zs.next_in = reinterpret_cast<Bytef*>(packed.data());
  zs.avail_in = static_cast<uInt>(packed.size());
  int rc = Z_OK;
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof(buf);
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof(buf) - zs.avail_out);
    // Checked after each 64 KiB chunk, so the output passes the limit by at most one buffer before
    // the unpacking stops.
    if (out.size() > max_bytes) {
      inflateEnd(&zs);
      return Fail(Error(
          fmt::format("gzip: {}: larger than {} bytes unpacked", base::QuoteText(rel), max_bytes)));
    }
    if (rc == Z_STREAM_END) {
      // Concatenated members read as one stream.
      if (zs.avail_in == 0) break;
      // The reset keeps the input position, so the next member is read from where this one ended.
      if (inflateReset(&zs) != Z_OK) break;
      continue;
    }
    if (rc != Z_OK) break;
    // Spare room in the buffer means inflate has no more output waiting, so without input the
    // member can't be finished. With a full buffer the loop goes round once more to fetch what is
    // left.
    if (zs.avail_in == 0 && zs.avail_out != 0) {
      rc = Z_DATA_ERROR;  // the input ended inside a member
      break;
    }
  }
  inflateEnd(&zs);
  // Data unpacked before an error is dropped: the caller gets the whole content or an error.
  if (rc != Z_STREAM_END) return Fail(Error(fmt::format("gzip: {}: corrupt or truncated", rel)));
  return out;
}

}  // namespace tolv::history::internal
