/*
 * Copies the open vault's generation, paths and database handle into one value; later calls work
 * from that copy, and only StillCurrent consults the live generation again.
 */
#include "service/vault_scope.h"

#include "base/confined.h"
#include "service/safe_path.h"

namespace tolv::service {

VaultScope VaultScope::Current() {
  VaultScope s;
  s.gen = vault::VaultGen();
  s.paths = vault::Vault();
  s.db = models::CurrentDB();
  return s;
}

bool VaultScope::StillCurrent() const { return vault::VaultGen() == gen; }

Result<platform::ConfinedDir> VaultScope::OpenRoot() const {
  // An empty folder ends here, so OpenConfinedRoot is never given an empty path.
  if (paths.document_dir.empty()) return Fail(models::kErrVaultNotOpen);
  return base::OpenConfinedRoot(paths.document_dir);
}

std::string VaultScope::DocPath(const vault::RelPath& rel) const {
  return DocFullPathIn(paths.document_dir, rel.Str());
}

}  // namespace tolv::service
