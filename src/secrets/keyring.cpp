#include "secrets/keyring.h"

#include <atomic>
#include <mutex>

#include "base/hash.h"
#include "base/path_util.h"
#include "base/private_file.h"
#include "base/text_format.h"
#include "base/user_dirs.h"
#include "logging/log.h"
#include "platform/keystore.h"

namespace tolv::secrets {

const ErrorKind kErrKeyringNotFound{"secret not found in keyring"};

KeyringGetFunc keyring_get = OSKeyringGet;
KeyringSetFunc keyring_set = OSKeyringSet;

namespace {

using ::tolv::platform::KeyStoreReply;
using ::tolv::platform::KeyStoreStatus;

std::mutex g_store_mu;
std::shared_ptr<platform::KeyStore> g_store;
std::atomic<bool> g_file_warned{false};

std::shared_ptr<platform::KeyStore> Store() {
  std::lock_guard lk(g_store_mu);
  if (!g_store) g_store = platform::NewSecretServiceKeyStore();
  return g_store;
}

// Entries are named by a hash, so no service or account text ever becomes a path element.
std::string KeyFilePath(std::string_view service, std::string_view account) {
  std::string name(service);
  name.push_back('\0');
  name += account;
  return base::JoinPath(KeyFileDir(), base::Sha256Hex(name) + ".key");
}

void WarnFileStore(std::string_view reason) {
  if (g_file_warned.exchange(true)) return;
  LOG_WARN(
      "[credentials] no system keyring answered; the local-secrets key is kept in a private "
      "file (dir={}, reason={})",
      base::QuoteText(KeyFileDir()), base::QuoteText(reason));
}

Error StoreError(const KeyStoreReply& r) { return Error("system keyring: " + r.detail); }

}  // namespace

std::string KeyFileDir() { return base::JoinPath(base::GlobalConfigDir(), "local-secrets"); }

Result<std::string> OSKeyringGet(std::string_view service, std::string_view account) {
  KeyStoreReply r = Store()->Get(service, account);
  if (r.status == KeyStoreStatus::kOk) return std::move(r.value);
  if (r.status == KeyStoreStatus::kFailed) return Fail(StoreError(r));
  // No entry in the system store (or no store): a key kept earlier in the file still counts.
  auto data = base::ReadPrivateFile(KeyFilePath(service, account));
  if (!data) {
    if (Is(data.error(), base::kErrNotExist)) return Fail(kErrKeyringNotFound);
    return Fail(Wrap("read key file", data.error()));
  }
  WarnFileStore(r.status == KeyStoreStatus::kUnavailable ? r.detail : "key file predates keyring");
  std::string text = std::move(*data);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

Status OSKeyringSet(std::string_view service, std::string_view account, std::string_view value) {
  KeyStoreReply r = Store()->Set(service, account, value);
  if (r.status == KeyStoreStatus::kOk) return Ok();
  if (r.status != KeyStoreStatus::kUnavailable) return Fail(StoreError(r));
  WarnFileStore(r.detail);
  std::string text(value);
  text.push_back('\n');
  return base::WritePrivateFile(KeyFilePath(service, account), text);
}

void SetSystemKeyStore(std::shared_ptr<platform::KeyStore> store) {
  std::lock_guard lk(g_store_mu);
  g_store = std::move(store);
  g_file_warned = false;
}

}  // namespace tolv::secrets
