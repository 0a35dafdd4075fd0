// Secret Service key store through libsecret's synchronous calls.
//
// Every call runs under a watchdog that cancels it: a daemon that hangs (or waits on a
// password prompt nobody can answer) would otherwise block the caller for about a minute.
#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "platform/keystore.h"

namespace tolv::platform {
namespace {

const SecretSchema* LocalSecretSchema() {
  static const SecretSchema kSchema = [] {
    SecretSchema s{};
    s.name = "org.quarnel.LocalSecret";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &kSchema;
}

// A GCancellable that is cancelled when `timeout` passes before the object goes away.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::milliseconds timeout) : cancellable_(g_cancellable_new()) {
    thread_ = std::jthread([this, timeout](std::stop_token stop) {
      std::unique_lock lk(mu_);
      if (!cv_.wait_for(lk, stop, timeout, [] { return false; }) && !stop.stop_requested())
        g_cancellable_cancel(cancellable_);
    });
  }
  ~Watchdog() {
    thread_.request_stop();
    thread_.join();
    g_object_unref(cancellable_);
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  GCancellable* get() const { return cancellable_; }
  bool fired() const { return g_cancellable_is_cancelled(cancellable_); }

 private:
  GCancellable* cancellable_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::jthread thread_;
};

template <typename T>
struct GPtr {
  T* p = nullptr;
  ~GPtr() {
    if (p) g_object_unref(p);
  }
};

struct GErrorPtr {
  GError* e = nullptr;
  ~GErrorPtr() {
    if (e) g_error_free(e);
  }
};

KeyStoreReply Reply(KeyStoreStatus status, std::string detail) {
  KeyStoreReply r;
  r.status = status;
  r.detail = std::move(detail);
  return r;
}

// Classifies a failed libsecret call: no bus or no provider on the bus means there is no
// store at all; anything else means a store that failed.
KeyStoreReply FromError(const GError* err, const Watchdog& dog, std::string_view what) {
  std::string msg = std::string(what) + ": " + (err ? err->message : "unknown error");
  if (dog.fired()) return Reply(KeyStoreStatus::kFailed, std::string(what) + ": timed out");
  if (err && (err->domain == G_IO_ERROR ||
              g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
              g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
              g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND) ||
              g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_EXEC_FAILED) ||
              g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_CHILD_EXITED)))
    return Reply(KeyStoreStatus::kUnavailable, msg);
  return Reply(KeyStoreStatus::kFailed, msg);
}

class SecretServiceKeyStore final : public KeyStore {
 public:
  explicit SecretServiceKeyStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  KeyStoreReply Get(std::string_view service, std::string_view account) override {
    std::lock_guard lk(mu_);
    Watchdog dog(timeout_);
    GPtr<SecretService> svc;
    if (KeyStoreReply c = Connect(dog, &svc.p); c.status != KeyStoreStatus::kOk) return c;

    GErrorPtr err;
    GHashTable* attrs = EntryAttributes(service, account);
    // Locked items are listed too, so that a locked keyring is told apart from absence.
    GList* items = secret_service_search_sync(
        svc.p, LocalSecretSchema(), attrs,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), dog.get(),
        &err.e);
    g_hash_table_unref(attrs);
    if (err.e) return FromError(err.e, dog, "search secret service");

    KeyStoreReply reply = Reply(KeyStoreStatus::kNotFound, "no such entry");
    bool locked_seen = false;
    for (GList* it = items; it; it = it->next) {
      auto* item = static_cast<SecretItem*>(it->data);
      if (secret_item_get_locked(item)) {
        locked_seen = true;
        continue;
      }
      SecretValue* v = secret_item_get_secret(item);
      if (!v) continue;
      gsize len = 0;
      const gchar* text = secret_value_get(v, &len);
      reply.status = KeyStoreStatus::kOk;
      reply.value.assign(text, len);
      reply.detail.clear();
      secret_value_unref(v);
      break;
    }
    g_list_free_full(items, g_object_unref);
    if (reply.status == KeyStoreStatus::kOk) return reply;
    if (locked_seen) return Reply(KeyStoreStatus::kFailed, "secret service: keyring is locked");
    // Absence can only be believed when the keyring that would hold the entry is open.
    return CheckDefaultCollection(svc.p, dog, std::move(reply));
  }

  KeyStoreReply Set(std::string_view service, std::string_view account,
                    std::string_view value) override {
    std::lock_guard lk(mu_);
    Watchdog dog(timeout_);
    GPtr<SecretService> svc;
    if (KeyStoreReply c = Connect(dog, &svc.p); c.status != KeyStoreStatus::kOk) return c;
    GPtr<SecretCollection> coll;
    KeyStoreReply check = OpenDefaultCollection(svc.p, dog, &coll.p);
    if (check.status != KeyStoreStatus::kOk) return check;

    GErrorPtr err;
    std::string s(service), a(account);
    GHashTable* attrs = EntryAttributes(service, account);
    SecretValue* v =
        secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
    std::string label = s + " (" + a.substr(0, 16) + ")";
    SecretItem* item = secret_item_create_sync(coll.p, LocalSecretSchema(), attrs, label.c_str(), v,
                                               SECRET_ITEM_CREATE_REPLACE, dog.get(), &err.e);
    secret_value_unref(v);
    g_hash_table_unref(attrs);
    if (!item) return FromError(err.e, dog, "store in secret service");
    g_object_unref(item);
    return Reply(KeyStoreStatus::kOk, "");
  }

 private:
  // kOk with a connection to the secret service in `out`.
  static KeyStoreReply Connect(const Watchdog& dog, SecretService** out) {
    GErrorPtr err;
    *out = secret_service_get_sync(SECRET_SERVICE_NONE, dog.get(), &err.e);
    if (!*out) return FromError(err.e, dog, "connect secret service");
    return Reply(KeyStoreStatus::kOk, "");
  }

  // The lookup attributes of one entry; the caller unrefs the table.
  static GHashTable* EntryAttributes(std::string_view service, std::string_view account) {
    std::string s(service), a(account);
    return secret_attributes_build(LocalSecretSchema(), "service", s.c_str(), "account", a.c_str(),
                                   nullptr);
  }

  // kOk with the default collection when it exists and is unlocked.
  static KeyStoreReply OpenDefaultCollection(SecretService* svc, const Watchdog& dog,
                                             SecretCollection** out) {
    GErrorPtr err;
    *out = secret_collection_for_alias_sync(svc, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                            dog.get(), &err.e);
    if (err.e) return FromError(err.e, dog, "open default keyring");
    // A provider without a default keyring would have to prompt to create one.
    if (!*out) return Reply(KeyStoreStatus::kUnavailable, "secret service: no default keyring");
    if (secret_collection_get_locked(*out))
      return Reply(KeyStoreStatus::kFailed, "secret service: keyring is locked");
    return Reply(KeyStoreStatus::kOk, "");
  }

  static KeyStoreReply CheckDefaultCollection(SecretService* svc, const Watchdog& dog,
                                              KeyStoreReply not_found) {
    GPtr<SecretCollection> coll;
    KeyStoreReply check = OpenDefaultCollection(svc, dog, &coll.p);
    if (check.status != KeyStoreStatus::kOk) return check;
    return not_found;
  }

  std::mutex mu_;
  std::chrono::milliseconds timeout_;
};

}  // namespace

std::unique_ptr<KeyStore> NewSecretServiceKeyStore(std::chrono::milliseconds timeout) {
  return std::make_unique<SecretServiceKeyStore>(timeout);
}

}  // namespace tolv::platform
