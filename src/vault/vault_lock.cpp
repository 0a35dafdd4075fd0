/*
 * Keeps a vault to one process through an exclusive lock on a file in its `.tolv` folder, and
 * publishes how to reach that process. LockVault takes the lock, tidies up under it and parks it
 * in g_held, where it stays until UnlockVault closes it. The port is written twice: in a plain
 * file inside the vault, which outlives the unlock, and with the sealed token in the global
 * configuration folder, which does not. The held lock and its root are guarded by a mutex, while
 * the locked folder's identity and the blocked path are swapped atomically for readers without it.
 */
#include "vault/vault_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <memory>
#include <mutex>

#include "base/confined.h"
#include "base/hash.h"
#include "base/path_util.h"
#include "base/private_file.h"
#include "base/user_dirs.h"
#include "coordination/editor_instance.h"
#include "secrets/secrets.h"
#include "vault/vault_location.h"
#include "vault/vault_paths.h"

namespace tolv::vault {

const ErrorKind kErrVaultAlreadyOpen{"vault already open in another process"};

namespace {

// Sealing and opening the token both pass this purpose, so the two calls have to stay in step.
constexpr const char* kContactPurpose = "vault-window-contact";

// Device and inode name a folder whatever path leads to it, which a comparison of path strings
// could not do.
struct LockedDirectory {
  dev_t dev;
  ino_t ino;
};

std::mutex g_held_mu;
base::LockFile g_held;    // guarded by g_held_mu
std::string g_held_root;  // guarded by g_held_mu
// Null while no vault is locked. The pair is replaced as one object, so a reader cannot see the
// device of one folder with the inode of another.
std::atomic<std::shared_ptr<const LockedDirectory>> g_locked_dir;
// Starts as an empty string and not as null, because BlockedVault dereferences it unchecked.
std::atomic<std::shared_ptr<const std::string>> g_blocked{std::make_shared<const std::string>()};

// Takes the wide type, so a parsed number is judged before it is narrowed to int. Port 0 is out,
// as it asks the system to choose.
bool ValidPort(long long p) { return p >= 1 && p <= 65535; }

// The decimal integer of `text` in full, or nullopt.
std::optional<long long> ParseDecimal(std::string_view text) {
  // from_chars takes a minus sign but no leading blank or plus. "-5" therefore parses and is left
  // to the callers' range checks, while "8092x" stops before the end and is refused, as is a
  // number that overflows.
  long long v = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return v;
}

// A file that is already gone counts as removed. On a symbolic link, unlink takes the link and
// leaves its target.
Status RemoveFile(const std::string& path) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(SysError("remove", path, errno));
  return Ok();
}

}  // namespace

std::string VaultLockPath(const std::string& root) {
  return base::JoinPath(root, ".tolv", "tolv.lock");
}
std::string VaultLockAddrPath(const std::string& root) { return VaultLockPath(root) + ".addr"; }

Status LockVault(const std::string& root) {
  struct stat st;
  // The identity is read before the lock is taken, so a missing root fails with nothing to undo.
  if (stat(root.c_str(), &st) != 0) return Fail(SysError("stat", root, errno));
  base::LockFile lf = TOLV_TRY(base::LockFile::Open(VaultLockPath(root), 0644));
  if (!lf.Acquire(0)) return Fail(kErrVaultAlreadyOpen);
  // Runs under the lock, since without it this could rewrite the port file of a process that has
  // the vault open. The lock is still in the local `lf`, so an early return here lets it go.
  TOLV_CHECK(RetireVaultContact(root));
  // Holding the lock, no writer of ours is busy in the vault's own folders: what an earlier
  // process left there mid-write can go (best effort; a folder that cannot be read stays).
  (void)base::RemoveStaleTemporaries(base::JoinPath(root, ".tolv"), base::kPrivateTempPrefix);
  (void)base::RemoveStaleTemporaries(base::JoinPath(root, "system/.state"),
                                     base::kPrivateTempPrefix);
  coordination::ActivateVaultEditorInstance(root);
  std::lock_guard<std::mutex> g(g_held_mu);
  g_held = std::move(lf);
  g_held_root = root;
  g_locked_dir.store(
      std::make_shared<const LockedDirectory>(LockedDirectory{st.st_dev, st.st_ino}));
  return Ok();
}

// The files are dealt with before the lock is closed. Once it is free, another process may lock
// the vault and publish its own contact, which a late removal would delete.
void UnlockVault() {
  std::lock_guard<std::mutex> g(g_held_mu);
  if (g_held.fd() < 0) return;
  const std::string root = g_held_root;
  // Best effort: the lock itself is released below either way, and a stale contact file is
  // refused by the next reader.
  (void)RemoveFile(VaultContactSecretPath(root));
  std::string addr = VaultLockAddrPath(root);
  if (auto text = base::ReadPrivateFile(addr, {.no_follow = true})) {
    std::string_view line(*text);
    // "8093\nold token line" is written back as "8093\n". If that write fails the file is removed,
    // so the rest of the old content does not stay.
    if (auto nl = line.find('\n'); nl != std::string_view::npos) line = line.substr(0, nl);
    auto port = ParseDecimal(line);
    // Best effort, like the secret above.
    if (!port || !ValidPort(*port)) {
      (void)RemoveFile(addr);
    } else if (!base::WritePrivateFile(addr, std::string(line) + "\n")) {
      (void)RemoveFile(addr);
    }
  }
  g_held.Close();
  g_held_root.clear();
  g_locked_dir.store(nullptr);
}

// Probes by trying to take the lock on a descriptor of its own; if that works, `lf` gives it back
// on return. There is no O_CREAT, so asking leaves no lock file behind, and a file that cannot be
// opened counts as not locked.
bool VaultLocked(const std::string& root) {
  platform::UniqueFd fd(open(VaultLockPath(root).c_str(), O_RDWR | O_CLOEXEC));
  if (!fd) return false;
  base::LockFile lf = base::LockFile::Adopt(std::move(fd));
  return !lf.Acquire(0);
}

bool LockedVaultMatches(const std::string& path) {
  // Holds its own reference, so the pair stays valid if UnlockVault clears the record meanwhile.
  auto locked = g_locked_dir.load();
  if (!locked) return false;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  return st.st_dev == locked->dev && st.st_ino == locked->ino;
}

Result<base::LockFile> HoldClosedVault(const std::string& root) {
  platform::ConfinedDir dir = TOLV_TRY(base::OpenConfinedRoot(root));
  TOLV_CHECK(EnsureVaultMetadata(dir));
  const char* rel = ".tolv/tolv.lock";
  // Lstat sees the entry itself, so a link in the lock file's place is refused before the open
  // below. A missing file is fine, because O_CREAT makes it.
  auto st = dir.Lstat(rel);
  if (st && !S_ISREG(st->st_mode)) return Fail(kErrVaultAlreadyOpen);
  if (!st && st.error() != ENOENT) return Fail(base::ConfinedError("lstat", dir, rel, st.error()));
  auto fd = dir.OpenFile(rel, O_RDWR | O_CREAT, 0644);
  if (!fd) return Fail(base::ConfinedError("open", dir, rel, fd.error()));
  base::LockFile lf = base::LockFile::Adopt(std::move(*fd));
  if (!lf.Acquire(0)) return Fail(kErrVaultAlreadyOpen);
  // This lock does not go into g_held, so UnlockVault does not release it and LockedVaultMatches
  // does not know of it.
  return lf;
}

std::string BlockedVault() { return *g_blocked.load(); }
void SetBlockedVault(const std::string& path) {
  g_blocked.store(std::make_shared<const std::string>(path));
}

// Cleaning first gives "vault" and "vault/" the same name.
std::string VaultContactSecretPath(const std::string& root) {
  return base::JoinPath(base::GlobalConfigDir(), "window-contacts",
                        base::Sha256Hex(base::CleanPath(root)) + ".enc");
}

Status WriteVaultLockAddr(const std::string& root, int port, const std::string& token) {
  // Sealing comes first, so a failure there leaves both files untouched.
  std::string sealed = TOLV_TRY(secrets::SealLocalSecret(token, kContactPurpose));
  TOLV_CHECK(
      base::WritePrivateFile(VaultContactSecretPath(root), std::to_string(port) + "\n" + sealed));
  return base::WritePrivateFile(VaultLockAddrPath(root), std::to_string(port) + "\n");
}

Result<VaultContact> ReadVaultLockAddr(const std::string& root) {
  std::string text = TOLV_TRY(base::ReadPrivateFile(VaultContactSecretPath(root)));
  size_t nl = text.find('\n');
  // Turns away "8092", "\nsealed" and "8092\n": no line feed, no port, no sealed part.
  if (nl == std::string::npos || nl == 0 || nl + 1 == text.size())
    return Fail(Error("malformed vault lock contact file"));
  std::string port_text = text.substr(0, nl);
  auto port = ParseDecimal(port_text);
  // The bounds only keep the cast to int exact; 0 and 70000 pass, so the caller has to judge the
  // port.
  if (!port || *port < INT32_MIN || *port > INT32_MAX) {
    Error cause("parsing \"" + port_text + "\": invalid port number");
    return Fail(Error::WithCause("malformed vault lock contact file: " + cause.message(), cause));
  }
  VaultContact c;
  c.port = static_cast<int>(*port);
  c.token = TOLV_TRY(secrets::OpenLocalSecret(text.substr(nl + 1), kContactPurpose));
  return c;
}

Status RetireVaultContact(const std::string& root) {
  std::string addr = VaultLockAddrPath(root);
  auto text = base::ReadPrivateFile(addr, {.no_follow = true});
  if (!text) {
    if (Is(text.error(), base::kErrNotExist)) return Ok();
    // The file is only a hint for the next start and must never keep the vault closed. What
    // cannot be read as one goes, a link as itself (its target is not ours); a folder, which
    // cannot go without what it holds, is left.
    struct stat st;
    if (lstat(addr.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) (void)RemoveFile(addr);
    return Ok();
  }
  std::string_view line(*text);
  if (auto nl = line.find('\n'); nl != std::string_view::npos) line = line.substr(0, nl);
  auto port = ParseDecimal(line);
  // Unlike in UnlockVault, a failed removal or write is returned here and makes LockVault fail.
  if (!port || !ValidPort(*port)) return RemoveFile(addr);
  return base::WritePrivateFile(addr, std::string(line) + "\n");
}

int LastVaultPort(const std::string& root) {
  if (root.empty()) return 0;
  auto text = base::ReadPrivateFile(VaultLockAddrPath(root), {.no_follow = true});
  if (!text) return 0;
  size_t nl = text->find('\n');
  // The order with LockVault matters: a file holding "8092" gives 0 here, but 8092 once LockVault
  // has rewritten it with its line feed.
  if (nl == std::string::npos) return 0;
  auto port = ParseDecimal(std::string_view(*text).substr(0, nl));
  if (!port || !ValidPort(*port)) return 0;
  return static_cast<int>(*port);
}

LoopbackListen ListenLoopback(int port) {
  LoopbackListen out;
  // A wish of 0 goes straight to the fallback. An error on a valid port is dropped, and the
  // fallback decides the result.
  if (ValidPort(port)) {
    if (auto l = platform::TcpListener::Listen("127.0.0.1", port)) {
      out.listener = std::move(*l);
      out.wished = true;
      return out;
    }
  }
  // Port 0 lets the system choose, so the caller must ask the listener which port it got.
  auto l = platform::TcpListener::Listen("127.0.0.1", 0);
  if (l) {
    out.listener = std::move(*l);
  } else {
    out.err = SysError("listen tcp", "127.0.0.1:0", l.error());
  }
  return out;
}

}  // namespace tolv::vault
