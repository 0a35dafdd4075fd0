/*
 * Drives the cloud scheduler through real vault opens and closes, with a fake sync client and a
 * fake image maintenance driver in place of the real ones. Opening a vault starts background tasks
 * that call the fakes; the fakes record those calls in shared fields, and the tests poll the
 * fields with Eventually before they assert. A test that needs a client or a failing step sets it
 * before the vault opens, so the background work meets it from the start. The last two tests skip
 * the background start and call RunImageMaintenance and ReconcileCloudFiles directly.
 */
#include "service/cloud_scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "base/path_util.h"
#include "models/conversations.h"
#include "models/mapper.h"
#include "service/lifecycle_test_fixture.h"

namespace tolv::service {
namespace {

using namespace std::chrono_literals;

// The scheduler calls this from its own tasks while the test thread reads it, hence the mutex
// around the recorded roots. `prepared` and `round` are filled in before the client is handed over
// and not changed after that.
class FakeClient final : public SyncClient {
 public:
  Result<RecoveryStep> prepared = RecoveryStep([](const Context&) { return Status(Ok()); });
  std::vector<LocalFile> round;  // handed to the callback once, when not empty

  Result<RecoveryStep> PrepareLocalOpen(const std::string& root) override {
    std::lock_guard lock(mu_);
    prepared_roots_.push_back(root);
    return prepared;
  }
  // One call stands for one start of the sync loop, so the length of LoopRoots() counts starts.
  void RunAutomatic(const Context& ctx, const std::string& root, const AfterRound& after) override {
    {
      std::lock_guard lock(mu_);
      loop_roots_.push_back(root);
    }
    if (after && !round.empty()) after(round);
    // Set after the callback has returned: a test that sees the flag also sees what the callback
    // recorded.
    rounds_done = true;
    // Keeps the loop occupied after its single round. The hour far outlasts a test, so the end has
    // to come from the context.
    ctx.WaitFor(std::chrono::hours(1));
  }
  // Returns a copy taken under the lock, so the caller compares it without holding anything.
  std::vector<std::string> LoopRoots() {
    std::lock_guard lock(mu_);
    return loop_roots_;
  }
  std::atomic<bool> rounds_done{false};

 private:
  std::mutex mu_;
  std::vector<std::string> prepared_roots_, loop_roots_;
};

// Lives in the fixture rather than in the driver, because the scheduler owns the driver and the
// counts are still read after it was closed.
struct MaintenanceLog {
  std::atomic<int> created{0}, steps{0}, closed{0};
  std::atomic<bool> with_client{false};
  // A plain string, unlike its neighbours: it may be read only after `created` or `steps` was seen
  // to have risen.
  std::string directory;
  Status step_result = Ok();
};

class FakeMaintenance final : public ImageMaintenance {
 public:
  explicit FakeMaintenance(MaintenanceLog* log) : log_(log) {}
  Status Step(const Context&) override {
    log_->steps++;
    return log_->step_result;
  }
  // Short enough for several steps to fit into one wait of a test.
  std::chrono::milliseconds NextDelay() override { return 10ms; }
  void Close() override { log_->closed++; }

 private:
  MaintenanceLog* log_;
};

class CloudSchedulerTest : public LifecycleTest {
 protected:
  void SetUp() override {
    LifecycleTest::SetUp();
    cloud_.Set(&CloudPorts::first_maintenance_delay, 10ms);
    cloud_.Set(&CloudPorts::new_image_maintenance,
               [this](const std::string& dir, std::shared_ptr<SyncClient> c,
                      std::chrono::hours grace, std::chrono::seconds delay) {
                 // These checks run inside the factory, so they cover the arguments of every
                 // driver the scheduler asks for.
                 EXPECT_EQ(grace, std::chrono::hours(24));
                 EXPECT_EQ(delay, std::chrono::seconds(2));
                 maintenance_.with_client = c != nullptr;
                 maintenance_.directory = dir;
                 maintenance_.created++;  // last: tests read the fields above once they see it
                 return std::make_unique<FakeMaintenance>(&maintenance_);
               });
  }
  void TearDown() override {
    LifecycleTest::TearDown();
    StopCloudScheduler();
    // The endpoint is set through a free function and does not end with the fixture, so it is put
    // back here rather than left to the next test.
    SetSyncEndpoint("", "");
  }
  // Has to run before OpenVaultAt. The port hands out the same fake at each call, which lets the
  // test keep watching the client that the scheduler uses. A second call replaces the client for
  // the next open.
  void UseClient(std::shared_ptr<FakeClient> client) {
    SetSyncEndpoint("https://cloud.test", "production");
    cloud_.Set(
        &CloudPorts::new_client,
        [client](const std::string&, const std::string&) -> Result<std::shared_ptr<SyncClient>> {
          return std::shared_ptr<SyncClient>(client);
        });
  }
  MaintenanceLog maintenance_;
};

TEST_F(CloudSchedulerTest, WithoutEndpointOnlyImageMaintenanceRuns) {
  maintenance_.step_result = Fail(Error("busy"));
  const std::string v = VaultDir("v");
  ASSERT_TRUE(OpenVaultAt(v));
  EXPECT_TRUE(CloudWorkRunning());
  // Each step fails with "busy", so reaching a second one shows that a failure postpones the work
  // instead of ending it.
  ASSERT_TRUE(Eventually([&] { return maintenance_.steps.load() >= 2; }));
  EXPECT_FALSE(maintenance_.with_client);
  EXPECT_EQ(maintenance_.directory, v);
  EXPECT_TRUE(log_.Contains("[attachment-cleanup] image maintenance deferred"));

  CloseVault();
  EXPECT_FALSE(CloudWorkRunning());
  EXPECT_EQ(maintenance_.closed.load(), 1);
  // Read after the close. The 50 ms that follow are five times the 10 ms between steps, so a loop
  // still alive would raise the count.
  int steps = maintenance_.steps.load();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(maintenance_.steps.load(), steps) << "no step after the close";
}

// The counterpart of the test above: with an endpoint set but no client to be had, image
// maintenance does not run on its own either.
TEST_F(CloudSchedulerTest, ConfiguredEndpointWithoutClientGetsNoCloudWork) {
  SetSyncEndpoint("https://cloud.test", "production");
  ASSERT_TRUE(OpenVaultAt(VaultDir("v")));
  EXPECT_FALSE(CloudWorkRunning());
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(maintenance_.created.load(), 0);
}

TEST_F(CloudSchedulerTest, RecoveryOutcomesAreLoggedAndTheLoopStillStarts) {
  struct Case {
    Result<RecoveryStep> prepared;
    const char* line;  // expected, or nullptr for none
    logging::Level level;
  };
  // The preparation succeeds here and the returned step fails once it is run. The error is
  // captured by value because the step outlives this call.
  auto failing = [](Error e) {
    return RecoveryStep([e](const Context&) { return Status(Fail(e)); });
  };
  // Covers both places of failure: the first two cases fail in the step, the third in
  // PrepareLocalOpen itself. The second and third share one wording and level; only
  // kErrSyncLocalRemoved gets its own line, at debug level.
  const std::vector<Case> cases = {
      {failing(Error(kErrSyncLocalRemoved)),
       "[sync] deferred local recovery superseded by a later operation", logging::Level::kDebug},
      {failing(Error("state unreadable")),
       "[sync] local copy recovery deferred: \"state unreadable\"", logging::Level::kWarn},
      {Fail(Error("stop state broken")),
       "[sync] local copy recovery deferred: \"stop state broken\"", logging::Level::kWarn},
      {RecoveryStep([](const Context&) { return Status(Ok()); }), nullptr, logging::Level::kInfo},
  };
  const std::string v = VaultDir("v");
  int opens = 0;
  for (const Case& c : cases) {
    // A new capture for each case, so a recovery line of an earlier case cannot satisfy a later
    // one.
    logging::Capture capture;
    // `created` is never reset between cases. The second open is therefore complete when it reads
    // 2, not 1.
    ++opens;
    auto client = std::make_shared<FakeClient>();
    client->prepared = c.prepared;
    UseClient(client);
    ASSERT_TRUE(OpenVaultAt(v));
    ASSERT_TRUE(Eventually([&] { return client->rounds_done.load(); }));
    EXPECT_EQ(client->LoopRoots(), std::vector<std::string>{v});
    // The driver is made on the maintenance task itself.
    ASSERT_TRUE(Eventually([&] { return maintenance_.created.load() == opens; }));
    EXPECT_TRUE(maintenance_.with_client);
    bool found = false;
    for (const auto& l : capture.Lines()) {
      // Selects by a word rather than by the expected text, so that an unexpected recovery line in
      // the last case is caught too.
      if (l.message.find("recovery") == std::string::npos) continue;
      found = true;
      ASSERT_NE(c.line, nullptr) << l.message;
      EXPECT_EQ(l.message, c.line);
      EXPECT_EQ(l.level, c.level);
    }
    EXPECT_EQ(found, c.line != nullptr);
    // Ends this case's loop before the next case installs another client.
    CloseVault();
    EXPECT_FALSE(CloudWorkRunning());
  }
}

TEST_F(CloudSchedulerTest, RoundThatChangedFilesReconcilesIndexThenCloudFiles) {
  std::vector<std::string> calls;
  std::mutex calls_mu;
  // The ports are called from a background task, so the list is written under a lock.
  auto note = [&](const std::string& what) {
    std::lock_guard lock(calls_mu);
    calls.push_back(what);
  };
  // The boot pipeline runs the same reconciliations; only the round's are looked at here.
  for (auto step : {&BootSteps::reconcile_index, &BootSteps::reconcile_conversations,
                    &BootSteps::reconcile_doc_tags}) {
    boot_.Set(step, [](const BootEnv&) {});
  }
  ports_.Set(&LifecyclePorts::reconcile_index,
             [&](const Context&, const VaultScope&) { note("index"); });
  ports_.Set(&LifecyclePorts::reset_sticky_cache, [&] { note("sticky"); });
  ports_.Set(&LifecyclePorts::reconcile_conversations,
             [&](const VaultScope&) { note("conversations"); });
  ports_.Set(&LifecyclePorts::reconcile_doc_tags,
             [&](const Context&, const VaultScope&) { note("tags"); });
  auto client = std::make_shared<FakeClient>();
  // One changed sticky file is enough for all four calls, the conversation pass included, although
  // the round holds no chat file.
  client->round = {{{"personal/sticky/card-1.md", false}, "available"}};
  UseClient(client);
  ASSERT_TRUE(OpenVaultAt(VaultDir("v")));
  ASSERT_TRUE(Eventually([&] { return client->rounds_done.load(); }));
  std::lock_guard lock(calls_mu);
  // The close resets the sticky cache too; only the round's calls are looked at.
  EXPECT_EQ(calls, (std::vector<std::string>{"index", "sticky", "conversations", "tags"}));
}

TEST_F(CloudSchedulerTest, ManagerLoopRunsOnlyWithoutAVault) {
  auto manager = std::make_shared<FakeClient>();
  EnsureManagerCloudScheduler(manager);
  ASSERT_TRUE(Eventually([&] { return manager->rounds_done.load(); }));
  EXPECT_EQ(manager->LoopRoots(), std::vector<std::string>{""});
  EXPECT_TRUE(log_.Contains("[sync] vault manager scheduler started"));
  EnsureManagerCloudScheduler(manager);  // already running: nothing new

  ASSERT_TRUE(OpenVaultAt(VaultDir("v")));
  EXPECT_TRUE(log_.Contains("[sync] vault manager scheduler stopped"));
  EnsureManagerCloudScheduler(manager);  // a vault is open: its own work covers sync
  EXPECT_EQ(manager->LoopRoots().size(), 1u);
  // Contains() cannot tell one start from two, so the lines are counted: neither of the later
  // Ensure calls may add one.
  size_t starts = 0;
  for (const auto& l : log_.Lines())
    starts += l.message == "[sync] vault manager scheduler started";
  EXPECT_EQ(starts, 1u);
  ASSERT_TRUE(Eventually([&] { return maintenance_.steps.load() >= 1; }))
      << "the vault's own work replaced the manager's";
}

TEST_F(CloudSchedulerTest, ImageMaintenanceEndsWhenTheVaultLockIsNotOurs) {
  // Runs on the test's own thread under a context that is never cancelled, so the call returns
  // only if it ends by itself. The driver is still made and closed once, without a single step.
  RunImageMaintenance(Context::Background(), VaultDir("never-locked"), nullptr);
  EXPECT_EQ(maintenance_.steps.load(), 0);
  EXPECT_EQ(maintenance_.closed.load(), 1);
}

TEST_F(CloudSchedulerTest, DeletedCloudConversationsLoseTheirRowsWhenTheFileIsGone) {
  const std::string v = VaultDir("v");
  ASSERT_TRUE(OpenVaultAt(v));
  models::VaultDB db = models::CurrentDB();
  auto add = [&](const std::string& uuid) {
    models::Conversation c;
    c.title = uuid;
    c.uuid = uuid;
    {
      // The session ends with this block, before InsertMessage goes to the database through `db`.
      auto s = db.Acquire();
      EXPECT_TRUE(s);
      EXPECT_TRUE(models::InsertRow(*s, c));
    }
    models::Message m;
    m.conversation_id = c.id;
    m.role = "user";
    m.content = "hello";
    EXPECT_TRUE(models::InsertMessage(db, m));
    return c.id;
  };
  int64_t gone_id = add("gone-uuid");
  int64_t kept_id = add("kept-uuid");
  int64_t nested_id = add("nested-uuid");
  // The only one of the three conversations with a file on disk.
  testing::WriteFile(v + "/personal/chat/kept-uuid.chat.json", "{}");

  int sticky_resets = 0;
  ports_.Set(&LifecyclePorts::reset_sticky_cache, [&] { sticky_resets++; });
  bool conversations = false;
  ports_.Set(&LifecyclePorts::reconcile_conversations,
             [&](const VaultScope&) { conversations = true; });
  // Of the chat entries only gone-uuid should lose its rows: kept-uuid is not marked deleted, and
  // nested-uuid lies in a subfolder, where a file does not stand for a conversation row.
  std::vector<LocalFile> files = {
      {{"personal/chat/gone-uuid.chat.json", true}, "deleted"},
      {{"personal/chat/kept-uuid.chat.json", true}, "dirty"},
      {{"personal/chat/sub/nested-uuid.chat.json", true}, "deleted"},
      {{"personal/sticky/a.md", false}, "available"},
      {{"personal/sticky/b.md", false}, "dirty"},
      {{"personal/sticky/c.md", false}, "conflict"},
  };
  // The tag pass runs under the round's context: one already ended reaches it as ended.
  std::optional<bool> tags_saw_done;
  ports_.Set(&LifecyclePorts::reconcile_doc_tags,
             [&](const Context& c, const VaultScope&) { tags_saw_done = c.Done(); });
  auto round = Context::WithCancel(Context::Background());
  round.Cancel();
  ASSERT_TRUE(ReconcileCloudFiles(round, files));
  // Three sticky files with three different states, yet one reset for the whole list.
  EXPECT_EQ(sticky_resets, 1);
  EXPECT_TRUE(conversations);
  EXPECT_EQ(tags_saw_done, true);

  auto gone = models::FindConvByUUID(db, "gone-uuid");
  // The outer result says that the lookup worked, the inner optional that no row was found.
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->has_value());
  auto gone_msgs = models::GetMessages(db, gone_id);
  ASSERT_TRUE(gone_msgs);
  EXPECT_TRUE(gone_msgs->empty());
  for (int64_t id : {kept_id, nested_id}) {
    auto msgs = models::GetMessages(db, id);
    ASSERT_TRUE(msgs);
    EXPECT_EQ(msgs->size(), 1u) << id;
  }

  // A database failure stops the walk and is returned.
  cloud_.Set(&CloudPorts::delete_conversation_rows,
             [](const std::string&) -> Result<bool> { return Fail(Error("database locked")); });
  // Cleared because the first call set it. Still false after the failure, it shows that the
  // conversation pass was not reached.
  conversations = false;
  auto st = ReconcileCloudFiles(Context::Background(),
                                {{{"personal/chat/other.chat.json", true}, "deleted"}});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "database locked");
  EXPECT_FALSE(conversations);
}

}  // namespace
}  // namespace tolv::service
