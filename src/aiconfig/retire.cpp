#include "aiconfig/retire.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "aiconfig/ai_config.h"
#include "base/hash.h"
#include "base/path_util.h"
#include "base/private_file.h"
#include "base/user_dirs.h"
#include "base/yaml_util.h"

namespace tolv::aiconfig {

const ErrorKind kErrLegacyCredentialProtectionUnavailable{
    "legacy credential protection unavailable"};
const ErrorKind kErrLegacyRecoveryCopyVerificationFailed{
    "legacy credential recovery copy verification failed"};

namespace {

// A copy of `n` whose mappings list their keys in sorted order, at every depth.
YAML::Node Sorted(const YAML::Node& n) {
  if (n.IsSequence()) {
    YAML::Node out(YAML::NodeType::Sequence);
    for (const YAML::Node& e : n) out.push_back(Sorted(e));
    return out;
  }
  if (!n.IsMap()) return n;
  // Nodes are sorted by index: assigning one node to another writes through to the shared
  // data, so they must not be moved around by the sort.
  std::vector<std::pair<std::string, YAML::Node>> entries;
  for (const auto& kv : n) entries.emplace_back(kv.first.Scalar(), kv.second);
  std::vector<size_t> order(entries.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return entries[a].first < entries[b].first; });
  YAML::Node out(YAML::NodeType::Map);
  for (size_t i : order) out[entries[i].first] = Sorted(entries[i].second);
  return out;
}

// Whether `path` exists, without following a link at it; its type in `mode`.
Result<bool> Exists(const std::string& path, mode_t* mode = nullptr) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return Fail(SysError("lstat", path, errno));
  }
  if (mode != nullptr) *mode = st.st_mode;
  return true;
}

}  // namespace

Status ClearAISecrets(const std::string& path) {
  Result<std::string> text = base::ReadPrivateFile(path);
  if (!text) {
    if (Is(text.error(), base::kErrNotExist)) return Ok();
    return Fail(text.error());
  }
  YAML::Node root = TOLV_TRY(base::ParseYaml(*text));
  if (!root || root.IsNull()) return Ok();
  if (!root.IsMap()) return Failf("clear ai secrets: {} is not a mapping", path);
  try {
    if (!root["slots"]) {
      AIConfig older = TOLV_TRY(internal::DecodeAIConfig(*text));
      YAML::Node slot_form = TOLV_TRY(base::ParseYaml(EncodeAIConfig(NormalizeAIConfig(older))));
      root["slots"] = slot_form["slots"];
      if (slot_form["keys"]) root["keys"] = slot_form["keys"];
    }
    root.remove("api_key");
    root.remove("vision_api_key");
    if (YAML::Node keys = root["keys"]; keys.IsSequence()) {
      for (YAML::Node entry : keys)
        if (entry.IsMap()) entry.remove("key");
    }
  } catch (const YAML::Exception& e) {
    return Failf("clear ai secrets: {}", e.what());
  }
  return base::WritePrivateFile(path, base::DumpYaml(Sorted(root), 4));
}

Status MigrateVaultAIConfig(const std::string& path) {
  mode_t mode = 0;
  if (!TOLV_TRY(Exists(path, &mode))) return Ok();
  if (!S_ISREG(mode)) return Fail(SysError("retire vault ai configuration", path, EACCES));

  AIConfig cfg = TOLV_TRY(LoadAIConfig(path));
  if (cfg.HasUnavailableSecrets()) return Fail(kErrLegacyCredentialProtectionUnavailable);

  const std::string global = base::AIConfigPath();
  if (!TOLV_TRY(Exists(global))) TOLV_TRY(SaveAIConfig(global, cfg));

  // The copy is named by the path and the bytes, so the same file in two vaults gives two
  // copies, and a second retirement of one file replaces its copy.
  const std::string bytes = TOLV_TRY(base::ReadPrivateFile(path));
  std::string material = base::CleanPath(path);
  material.push_back('\0');
  material += bytes;
  const std::string copy =
      base::GlobalConfigDir() + "/retired-ai-configs/" + base::Sha256Hex(material) + ".yml";
  TOLV_TRY(base::WritePrivateFile(copy, bytes));
  const std::string back = TOLV_TRY(base::ReadPrivateFile(copy));
  // Only a copy that reads back whole lets the vault file go.
  if (base::Sha256(back) != base::Sha256(bytes))
    return Fail(kErrLegacyRecoveryCopyVerificationFailed);
  if (unlink(path.c_str()) != 0) return Fail(SysError("remove", path, errno));
  return Ok();
}

}  // namespace tolv::aiconfig
