/*
 * Reads, reorders and rewrites a JSON list of recently used vaults, and works out the name to show
 * for a vault folder. RecordVaultUse and ForgetVault change the list by taking RecentVaultsLock,
 * reading with RecentVaults, building a new vector and writing it whole with SaveRecentVaults;
 * VaultDisplayName and CachedVaultDisplayList read without the lock. An alias lives in the list
 * entry while the vault is listed and moves into the vault folder when it is forgotten. The
 * display rows are a separate cache with its own mutex.
 */
#include "vault/recent_vaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "base/confined.h"
#include "base/hash.h"
#include "base/json_util.h"
#include "base/path_util.h"
#include "base/private_file.h"
#include "base/text_format.h"
#include "base/user_dirs.h"
#include "logging/log.h"
#include "vault/sample_vault.h"
#include "vault/vault_location.h"
#include "vault/vault_paths.h"

namespace tolv::vault {
namespace {

std::mutex g_recent_mu;   // held together with vaults.lock
std::mutex g_display_mu;  // the display-list cache has no file lock

constexpr size_t kLabelMaxBytes = 8192;

base::Json ToJson(const RecentVault& v) {
  base::Json j = base::Json::object();
  j["path"] = v.path;
  j["last_opened"] = v.last_opened;
  if (!v.name.empty()) j["name"] = v.name;
  return j;
}

base::Json ToJson(const VaultDisplayEntry& e) {
  base::Json j = base::Json::object();
  j["path"] = e.path;
  j["name"] = e.name;
  if (!e.sample_locale.empty()) j["sample_locale"] = e.sample_locale;
  if (!e.alias.empty()) j["alias"] = e.alias;
  return j;
}

// A string member, "" when absent; false when present with another type.
bool StringMember(const base::Json& j, const char* key, std::string* out) {
  auto it = j.find(key);
  // A JSON null counts as absent. *out is not touched here, so the empty result depends on the
  // caller passing a fresh string.
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  *out = it->get<std::string>();
  return true;
}

}  // namespace

std::string NowTimestamp() {
  auto now = std::chrono::system_clock::now();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  time_t secs = static_cast<time_t>(ns / 1000000000);
  long frac = static_cast<long>(ns % 1000000000);
  struct tm tm;
  localtime_r(&secs, &tm);
  char base[32];
  strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = base;
  if (frac != 0) {
    // Nine digits keep the leading zeros, then trailing zeros go: 120000000 ns gives .12 and 5000
    // ns gives .000005.
    std::string digits = fmt::format("{:09d}", frac);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  long off = tm.tm_gmtoff;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  // With the sign taken off, the divisions work on a positive number: -12600 seconds gives -03:30
  // and 19800 gives +05:30.
  if (off < 0) off = -off;
  return out + fmt::format("{}{:02d}:{:02d}", sign, off / 3600, (off % 3600) / 60);
}

Result<std::vector<RecentVault>> RecentVaults() {
  auto text = base::ReadPrivateFile(base::RecentVaultsPath(), {.no_follow = true});
  if (!text) {
    if (Is(text.error(), base::kErrNotExist)) return std::vector<RecentVault>{};
    return Fail(text.error());
  }
  if (text->find_first_not_of(" \t\r\n") == std::string::npos) return std::vector<RecentVault>{};
  auto fail = [](const Error& cause) {
    return Fail(Error::WithCause("parse recent vaults file: " + cause.message(), cause));
  };
  auto j = base::ParseJson(*text);
  if (!j) return fail(j.error());
  if (j->is_null()) return std::vector<RecentVault>{};
  if (!j->is_array()) return fail(Error("the list is not a JSON array"));
  std::vector<RecentVault> out;
  for (const auto& item : *j) {
    if (item.is_null()) {
      // A null entry becomes one with empty strings, where a number or a string in its place would
      // fail the whole list.
      out.emplace_back();
      continue;
    }
    RecentVault v;
    if (!item.is_object() || !StringMember(item, "path", &v.path) ||
        !StringMember(item, "last_opened", &v.last_opened) || !StringMember(item, "name", &v.name))
      return fail(Error("an entry is not a recent vault"));
    out.push_back(std::move(v));
  }
  return out;
}

Status SaveRecentVaults(const std::vector<RecentVault>& list) {
  TOLV_CHECK(base::EnsureDir(base::GlobalConfigDir()));
  base::Json arr = base::Json::array();
  for (const auto& v : list) arr.push_back(ToJson(v));
  return base::WritePrivateFile(base::RecentVaultsPath(), base::DumpJson(arr, {.indent = true}));
}

Result<RecentVaultsLock> RecentVaultsLock::Acquire() {
  // Locked by hand because the mutex stays held after this function returns: the destructor of the
  // returned object unlocks it, and the fail lambda does so on errors. A thread that holds a
  // RecentVaultsLock must not call this, RecordVaultUse or ForgetVault, since std::mutex is not
  // recursive.
  g_recent_mu.lock();
  auto fail = [](const Error& e) {
    g_recent_mu.unlock();
    return Fail(e);
  };
  std::string g = base::GlobalConfigDir();
  if (auto st = base::EnsureDirMode(g, 0700); !st) return fail(st.error());
  auto lf = base::LockFile::Open(base::JoinPath(g, "vaults.lock"), 0600);
  if (!lf) return fail(lf.error());
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    Status st = lf->Acquire(0);
    if (st) break;
    // Only contention is retried; another error ends the loop at once. The limit is tested after a
    // failed attempt, so at least one attempt is made.
    if (!VaultLockContended(st.error()) ||
        std::chrono::steady_clock::now() - start >= std::chrono::seconds(10)) {
      lf->Close();
      return fail(Error::WithCause("lock recent vaults: " + st.error().message(), st.error()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return RecentVaultsLock(std::move(*lf));
}

RecentVaultsLock::RecentVaultsLock(RecentVaultsLock&& o) noexcept
    : file_(std::move(o.file_)), owns_(o.owns_) {
  // The moved-from object gives up ownership, or its destructor would unlock a mutex the new
  // object still relies on.
  o.owns_ = false;
}

RecentVaultsLock::~RecentVaultsLock() {
  if (!owns_) return;
  // The file goes first, so a thread waiting on the mutex does not then find this process still
  // holding the file lock.
  file_.Close();
  g_recent_mu.unlock();
}

void RecordVaultUse(const std::string& path) {
  auto lock = RecentVaultsLock::Acquire();
  if (!lock) {
    LOG_WARN("[vault] recent write lock failed: {}", base::QuoteText(lock.error().message()));
    return;
  }
  // Read only once the lock is held; a list read earlier could miss another writer's entry, and
  // the save below would erase it.
  auto list = RecentVaults();
  if (!list) {
    LOG_WARN("common: failed to read recent vaults: {}", base::QuoteText(list.error().message()));
    // A regular file that does not read as a list is kept for the user before a new list
    // takes its place; a link, folder or FIFO there is not ours to replace.
    const std::string file = base::RecentVaultsPath();
    struct stat st;
    if (lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    auto kept = base::KeepAside(file);
    if (!kept) {
      LOG_WARN("common: recent vaults not updated: {}", base::QuoteText(kept.error().message()));
      return;
    }
    LOG_WARN("common: kept the unreadable recent vaults file as {}", base::QuoteText(*kept));
    list = std::vector<RecentVault>{};
  }
  std::vector<RecentVault> next;
  std::string kept_name;
  // Matching entries are left out and their alias carried over, so duplicates of path shrink to
  // the single entry inserted below.
  for (auto& v : *list) {
    if (v.path == path) {
      kept_name = v.name;
    } else {
      next.push_back(std::move(v));
    }
  }
  next.insert(next.begin(), RecentVault{path, NowTimestamp(), kept_name});
  if (next.size() > kMaxRecentVaults) next.resize(kMaxRecentVaults);
  if (auto st = SaveRecentVaults(next); !st)
    LOG_WARN("common: failed to write recent vaults: {}", base::QuoteText(st.error().message()));
}

Status ForgetVault(const std::string& path) {
  RecentVaultsLock lock = TOLV_TRY(RecentVaultsLock::Acquire());
  std::vector<RecentVault> list = TOLV_TRY(RecentVaults());
  std::vector<RecentVault> kept;
  for (auto& v : list) {
    if (v.path != path) {
      kept.push_back(std::move(v));
      continue;
    }
    // The alias goes to the vault before the list is rewritten, so a failure here leaves it in the
    // list. A vault folder that no longer exists counts as saved and does not block forgetting.
    if (!v.name.empty()) TOLV_CHECK(SaveVaultAlias(path, v.name));
  }
  return SaveRecentVaults(kept);
}

bool SameAliasDirectory(const std::string& a, const std::string& b) {
  // The textual test comes first, so folders that do not exist can still match. Past it, a path
  // that cannot be resolved matches nothing.
  if (base::CleanPath(a) == base::CleanPath(b)) return true;
  auto pa = PhysicalVaultPath(a);
  auto pb = PhysicalVaultPath(b);
  return pa && pb && *pa == *pb;
}

std::string StoredVaultLabel(const std::string& root, const std::string& file) {
  auto dir = platform::ConfinedDir::Open(root);
  if (!dir) return "";
  auto st = dir->Lstat(file);
  // Links and oversized files are turned away before the read. The limit is passed to the read as
  // well, as the file may grow in between.
  if (!st || !S_ISREG(st->st_mode) || st->st_size > static_cast<off_t>(kLabelMaxBytes)) return "";
  auto data = dir->ReadFile(file, kLabelMaxBytes);
  if (!data) return "";
  auto j = base::ParseJson(*data);
  if (!j || !j->is_object()) return "";
  auto it = j->find("name");
  if (it == j->end() || !it->is_string()) return "";
  return it->get<std::string>();
}

Status SaveVaultAlias(const std::string& root, const std::string& name) {
  auto opened = platform::ConfinedDir::Open(root);
  if (!opened) {
    if (opened.error() == ENOENT) return Ok();
    return Fail(SysError("open", root, opened.error()));
  }
  const platform::ConfinedDir& dir = *opened;
  TOLV_CHECK(EnsureVaultMetadata(dir));
  base::Json j = base::Json::object();
  j["name"] = name;
  return base::WritePrivateFile(dir, ".tolv/display.json", base::DumpJsonCompact(j));
}

std::string VaultDisplayName(const std::string& path) {
  if (path.empty()) return "";
  if (auto list = RecentVaults()) {
    for (const auto& v : *list) {
      if (v.path == path) {
        if (!v.name.empty()) return v.name;
        break;
      }
    }
  }
  if (std::string n = StoredVaultLabel(path, ".tolv/display.json"); !n.empty()) return n;
  if (std::string n = VaultIdentityName(path); !n.empty()) return n;
  return base::BaseName(path);
}

std::vector<VaultDisplayEntry> CachedVaultDisplayList() {
  auto list = RecentVaults();
  // Without the list there are no paths to show, so the result is empty; an unreadable cache only
  // means that rows are rebuilt.
  if (!list) return {};
  std::map<std::string, VaultDisplayEntry> cached;
  if (auto text = base::ReadPrivateFile(base::VaultDisplayListPath())) {
    if (auto j = base::ParseJson(*text); j && j->is_array()) {
      for (const auto& row : *j) {
        VaultDisplayEntry e;
        if (!row.is_object() || !StringMember(row, "path", &e.path) ||
            !StringMember(row, "name", &e.name) ||
            !StringMember(row, "sample_locale", &e.sample_locale) ||
            !StringMember(row, "alias", &e.alias))
          break;  // keep what decoded before the bad row
        cached[e.path] = std::move(e);
      }
    }
  }
  std::vector<VaultDisplayEntry> out;
  for (const auto& v : *list) {
    auto it = cached.find(v.path);
    // The alias stored in the row tells whether it is stale: a row made with one alias is dropped
    // once the list holds another, or none. A rebuilt row takes the list alias as its name, which
    // may be empty.
    if (it != cached.end() && it->second.alias == v.name) {
      out.push_back(it->second);
    } else {
      out.push_back(VaultDisplayEntry{v.path, v.name, SampleVaultLocale(v.path), v.name});
    }
  }
  return out;
}

Status SaveVaultDisplayList(const std::vector<VaultDisplayEntry>& list) {
  std::lock_guard<std::mutex> g(g_display_mu);
  base::Json arr = base::Json::array();
  for (const auto& e : list) arr.push_back(ToJson(e));
  std::string data = base::DumpJsonCompact(arr);
  // Compared as bytes, so reordered rows count as a change. The mutex keeps this check and the
  // write together within the process.
  if (auto cur = base::ReadPrivateFile(base::VaultDisplayListPath()); cur && *cur == data)
    return Ok();
  return base::WritePrivateFile(base::VaultDisplayListPath(), data);
}

std::string VaultIdentityName(const std::string& root) {
  return StoredVaultLabel(root, ".tolv/sync.json");
}

}  // namespace tolv::vault
