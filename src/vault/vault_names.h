// Vault names that depend on the UI language: aliases with their conflict rule, the names of
// the two sample vaults, and the first-run sample.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/embedded_fs.h"
#include "base/error.h"

namespace tolv::vault {

// "vault_alias_conflict": another vault already shows that name.
extern const ErrorKind kErrVaultAliasConflict;

// The name to show for a vault in `locale`: a real alias wins; the samples otherwise show
// "Chinese Sample"/"English Sample" in that locale; any other vault its display name.
std::string VaultLocalizedDisplayName(const std::string& path, std::string_view locale);

// Sets (or, with "", clears) the alias of the vault at `path` in vaults.json and in its
// .tolv/display.json. A new non-empty name that another listed vault already shows in the
// comparison locale (`locale` normalised when given, else the system's) fails with
// kErrVaultAliasConflict and changes nothing. Nesting conflicts are returned as well.
Status SetVaultName(const std::string& path, const std::string& name,
                    std::optional<std::string_view> locale = std::nullopt);

// Lays the sample of `locale` down when missing, names it for a first run ("Sample Vault" /
// "示例仓库") unless the user gave it a name, and records it as the most recent vault.
Result<std::string> FirstRunSampleVaultForLocale(std::string_view locale,
                                                 const base::EmbeddedTree* files);

}  // namespace tolv::vault
