#include "controller/shell_hooks.h"

#include "service/lifecycle_ports.h"

namespace tolv::controller {

base::Seam<ShellHooks>& Shell() {
  static base::Seam<ShellHooks> seam{ShellHooks{}};
  return seam;
}

void InstallShellHooks(ShellHooks hooks) {
  Shell().Install(std::move(hooks));
  // Read anew at each deletion, so the vault store never keeps a stale copy of the slot.
  service::Ports().Set(&service::LifecyclePorts::flush_window_state_hook, [] {
    if (auto flush = Shell()->flush_window_state) flush();
  });
}

}  // namespace tolv::controller
