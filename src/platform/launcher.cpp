/*
 * Starts programs that outlive the call, and asks the desktop's file manager over D-Bus to show
 * files. SpawnDetached prepares descriptors, signals and process group, spawns, and leaves the
 * exit status to a background thread. ShowItemsInFileManager finds a bus address, opens a
 * connection of its own and makes one call, with a Watchdog cancelling whichever blocking step is
 * running when time is up. The two paths share no state.
 */
#include "platform/launcher.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

extern char** environ;

namespace tolv::platform {
namespace {

// Frees what posix_spawn's attributes hold on every way out.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Waits on a detached thread so that the finished child does not stay a zombie while the caller
// moves on. The exit status is dropped. Once the child is reaped the system may reuse its number,
// so the pid identifies it only until then.
void Reap(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// The session bus address, without ever starting a bus: the environment's, else the
// per-user socket of the runtime folder when one is there.
std::string SessionBusAddress() {
  // A variable that is set but empty counts as unset.
  if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"); env && *env) return env;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return "";
  std::string socket = std::string(runtime) + "/bus";
  struct stat st{};
  if (stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return "";
  // A D-Bus address gives characters such as the comma a meaning of their own, so a comma in the
  // folder's name has to become %2C.
  gchar* escaped = g_dbus_address_escape_value(socket.c_str());
  std::string address = std::string("unix:path=") + escaped;
  g_free(escaped);
  return address;
}

// Cancels `cancellable` when `timeout` passes before the object is destroyed, so a bus that
// accepts the connection and then hangs cannot hold the caller.
class Watchdog {
 public:
  Watchdog(GCancellable* cancellable, std::chrono::milliseconds timeout)
      : thread_([this, cancellable, timeout] {
          std::unique_lock lock(mu_);
          // The predicate makes spurious wakeups harmless: wait_for returns false only if done_ is
          // still unset at the deadline.
          if (!cv_.wait_for(lock, timeout, [this] { return done_; }))
            g_cancellable_cancel(cancellable);
        }) {}
  ~Watchdog() {
    {
      // Setting done_ under the lock keeps the wakeup from falling between the thread's check and
      // its sleep, which would make the join below wait out the whole timeout.
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;  // guarded by mu_
  // Must stay the last member: the thread starts during construction and uses the mutex, condition
  // variable and flag at once.
  std::thread thread_;
};

// Takes ownership of `err` and frees it; null is accepted.
std::string TakeError(GError* err) {
  std::string text = err && err->message ? err->message : "unknown bus error";
  if (err) g_error_free(err);
  return text;
}

}  // namespace

SysResult<pid_t> SpawnDetached(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return std::unexpected(EINVAL);
  SpawnSetup setup;
  for (int fd : {0, 1, 2}) {
    int rc = posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null",
                                              fd == 0 ? O_RDONLY : O_WRONLY, 0);
    // The posix_spawn family returns the error number instead of setting errno.
    if (rc != 0) return std::unexpected(rc);
  }
  // The server may block or ignore signals for its own handling; the child starts clean.
  sigset_t empty, all;
  sigemptyset(&empty);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attr, &empty);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  // Group 0 means a new process group led by the child, so a Ctrl-C at the server's terminal does
  // not reach it.
  posix_spawnattr_setpgroup(&setup.attr, 0);
  // Without its flag, each attribute set above would be ignored.
  posix_spawnattr_setflags(&setup.attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers borrow from argv, which stays alive through the spawn; the cast only satisfies
  // the C signature.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &setup.actions, &setup.attr, args.data(), environ);
  if (rc != 0) return std::unexpected(rc);
  Reap(pid);
  return pid;
}

std::expected<void, std::string> ShowItemsInFileManager(const std::vector<std::string>& paths,
                                                        std::chrono::milliseconds timeout) {
  std::string address = SessionBusAddress();
  if (address.empty()) return std::unexpected("no session bus");

  // Declared before the watchdog, so it outlives the watchdog's last use of it.
  std::unique_ptr<GCancellable, decltype(&g_object_unref)> owned(g_cancellable_new(),
                                                                 &g_object_unref);
  GCancellable* cancellable = owned.get();
  // One deadline covers connecting and calling: with a timeout of 5 s and 2 s spent connecting,
  // the call is cancelled after about 3 s, although its own limit below is the full 5.
  Watchdog watchdog(cancellable, timeout);
  GError* err = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable, &err);
  if (!bus) return std::unexpected(TakeError(err));

  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const std::string& p : paths) {
    // Gives null for a path that is not absolute; such a path is left out and the rest are still
    // shown.
    gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
    if (uri) {
      g_variant_builder_add(&uris, "s", uri);
      g_free(uri);
    }
  }
  // g_variant_new consumes the builder, and the call takes over the floating arguments, so neither
  // is freed here.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, static_cast<int>(timeout.count()), cancellable, &err);
  std::expected<void, std::string> result;
  if (reply)
    g_variant_unref(reply);
  else
    result = std::unexpected(TakeError(err));
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return result;
}

}  // namespace tolv::platform
