// Vault editor instances: the identity pages send back, the per-vault editor lifetime lock,
// and the removal of a vault folder under it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/rw_lock.h"
#include "base/scoped_release.h"

namespace tolv::coordination {

// "invalid vault metadata directory": `.tolv` is not a real folder.
extern const ErrorKind kErrInvalidVaultMetadataDir;
// "invalid vault editor instance marker": a malformed, duplicate or non-file marker.
extern const ErrorKind kErrInvalidEditorMarker;

// The editor lifetime of one vault path: requests hold the read side, activation and removal
// the write side. `token` is written only under the write side.
struct VaultEditorLifetime : base::RWLock {
  std::string token;
};

// Reads the instance from the marker `.tolv/tolv.lock.editor-<32 hex>` of `vault`, creating
// the marker (0600, exclusively) when there is none. Names are resolved beneath the vault.
Result<std::string> ReadOrCreateEditorInstance(const std::string& vault);

// Sets the vault's instance right after its single-instance lock was taken. When the marker
// cannot be read or made, logs one WARN line and uses a temporary random instance.
void ActivateVaultEditorInstance(const std::string& vault);

// The vault's current instance; "" for an empty path.
std::string VaultEditorInstance(const std::string& vault);

// When `instance` is the vault's current one: the read side of its lifetime, held until the
// returned release runs. Otherwise nothing is held and the result is empty. An empty vault
// path never matches.
std::optional<base::ScopedRelease> EnterVaultEditorRequest(const std::string& vault,
                                                           const std::string& instance);

// The write side of a vault's lifetime, held from BeginVaultEditorDeletion until Release.
// Never begin it from a request that holds the same vault's read side.
class VaultEditorDeletion {
 public:
  VaultEditorDeletion(VaultEditorDeletion&& o) noexcept;
  VaultEditorDeletion& operator=(VaultEditorDeletion&&) = delete;
  VaultEditorDeletion(const VaultEditorDeletion&) = delete;
  ~VaultEditorDeletion();  // releases when Release was not called

  // Removes the vault folder with `remove` under the folder's subtree lock and a cleanup hold.
  // Refused with kErrSyncEditorCheckpointRequired, without calling `remove`, when the folder
  // overlaps a cleanup hold or a write is in flight in or below it. When `remove` fails its
  // error comes back and nothing else changes. On success the vault gets a fresh instance
  // (old pages are refused) and the registry forgets views, ready texts, freezes and cache
  // marks in or below the folder.
  Status Remove(const std::function<Status()>& remove);
  // Releases the write side; later calls do nothing.
  void Release();

  const std::string& directory() const { return directory_; }

 private:
  friend VaultEditorDeletion BeginVaultEditorDeletion(const std::string& vault);
  VaultEditorDeletion(std::string directory, VaultEditorLifetime* life);
  std::string directory_;
  VaultEditorLifetime* life_ = nullptr;
};

// Takes the write side of the vault's lifetime, waiting for running requests; new requests
// of the vault wait meanwhile.
VaultEditorDeletion BeginVaultEditorDeletion(const std::string& vault);

}  // namespace tolv::coordination
