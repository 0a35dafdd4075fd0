// The one lock under which the open vault changes.
#pragma once

#include <mutex>

namespace tolv::service {

// Serialises every change of the open vault (open, switch, local deletion) and the work that
// must not run in the middle of one (the vault manager's cloud start, conflict-copy restore,
// sticky-note transfers).
std::mutex& VaultSwitchMu();

}  // namespace tolv::service
