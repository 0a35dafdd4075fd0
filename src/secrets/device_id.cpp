#include "secrets/device_id.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>

#include "base/hash.h"
#include "base/path_util.h"
#include "base/user_dirs.h"
#include "logging/log.h"
#include "platform/machine_id.h"

namespace tolv::secrets {
namespace {

static_assert(kLocalSecretsDeviceLabel.size() == 27 && kLocalStateDeviceLabel.size() == 27);
static_assert(kLocalSecretsDeviceLabel != kLocalStateDeviceLabel);

constexpr size_t kMaxCachedLabels = 8;

Result<std::string> PlatformMachineId() {
  platform::MachineIdReply r = platform::ReadMachineId();
  if (r.id.empty()) return Failf("machine identifier unavailable: {}", r.error);
  return r.id;
}

// deviceIDCache: one mutex held across the query, so concurrent first lookups of a label
// run one query after the other.
class DeviceIdCache {
 public:
  Result<std::string> get(std::string_view label,
                          const std::function<Result<std::string>()>& query) {
    std::lock_guard lk(mu_);
    if (auto it = ids_.find(std::string(label)); it != ids_.end() && !it->second.empty())
      return it->second;
    auto t0 = std::chrono::steady_clock::now();
    Result<std::string> r = query();
    bool failed = !r || r->empty();
    RecordSystemQuery("identity", std::chrono::steady_clock::now() - t0, failed);
    if (!failed && ids_.size() < kMaxCachedLabels) ids_[std::string(label)] = *r;
    return r;
  }
  MachineIdQuery Replace(MachineIdQuery q) {
    std::lock_guard lk(mu_);
    ids_.clear();
    MachineIdQuery old = std::move(machine_id_);
    machine_id_ = std::move(q);
    return old;
  }
  // Called with mu_ held (from inside get's query).
  Result<std::string> MachineIdLocked() {
    return machine_id_ ? machine_id_() : PlatformMachineId();
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::string> ids_;
  MachineIdQuery machine_id_;
};

DeviceIdCache& DeviceIDs() {
  static DeviceIdCache cache;
  return cache;
}

SystemQueryStats& GlobalQueryStats() {
  static SystemQueryStats stats;
  return stats;
}

int64_t Ms(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

Result<std::string> ProtectedDeviceId(std::string_view label) {
  DeviceIdCache& cache = DeviceIDs();
  return cache.get(label, [&]() -> Result<std::string> {
    std::string machine = TOLV_TRY(cache.MachineIdLocked());
    if (machine.empty()) return std::string();
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), machine.data(), static_cast<int>(machine.size()),
              reinterpret_cast<const unsigned char*>(label.data()), label.size(), mac, &len))
      return Failf("device identity: hmac failed");
    return base::HexEncode(std::string_view(reinterpret_cast<const char*>(mac), len));
  });
}

Result<std::string> LocalStateDeviceID() {
  std::string id = TOLV_TRY(ProtectedDeviceId(kLocalStateDeviceLabel));
  std::string material = id;
  material.push_back('\0');
  material += base::CleanPath(base::GlobalConfigDir());
  return base::Sha256Hex(material);
}

Result<std::string> DirectoryIdentity(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return Fail(SysError("lstat", path, errno));
  if (!S_ISDIR(st.st_mode)) return Fail(SysError("directory identity", path, EACCES));
  // Linux device numbers are 64-bit; print them whole so distinct devices never collide.
  return fmt::format("unix:{}:{}", static_cast<uint64_t>(st.st_dev),
                     static_cast<uint64_t>(st.st_ino));
}

void SystemQueryStats::Record(std::string_view kind, std::chrono::nanoseconds duration, bool failed,
                              Clock::time_point now) {
  std::unique_lock lk(mu_);
  if (!started_) {
    started_ = true;
    window_start_ = now;
  }
  (kind == "identity" ? identity_ : keyring_)++;
  if (failed) failures_++;
  total_ += duration;
  if (duration > max_) max_ = duration;
  auto window = now - window_start_;
  if (window < std::chrono::seconds(30)) return;
  int64_t ids = identity_, keys = keyring_, fails = failures_;
  auto total = total_, longest = max_;
  identity_ = keyring_ = failures_ = 0;
  total_ = max_ = {};
  window_start_ = now;
  lk.unlock();
  LOG_INFO(
      "[credentials] system query summary (window_ms={}, identity_queries={}, "
      "keyring_queries={}, failures={}, total_ms={}, max_ms={})",
      Ms(window), ids, keys, fails, Ms(total), Ms(longest));
}

void RecordSystemQuery(std::string_view kind, std::chrono::nanoseconds duration, bool failed) {
  GlobalQueryStats().Record(kind, duration, failed, SystemQueryStats::Clock::now());
}

MachineIdQuery SetMachineIdQuery(MachineIdQuery query) {
  return DeviceIDs().Replace(std::move(query));
}

}  // namespace tolv::secrets
