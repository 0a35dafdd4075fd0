/*
 * Hands every caller the same mutex, constructed thread-safely on first use.
 */
#include "service/vault_switch.h"

namespace tolv::service {

std::mutex& VaultSwitchMu() {
  static std::mutex mu;
  return mu;
}

}  // namespace tolv::service
