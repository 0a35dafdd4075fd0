/*
 * Derives a repeatable identity for a vault from its cleaned path and a random marker file name,
 * and guards it with a read/write lock per vault. Activation stores the identity under the write
 * side; a request compares its own with it under the read side and keeps that side until it ends.
 * Removal nests three locks in a fixed order: the lifetime's write side, the folder's subtree
 * lock, then the registry mutex for short stretches. Once the folder is gone the token is
 * replaced, so requests that waited find a mismatch.
 */
#include "coordination/editor_instance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <unordered_map>

#include "base/confined.h"
#include "base/hash.h"
#include "base/path_containment.h"
#include "base/path_util.h"
#include "coordination/editor_registry.h"
#include "coordination/editor_registry_state.h"
#include "coordination/sync_locks.h"
#include "logging/log.h"

namespace tolv::coordination {

const ErrorKind kErrInvalidVaultMetadataDir{"invalid vault metadata directory"};
const ErrorKind kErrInvalidEditorMarker{"invalid vault editor instance marker"};

namespace {

constexpr std::string_view kMarkerPrefix = "tolv.lock.editor-";

// 26 characters of the base32 alphabet, each from 5 bits of secure randomness.
std::string RandomLifetimeToken() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string bytes = base::RandomBytes(26);
  std::string out(26, 'A');
  // A byte has 256 values and the mask keeps 32, so 8 byte values map to each letter and none is
  // favoured. For example, byte 227 gives 227 & 31 = 3, which is 'D'.
  for (size_t i = 0; i < out.size(); ++i) out[i] = kAlphabet[static_cast<uint8_t>(bytes[i]) & 31];
  return out;
}

std::string EditorLifetimeKey(const std::string& vault) { return base::CleanPath(vault); }

// One lifetime per cleaned vault path, created with a random token on first use and kept for
// the process (pages and requests may still refer to it).
VaultEditorLifetime* EditorLifetime(const std::string& vault) {
  // Neither the mutex nor the map is destroyed at exit, so threads still running then can use
  // them.
  static std::mutex* mu = new std::mutex;
  static auto* lifetimes =
      new std::unordered_map<std::string, std::unique_ptr<VaultEditorLifetime>>;
  std::lock_guard lk(*mu);
  // The map holds pointers, so a lifetime keeps its address when the table grows and can be used
  // after this mutex is released.
  auto& slot = (*lifetimes)[EditorLifetimeKey(vault)];
  if (!slot) {
    slot = std::make_unique<VaultEditorLifetime>();
    slot->token = RandomLifetimeToken();
  }
  return slot.get();
}

// The kind of an error for a log line, never its message (which may name vault files).
std::string ErrorTypeName(const Error& err) { return ErrnoOf(err) != 0 ? "SysError" : "Error"; }

}  // namespace

Result<std::string> ReadOrCreateEditorInstance(const std::string& vault) {
  platform::ConfinedDir root = TOLV_TRY(base::OpenConfinedRoot(vault));
  // Lstat does not follow links, so a `.tolv` that links to a real folder is refused too.
  struct stat st = TOLV_TRY(base::Confined(root.Lstat(".tolv"), "lstat", root, ".tolv"));
  if (!S_ISDIR(st.st_mode)) return Fail(kErrInvalidVaultMetadataDir);
  platform::ConfinedDir meta =
      TOLV_TRY(base::Confined(root.OpenDir(".tolv"), "open", root, ".tolv"));
  std::vector<std::string> names = TOLV_TRY(base::Confined(meta.List(""), "readdir", meta, ""));
  std::string marker;
  bool found = false;
  // The loop goes on after a match because a second marker must fail the call, whatever order the
  // names come in.
  for (const std::string& name : names) {
    if (!name.starts_with(kMarkerPrefix)) continue;
    std::string suffix = name.substr(kMarkerPrefix.size());
    Result<std::string> raw = base::HexDecode(suffix);
    // A valid suffix decodes to 16 bytes, so it has 32 digits; 30 digits give 15 bytes and are
    // refused.
    if (!raw || raw->size() != 16 || found) return Fail(kErrInvalidEditorMarker);
    struct stat mst = TOLV_TRY(base::Confined(meta.Lstat(name), "lstat", meta, name));
    if (!S_ISREG(mst.st_mode)) return Fail(kErrInvalidEditorMarker);
    marker = suffix;
    found = true;
  }
  if (!found) {
    marker = base::RandomHex(16);
    std::string file = std::string(kMarkerPrefix) + marker;
    // Only the name matters: the empty file is closed again at once.
    TOLV_CHECK(
        base::Confined(meta.OpenFile(file, O_WRONLY | O_CREAT | O_EXCL, 0600), "open", meta, file));
  }
  // The path is part of the hash, so a copied vault gets another identity although its marker is
  // the same. The NUL cannot occur in a path and keeps path and marker apart. The first 16 digest
  // bytes become 32 hex digits.
  std::string material = base::CleanPath(vault);
  material.push_back('\0');
  material += marker;
  auto digest = base::Sha256(material);
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), 16));
}

void ActivateVaultEditorInstance(const std::string& vault) {
  std::string token;
  // The file work is done before the write side is taken, so requests are held off only while the
  // token is swapped.
  if (Result<std::string> inst = ReadOrCreateEditorInstance(vault)) {
    token = *inst;
  } else {
    LOG_WARN("[vault] using temporary editor instance (marker_error={})",
             ErrorTypeName(inst.error()));
    token = RandomLifetimeToken();
  }
  VaultEditorLifetime* life = EditorLifetime(vault);
  life->Lock();
  life->token = std::move(token);
  life->Unlock();
}

std::string VaultEditorInstance(const std::string& vault) {
  // Returning here also keeps an empty path from creating a lifetime entry.
  if (vault.empty()) return "";
  VaultEditorLifetime* life = EditorLifetime(vault);
  life->RLock();
  std::string token = life->token;
  life->RUnlock();
  return token;
}

std::optional<base::ScopedRelease> EnterVaultEditorRequest(const std::string& vault,
                                                           const std::string& instance) {
  if (vault.empty()) return std::nullopt;
  VaultEditorLifetime* life = EditorLifetime(vault);
  life->RLock();
  // The comparison runs under the read side and a match keeps holding it, so the token cannot
  // change between the check and the end of the request.
  if (life->token != instance) {
    life->RUnlock();
    return std::nullopt;
  }
  return base::ScopedRelease([life] { life->RUnlock(); });
}

VaultEditorDeletion BeginVaultEditorDeletion(const std::string& vault) {
  VaultEditorLifetime* life = EditorLifetime(vault);
  life->Lock();
  // There is no unlock here: the returned object now owns the write side.
  return VaultEditorDeletion(vault, life);
}

VaultEditorDeletion::VaultEditorDeletion(std::string directory, VaultEditorLifetime* life)
    : directory_(std::move(directory)), life_(life) {}

// The source is left with a null pointer, so its destructor does not unlock a second time.
VaultEditorDeletion::VaultEditorDeletion(VaultEditorDeletion&& o) noexcept
    : directory_(std::move(o.directory_)), life_(std::exchange(o.life_, nullptr)) {}

VaultEditorDeletion::~VaultEditorDeletion() { Release(); }

void VaultEditorDeletion::Release() {
  if (VaultEditorLifetime* life = std::exchange(life_, nullptr)) life->Unlock();
}

Status VaultEditorDeletion::Remove(const std::function<Status()>& remove) {
  if (life_ == nullptr) return Failf("vault editor deletion already released");
  std::string folder = base::CleanPath(directory_);
  // Held until this method returns, so it spans both registry sections and the callback between
  // them. It is taken before the registry mutex.
  base::ScopedRelease subtree = LockSyncSubtree(folder);
  auto& r = internal::Reg();
  {
    std::lock_guard lk(r.mu);
    bool writing = false;
    // An entry with count 0 is a finished write and does not block the removal.
    for (const auto& [p, n] : r.write_activity) {
      if (n > 0 && base::PathInOrBelowFolder(p, folder)) writing = true;
    }
    if (writing || internal::CleanupOverlaps(r, folder)) {
      return Fail(kErrSyncEditorCheckpointRequired);
    }
    // Keeps editors from registering, reporting or writing below while it goes.
    r.cleanup_holds.insert(folder);
  }
  // The callback runs without the registry mutex, so slow file work does not stall editors of
  // other folders; the hold and the subtree lock cover this one.
  Status removed = remove();
  {
    std::lock_guard lk(r.mu);
    r.cleanup_holds.erase(folder);
    if (removed) {
      life_->token = RandomLifetimeToken();
      // The test is by folder and not by string prefix: with folder /t/vault, /t/vault/a.md goes
      // and /t/vault2/x.md stays.
      auto below = [&](const std::string& p) { return base::PathInOrBelowFolder(p, folder); };
      std::erase_if(r.views, [&](const auto& kv) { return below(kv.first); });
      std::erase_if(r.ready, [&](const auto& kv) { return below(kv.first); });
      std::erase_if(r.freezes, [&](const auto& kv) { return below(kv.first); });
      internal::ViewPaths().EraseIf(below);
      internal::CacheMarks().EraseIf(below);
      internal::ImageCleanupGen().fetch_add(1);
    }
  }
  // RegisterSyncEditor sleeps on this condition until the hold is gone, so the wake-up is needed
  // after a failed removal as well.
  r.cond.notify_all();
  return removed;
}

}  // namespace tolv::coordination
