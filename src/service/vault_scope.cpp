#include "service/vault_scope.h"

#include "service/safe_path.h"

namespace tolv::service {

VaultScope VaultScope::Current() {
  VaultScope s;
  s.gen = VaultGen();
  s.paths = Vault();
  s.db = models::CurrentDB();
  return s;
}

bool VaultScope::StillCurrent() const { return VaultGen() == gen; }

std::string VaultScope::DocPath(std::string_view rel) const {
  return DocFullPathIn(paths.DocumentDir, rel);
}

}  // namespace tolv::service
