/*
 * Runs real child processes and real D-Bus calls to check how helpers are started and how items
 * are shown. In the first SpawnDetached cases a child writes what it received into a temporary
 * folder and the test polls for it, since the start does not wait for the child. The
 * FileManagerLive cases need a session bus: LiveBus runs this same binary again under
 * dbus-run-session with TOLV_TEST_SESSION_BUS set, and without that variable they skip. There
 * FakeFileManager answers from a thread with its own main context, which leaves the test's thread
 * free to block in the call.
 */
#include "platform/launcher.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "tests/support/eventually.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

namespace tolv::platform {
namespace {

namespace fs = std::filesystem;
using testing::Eventually;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// A program that records its arguments, one per line, then what its standard input, output
// and error are, into $RECORD (written whole, then renamed into place).
void WriteRecorder(const std::string& path) {
  // Descriptor 3 keeps the original standard output, because the braces send descriptor 1 to the
  // record file. `$$` stays the shell's pid even though readlink runs as its child.
  WriteFile(path,
            "#!/bin/sh\n"
            "exec 3>&1\n"
            "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n"
            "  readlink /proc/$$/fd/0 /proc/$$/fd/3 /proc/$$/fd/2; } > \"$RECORD.tmp\"\n"
            "mv \"$RECORD.tmp\" \"$RECORD\"\n");
  fs::permissions(path, fs::perms::owner_all);
}

// The process state letter of `pid` from /proc, or "" once it is gone.
std::string ProcState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // A zombie still has a stat file and gives "Z", so "" means the child was reaped as well as
  // finished.
  if (!std::getline(in, line)) return "";
  size_t close = line.rfind(')');
  // The name in parentheses may itself hold ")", so the last one counts: in "42 (a) b) S 1" the
  // state S stands two characters after it.
  return close == std::string::npos || close + 2 >= line.size() ? "" : line.substr(close + 2, 1);
}

TEST(SpawnDetached, EveryArgumentArrivesAsItWasGivenWithTheStreamsOnTheNullDevice) {
  TempDir tmp;
  std::string program = tmp.Join("bin/recorder");
  WriteRecorder(program);
  testing::ScopedEnv record("RECORD", tmp.Join("record").c_str());
  // A shell would expand, split or unquote these; `$(touch pwned)` would leave a file behind,
  // which the checks below look for.
  const std::vector<std::string> args = {program, "/v/a file.pdf",      "$(touch pwned)",
                                         "a;b|c", "'quoted' \"twice\"", "-R"};
  auto pid = SpawnDetached(args);
  ASSERT_TRUE(pid) << pid.error();
  ASSERT_TRUE(Eventually([&] { return fs::exists(tmp.Join("record")); }));
  std::ostringstream want;
  // Starts at 1 because the script's "$@" leaves out the program itself.
  for (size_t i = 1; i < args.size(); ++i) want << args[i] << "\n";
  want << "/dev/null\n/dev/null\n/dev/null\n";
  EXPECT_EQ(ReadFile(tmp.Join("record")), want.str());
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(tmp.Join("pwned")));
  // Reaped in the background: no zombie stays behind.
  EXPECT_TRUE(Eventually([&] { return ProcState(*pid).empty(); })) << "state " << ProcState(*pid);
}

TEST(SpawnDetached, TheChildDoesNotInheritBlockedSignals) {
  // The server blocks its stop signals for a signal thread; an opener started from it must
  // still stop on them. cp copies its own status, which shows the mask it started with.
  TempDir tmp;
  sigset_t stop, before;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  // A child starts with the mask of the thread that creates it, so the signals are blocked just
  // around the start. The old mask returns before the first ASSERT, which could leave the test
  // early.
  pthread_sigmask(SIG_BLOCK, &stop, &before);
  auto pid = SpawnDetached({"cp", "/proc/self/status", tmp.Join("status")});
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ASSERT_TRUE(pid) << pid.error();
  // Waits for cp to end, not for the file to appear, since the file exists before its content is
  // complete.
  ASSERT_TRUE(Eventually([&] { return ProcState(*pid).empty(); }));
  std::string status = ReadFile(tmp.Join("status"));
  // The mask is hexadecimal with signal n at bit n-1: inherited blocks of SIGINT (2) and SIGTERM
  // (15) would read 0000000000004002.
  EXPECT_NE(status.find("SigBlk:\t0000000000000000\n"), std::string::npos) << status;
}

TEST(SpawnDetached, AProgramFoundThroughThePathAndOneThatIsMissing) {
  TempDir tmp;
  WriteRecorder(tmp.Join("bin/recorder-in-path"));
  // The old PATH stays behind the new folder because the recorder script itself needs readlink and
  // mv.
  std::string path = tmp.Join("bin") + ":" + (getenv("PATH") ? getenv("PATH") : "");
  testing::ScopedEnv search("PATH", path.c_str());
  testing::ScopedEnv record("RECORD", tmp.Join("record").c_str());
  ASSERT_TRUE(SpawnDetached({"recorder-in-path", "x"}));
  ASSERT_TRUE(Eventually([&] { return fs::exists(tmp.Join("record")); }));
  EXPECT_TRUE(ReadFile(tmp.Join("record")).starts_with("x\n"));

  auto missing = SpawnDetached({"no-such-program-anywhere", "x"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ENOENT);
  EXPECT_EQ(SpawnDetached({}).error(), EINVAL);
}

TEST(ShowItemsInFileManager, WithoutASessionBusItFailsFastAndStartsNone) {
  TempDir tmp;
  // The cast gives both list elements the type const char*; a bare nullptr has a type of its own
  // and the loop would not compile.
  for (const char* address : {static_cast<const char*>(nullptr), "unix:path=/nonexistent/bus"}) {
    testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", address);
    testing::ScopedEnv runtime("XDG_RUNTIME_DIR", tmp.path().c_str());
    testing::ScopedEnv display("DISPLAY", ":99");  // would invite an autolaunched bus
    auto t0 = std::chrono::steady_clock::now();
    auto shown = ShowItemsInFileManager({"/tmp/x"}, std::chrono::milliseconds(2000));
    EXPECT_FALSE(shown);
    // One second is half the timeout passed above, so a call that merely waited until its timeout
    // would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  }
  EXPECT_FALSE(fs::exists(tmp.Join("bus")));
}

// Runs the FileManagerLive cases inside a private session bus.
TEST(ShowItemsInFileManager, LiveBus) {
  // The filter below already leaves this case out of the inner run; this check also stops the
  // nesting when the whole binary is started with the variable set.
  if (getenv("TOLV_TEST_SESSION_BUS")) GTEST_SKIP() << "already inside the session";
  if (!testing::HaveProgram("dbus-run-session")) GTEST_SKIP() << "dbus-run-session not installed";
  TempDir scratch;
  auto r = testing::RunProcess(
      {"dbus-run-session", "--", testing::SelfExe(), "--gtest_filter=FileManagerLive.*"},
      {{"TOLV_TEST_SESSION_BUS", "1"}, {"XDG_RUNTIME_DIR", scratch.path()}});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // An exit code of 0 does not prove that the cases ran, as skipped ones give it too. The 3 must
  // follow the number of FileManagerLive cases.
  EXPECT_NE(r.output.find("[  PASSED  ] 3 tests"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("SKIPPED"), std::string::npos) << r.output;
}

// A file manager on the session bus that records the items it is asked to show, or, when
// `hang` is set, never answers.
class FakeFileManager {
 public:
  explicit FakeFileManager(bool hang) : hang_(hang) {
    ctx_ = g_main_context_new();
    loop_ = g_main_loop_new(ctx_, false);
    std::mutex ready_mu;
    std::condition_variable ready_cv;
    bool ready = false;
    thread_ = std::thread([&] {
      // GLib delivers an object's method calls in the context that was the thread default at
      // registration, so this must come before Register().
      g_main_context_push_thread_default(ctx_);
      bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
      if (bus_) Register();
      {
        std::lock_guard lock(ready_mu);
        ready = true;
      }
      ready_cv.notify_all();
      if (bus_) g_main_loop_run(loop_);
      g_main_context_pop_thread_default(ctx_);
    });
    // Returns only after the bus setup has ended, well or badly, so a test can read owns_name()
    // without a lock.
    std::unique_lock lock(ready_mu);
    ready_cv.wait(lock, [&] { return ready; });
  }
  ~FakeFileManager() {
    // The quit is queued on the context and carried out by the loop. Called directly, it could
    // come before g_main_loop_run, which would then run on and block the join.
    g_main_context_invoke(
        ctx_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    for (GDBusMethodInvocation* inv : unanswered_) g_object_unref(inv);
    if (bus_) {
      g_dbus_connection_unregister_object(bus_, registration_);
      g_object_unref(bus_);
    }
    g_main_loop_unref(loop_);
    g_main_context_unref(ctx_);
  }
  bool owns_name() const { return owns_name_; }
  // Returns a copy under the lock, because OnShowItems appends on the loop's thread.
  std::vector<std::string> Uris() {
    std::lock_guard lock(mu_);
    return uris_;
  }

 private:
  void Register() {
    static constexpr const char* kXml =
        "<node><interface name='org.freedesktop.FileManager1'>"
        "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/>"
        "</method></interface></node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    // The captureless lambda serves as the C callback; `this`, given at registration, comes back
    // as `self`.
    static const GDBusInterfaceVTable kVTable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* params, GDBusMethodInvocation* inv,
           gpointer self) { static_cast<FakeFileManager*>(self)->OnShowItems(params, inv); },
        nullptr,
        nullptr,
        {}};
    // The object is registered before the name is requested, so a caller that finds the name also
    // finds the object.
    registration_ =
        g_dbus_connection_register_object(bus_, "/org/freedesktop/FileManager1",
                                          info->interfaces[0], &kVTable, this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (reply) {
      guint32 code = 0;
      g_variant_get(reply, "(u)", &code);
      // Any reply other than 1, like a failed call, leaves the name counted as not owned.
      owns_name_ = code == 1;
      g_variant_unref(reply);
    }
  }
  void OnShowItems(GVariant* params, GDBusMethodInvocation* inv) {
    if (hang_) {
      // Holding the invocation without a reply leaves the caller waiting until its own timeout.
      unanswered_.push_back(static_cast<GDBusMethodInvocation*>(g_object_ref(inv)));
      return;
    }
    GVariantIter* iter = nullptr;
    const gchar* startup = nullptr;
    // `as` allocates an iterator that must be freed below, while `&s` only borrows from `params`;
    // emplace_back makes the lasting copy.
    g_variant_get(params, "(as&s)", &iter, &startup);
    const gchar* uri = nullptr;
    {
      std::lock_guard lock(mu_);
      while (g_variant_iter_next(iter, "&s", &uri)) uris_.emplace_back(uri);
    }
    g_variant_iter_free(iter);
    // Replies after the URIs are stored, so they are visible in Uris() once the caller's call has
    // succeeded.
    g_dbus_method_invocation_return_value(inv, nullptr);
  }

  bool hang_;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  guint registration_ = 0;
  bool owns_name_ = false;
  std::vector<GDBusMethodInvocation*> unanswered_;  // touched on the loop's thread only
  std::mutex mu_;
  std::vector<std::string> uris_;  // guarded by mu_
  std::thread thread_;
};

class FileManagerLive : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running.
    if (!getenv("TOLV_TEST_SESSION_BUS")) GTEST_SKIP() << "runs inside LiveBus";
  }
};

TEST_F(FileManagerLive, TheFileManagerIsAskedToShowTheItemsAsFileUris) {
  FakeFileManager manager(false);
  ASSERT_TRUE(manager.owns_name());
  auto shown = ShowItemsInFileManager({"/v/personal/post/a b#1.md"}, std::chrono::seconds(2));
  ASSERT_TRUE(shown) << shown.error();
  // The blank becomes %20 and "#" becomes %23; a plain "#" would start a URI fragment and cut the
  // file name short.
  EXPECT_EQ(manager.Uris(), std::vector<std::string>{"file:///v/personal/post/a%20b%231.md"});
}

TEST_F(FileManagerLive, ABusWithoutAFileManagerIsAFailure) {
  auto t0 = std::chrono::steady_clock::now();
  auto shown = ShowItemsInFileManager({"/v/a.md"}, std::chrono::seconds(2));
  EXPECT_FALSE(shown);
  // The failure must come from the bus's answer, not from using up the two seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

TEST_F(FileManagerLive, AFileManagerThatNeverAnswersIsGivenUpOnInTime) {
  FakeFileManager manager(true);
  ASSERT_TRUE(manager.owns_name());
  auto t0 = std::chrono::steady_clock::now();
  auto shown = ShowItemsInFileManager({"/v/a.md"}, std::chrono::milliseconds(300));
  EXPECT_FALSE(shown);
  auto took = std::chrono::steady_clock::now() - t0;
  // The lower bound shows that the call really waited for an answer, with 50 ms of slack below the
  // 300 ms timeout.
  EXPECT_GE(took, std::chrono::milliseconds(250));
  EXPECT_LT(took, std::chrono::seconds(2));
}

}  // namespace
}  // namespace tolv::platform
