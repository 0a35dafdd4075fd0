// The two sample vaults carried in the executable and their place in G.
#pragma once

#include <string>
#include <string_view>

#include "base/embedded_fs.h"
#include "base/error.h"

namespace tolv::vault {

// "no sample vault is bundled with this build"
extern const ErrorKind kErrNoSampleVault;

// G/sample_vault (Chinese).
std::string SampleVaultRoot();
// G/sample_vault_en for exactly "en-US", else G/sample_vault.
std::string SampleVaultRootForLocale(std::string_view locale);
// "zh-CN" / "en-US" when `path` is byte for byte one of the two sample roots, else "".
std::string SampleVaultLocale(const std::string& path);

// Whether the sample copy leaves out `rel` (relative, '/'-separated): everything under the
// top-level .tolv/ but tolv.db and excalidraw-library.json, .DS_Store, database side files,
// and the top-level .versions and .trash.
bool SkipSampleEntry(std::string_view rel);
// Copies `files` to `target` by those rules (folders 0755, files 0644); the count of files
// written, or the first error.
Result<int> CopySampleTree(const base::EmbeddedTree& files, const std::string& target);

struct SampleVaultResult {
  std::string root;      // always set, also on failure
  bool created = false;  // laid down by this call
  Error err;             // empty on success
  bool ok() const { return err.empty(); }
};
// Lays the sample of `locale` down in G when it is missing: under the creation lock, into a
// temporary sibling that is renamed into place, so the root appears only complete and two
// processes copy once. `files` null: kErrNoSampleVault when the sample is missing. A root
// that exists but is no folder fails untouched.
SampleVaultResult EnsureSampleVaultForLocale(std::string_view locale,
                                             const base::EmbeddedTree* files);

}  // namespace tolv::vault
