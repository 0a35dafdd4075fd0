/*
 * Resolves the name a vault shows in a UI language, and refuses an alias that another listed vault
 * already shows. SetVaultName holds the recent-vaults lock from reading the list to saving it, and
 * compares the wanted name with what VaultLocalizedDisplayName gives for the other entries.
 * FirstRunSampleVaultForLocale ensures the sample exists, names it through SetVaultName if needed,
 * then records its use.
 */
#include "vault/vault_names.h"

#include "base/path_util.h"
#include "base/text_format.h"
#include "localize/catalog.h"
#include "localize/locale.h"
#include "logging/log.h"
#include "vault/recent_vaults.h"
#include "vault/sample_vault.h"
#include "vault/vault_location.h"

namespace tolv::vault {

const ErrorKind kErrVaultAliasConflict{"vault_alias_conflict"};

namespace {

constexpr std::string_view kEnglishFirstRunName = "Sample Vault";
constexpr std::string_view kChineseFirstRunName = "示例仓库";

// Strips ASCII whitespace only; a string of nothing else becomes "". For "  Alpha ", b is 2 and e
// is 6, so five bytes are kept.
std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n\v\f");
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace

std::string VaultLocalizedDisplayName(const std::string& path, std::string_view locale) {
  std::string name = VaultDisplayName(path);
  // The folder name and both first-run names count as no alias, whichever sample carries them, so
  // a sample stored as "Sample Vault" still gets its translated label.
  if (name != base::BaseName(path) && name != kEnglishFirstRunName && name != kChineseFirstRunName)
    return name;
  std::string sample = SampleVaultLocale(path);
  const char* key = sample == "en-US"   ? "vault.englishSample"
                    : sample == "zh-CN" ? "vault.chineseSample"
                                        : nullptr;
  if (!key) return name;
  // Anything but exactly "en-US" reads the Chinese text, so "fr" does too.
  return localize::catalog::Value(key, locale == "en-US" ? "en-US" : "zh-CN");
}

Status SetVaultName(const std::string& path, const std::string& name,
                    std::optional<std::string_view> locale) {
  TOLV_CHECK(ValidateVaultLocation(path));
  RecentVaultsLock lock = TOLV_TRY(RecentVaultsLock::Acquire());
  std::vector<RecentVault> list = TOLV_TRY(RecentVaults());
  std::string wanted = Trim(name);
  std::string compare_locale =
      locale ? localize::NormalizeLocale(*locale) : localize::SystemLocale();

  std::string current;
  for (const auto& v : list) {
    if (!v.name.empty() && SameAliasDirectory(v.path, path)) {
      current = v.name;
      break;
    }
  }
  if (current.empty()) current = StoredVaultLabel(path, ".tolv/display.json");

  // Clearing the alias, or saving the current one again, skips the conflict check; only a changed
  // name is compared.
  if (!wanted.empty() && wanted != Trim(current)) {
    for (const auto& v : list) {
      if (SameAliasDirectory(v.path, path)) continue;
      if (Trim(VaultLocalizedDisplayName(v.path, compare_locale)) == wanted)
        return Fail(kErrVaultAliasConflict);
    }
  }
  // A failure here returns before the list is changed or saved.
  TOLV_CHECK(SaveVaultAlias(path, wanted));
  for (auto& v : list) {
    if (SameAliasDirectory(v.path, path)) {
      v.name = wanted;
      return SaveRecentVaults(list);
    }
  }
  // A vault not listed yet goes to the front, and the resize then drops entries from the end.
  list.insert(list.begin(), RecentVault{path, NowTimestamp(), wanted});
  if (list.size() > kMaxRecentVaults) list.resize(kMaxRecentVaults);
  return SaveRecentVaults(list);
}

Result<std::string> FirstRunSampleVaultForLocale(std::string_view locale,
                                                 const base::EmbeddedTree* files) {
  SampleVaultResult r = EnsureSampleVaultForLocale(locale, files);
  if (!r.ok()) return Fail(r.err);
  if (!r.created)
    LOG_INFO("[sample-vault] first run: reusing existing {}", base::QuoteText(r.root));
  if (r.created || VaultDisplayName(r.root) == base::BaseName(r.root)) {
    std::string first_name(locale == "en-US" ? kEnglishFirstRunName : kChineseFirstRunName);
    // A failed naming is only logged, so the first run still gets its vault.
    if (auto st = SetVaultName(r.root, first_name); !st)
      LOG_WARN("[sample-vault] failed to name {}: {}", base::QuoteText(r.root),
               base::QuoteText(st.error().message()));
  }
  // SetVaultName leaves a listed vault at its place, so this call is what brings a reused sample
  // to the front.
  RecordVaultUse(r.root);
  return r.root;
}

}  // namespace tolv::vault
