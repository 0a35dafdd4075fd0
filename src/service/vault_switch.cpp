#include "service/vault_switch.h"

namespace tolv::service {

std::mutex& vaultSwitchMu() {
  static std::mutex mu;
  return mu;
}

}  // namespace tolv::service
