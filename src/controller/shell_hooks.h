// The slots through which the desktop shell takes part in opening and switching vaults, and the
// lock of the UI preference files.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "base/rw_lock.h"
#include "base/seam.h"

namespace tolv::controller {

// Each entry is empty (the slot is not installed: server mode) or one function. Every use reads
// the table anew and skips an empty entry, so a slot installed while requests run (the menu
// hook) is seen by the next use.
struct ShellHooks {
  // Starts a new program instance on the vault at the absolute path; success means the process
  // started.
  std::function<Status(const std::string& vault)> launch_vault_instance;
  // Asks the instance holding the vault at the absolute path to bring its window forward;
  // success only when that instance acknowledged.
  std::function<Status(const std::string& vault)> focus_vault_window;
  // Writes the pending main-window geometry of the current vault; returns after the write.
  std::function<void()> flush_window_state;
  // Refreshes the window title, tray tooltip and single-instance contact for the new vault.
  std::function<void()> refresh_vault_identity;
  // Relabels the native menu in "zh-CN" or "en-US".
  std::function<void(const std::string& locale)> menu_relocalize;
};

// The process-wide slots; all empty until the shell installs them.
base::Seam<ShellHooks>& Shell();

// Installs `hooks` as the shell's slots and makes the local-vault deletion of the vault store
// flush the window state through them too. The shell calls it once before the listener starts.
void InstallShellHooks(ShellHooks hooks);

}  // namespace tolv::controller
