// The single-instance vault lock, the remembered port and the sealed window contact.
#pragma once

#include <string>

#include "base/error.h"
#include "base/file_lock.h"
#include "platform/tcp_listener.h"

namespace tolv::vault {

// "vault already open in another process": every failure to take a vault lock.
extern const ErrorKind kErrVaultAlreadyOpen;

// R/.tolv/tolv.lock and the port file beside it.
std::string VaultLockPath(const std::string& root);
std::string VaultLockAddrPath(const std::string& root);

// Takes the exclusive lock of the vault at `root` for this process (R/.tolv must exist;
// the lock file is created 0644), cuts its port file back to the port line and activates
// the vault's editor instance. Lock
// failures of any kind give kErrVaultAlreadyOpen; nothing is held on failure.
Status LockVault(const std::string& root);
// Releases the held vault lock, removes its window contact and keeps only a valid port in
// the port file. Never fails; does nothing when no lock is held.
void UnlockVault();
// True when R/.tolv/tolv.lock exists and cannot be locked now (by this process too).
bool VaultLocked(const std::string& root);
// True when this process holds a vault lock and `path` is the same folder (device and
// inode), however it is written.
bool LockedVaultMatches(const std::string& path);
// Locks a vault this process has not opened, through a confined root so nothing is
// followed out of it. A lock file that is not a regular file, or any lock failure, gives
// kErrVaultAlreadyOpen. The lock lasts as long as the returned LockFile.
Result<base::LockFile> HoldClosedVault(const std::string& root);

// The start-up vault that another process held ("" when none).
std::string BlockedVault();
void SetBlockedVault(const std::string& path);

// G/window-contacts/<sha256 of the cleaned root>.enc
std::string VaultContactSecretPath(const std::string& root);
// Publishes how to reach this vault's window: the contact (port and sealed `token`) and the
// port file, both written atomically with mode 0600.
Status WriteVaultLockAddr(const std::string& root, int port, const std::string& token);
struct VaultContact {
  int port = 0;
  std::string token;
};
// Reads another process's contact. "malformed vault lock contact file" for bad content;
// the port is not range-checked.
Result<VaultContact> ReadVaultLockAddr(const std::string& root);
// Cuts the port file back to "<port>\n"; a file without a valid port is removed, and so is a
// link or FIFO in its place (never what a link points at). A missing file, or a folder in its
// place (left as it is), is success. Links are never read through.
Status RetireVaultContact(const std::string& root);
// The remembered port, or 0 when there is none valid (a file without a line feed included).
int LastVaultPort(const std::string& root);

struct LoopbackListen {
  platform::TcpListener listener;  // invalid only when both attempts failed
  bool wished = false;             // the wished port was obtained
  Error err;                       // the error of the fallback attempt, if it failed
};
// Listens on 127.0.0.1 at `port` when it is valid and free, else at a system-chosen port.
LoopbackListen ListenLoopback(int port);

}  // namespace tolv::vault
