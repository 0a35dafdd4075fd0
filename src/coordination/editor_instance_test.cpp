/*
 * Checks vault identity, the lifetime lock and folder removal on real temporary folders. Child
 * processes stand for separate launches, and threads show who waits for whom. The removal tests
 * fill the registry through its public calls, run Remove with a callback that deletes or fails,
 * and then look at what is left. They release the deletion before asking for the instance, because
 * that read would otherwise wait for the write side held by the same thread.
 */
#include "coordination/editor_instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "base/hash.h"
#include "base/path_util.h"
#include "coordination/cleanup_holds.h"
#include "coordination/editor_registry.h"
#include "coordination/sync_freeze.h"
#include "coordination/sync_locks.h"
#include "logging/log.h"
#include "tests/support/temp_dir.h"
#include "tests/support/threads.h"

namespace tolv::coordination {
namespace {

namespace fs = std::filesystem;
using testing::DoneWithin;
using testing::Start;
using testing::StillBlocked;

// A kind of its own, so a test can tell the callback's error from a refusal by Remove.
const ErrorKind kErrRemoveFailed{"remove failed"};

// The `.tolv` folder is made here because ReadOrCreateEditorInstance does not create it and fails
// without it.
std::string NewVault(const testing::TempDir& tmp, const std::string& name) {
  std::string v = tmp.Join(name);
  fs::create_directories(v + "/.tolv");
  return v;
}

// The length alone separates the two forms: a marker gives 32 hex digits, a temporary token has 26
// characters.
bool IsTemporaryToken(const std::string& t) {
  return t.size() == 26 &&
         t.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567") == std::string::npos;
}

std::vector<std::string> Markers(const std::string& vault) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(vault + "/.tolv")) {
    std::string n = e.path().filename();
    if (n.starts_with("tolv.lock.editor-")) out.push_back(n);
  }
  return out;
}

// Runs one launch of the program in a child process: activate the vault, print its instance.
std::string InstanceFromChildProcess(const std::string& vault) {
  int fds[2];
  if (::pipe(fds) != 0) return "";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ActivateVaultEditorInstance(vault);
    std::string inst = VaultEditorInstance(vault);
    // A short or failed write becomes exit code 1, which the parent reports as a failure. Leaving
    // through _exit skips the exit handlers and static destructors inherited from the test
    // process.
    ssize_t n = ::write(fds[1], inst.data(), inst.size());
    ::_exit(n == static_cast<ssize_t>(inst.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  // The parent's write end is closed by now; otherwise the read loop would never see end of file.
  std::string out;
  char buf[128];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return out;
}

TEST(EditorInstance, TwoLaunchesShareTheInstanceACopyElsewhereDoesNot) {
  testing::TempDir tmp;
  std::string v = NewVault(tmp, "vault");
  std::string first = InstanceFromChildProcess(v);
  // The added "/." checks that the path is cleaned before it is hashed: another spelling of the
  // folder gives the same identity.
  std::string second = InstanceFromChildProcess(v + "/.");
  ASSERT_EQ(first.size(), 32u);
  EXPECT_EQ(first, second);
  std::vector<std::string> markers = Markers(v);
  ASSERT_EQ(markers.size(), 1u);
  struct stat st;
  ASSERT_EQ(::stat((v + "/.tolv/" + markers[0]).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  // The expected value is rebuilt from its parts, path, NUL and marker, and 32 hex digits of the
  // hash stand for its first 16 bytes.
  std::string marker = markers[0].substr(std::string("tolv.lock.editor-").size());
  std::string material = v + std::string(1, '\0') + marker;
  EXPECT_EQ(first, base::Sha256Hex(material).substr(0, 32));

  // The parent process reads the marker left by the children, so it arrives at their identity as
  // well.
  ActivateVaultEditorInstance(v);
  EXPECT_EQ(VaultEditorInstance(v), first);

  // The copy carries the same marker file, so only the path can make the identities differ.
  fs::copy(v, tmp.Join("copy"), fs::copy_options::recursive);
  Result<std::string> copy = ReadOrCreateEditorInstance(tmp.Join("copy"));
  ASSERT_TRUE(copy);
  EXPECT_NE(*copy, first);
  EXPECT_EQ(VaultEditorInstance(""), "");
}

TEST(EditorInstance, BrokenMarkerStateGivesTemporaryInstanceAndOneWarning) {
  // This name is well formed, so the cases that use it fail for another reason: a second marker,
  // or an entry that is not a regular file.
  const std::string good = "tolv.lock.editor-" + std::string(32, 'a');
  struct Case {
    const char* name;
    std::function<void(const std::string&)> arrange;
  };
  const Case cases[] = {
      {"two markers",
       [&](const std::string& v) {
         testing::WriteFile(v + "/.tolv/" + good, "");
         testing::WriteFile(v + "/.tolv/tolv.lock.editor-" + std::string(32, 'b'), "");
       }},
      {"30 hex digits",
       [](const std::string& v) {
         // 30 digits are valid hex but decode to only 15 bytes.
         testing::WriteFile(v + "/.tolv/tolv.lock.editor-" + std::string(30, 'a'), "");
       }},
      {"not hex",
       [](const std::string& v) {
         // The length is right, but 'g' is no hex digit, so decoding fails.
         testing::WriteFile(v + "/.tolv/tolv.lock.editor-" + std::string(32, 'g'), "");
       }},
      {"marker is a folder",
       [&](const std::string& v) { fs::create_directory(v + "/.tolv/" + good); }},
      {"marker is a link",
       [&](const std::string& v) {
         // The target is a regular file, so the refusal shows that the link itself is examined.
         testing::WriteFile(v + "/target", "");
         fs::create_symlink(v + "/target", v + "/.tolv/" + good);
       }},
      {"metadata is a link",
       [](const std::string& v) {
         fs::remove(v + "/.tolv");
         // The link leads to a real folder, so a check that followed links would accept it.
         fs::create_directory(v + "/real");
         fs::create_directory_symlink(v + "/real", v + "/.tolv");
       }},
      {"metadata is a file",
       [](const std::string& v) {
         fs::remove(v + "/.tolv");
         testing::WriteFile(v + "/.tolv", "");
       }},
      {"metadata missing", [](const std::string& v) { fs::remove(v + "/.tolv"); }},
  };
  for (const Case& c : cases) {
    testing::TempDir tmp;
    std::string v = NewVault(tmp, "vault");
    c.arrange(v);
    EXPECT_FALSE(ReadOrCreateEditorInstance(v)) << c.name;
    // Capturing starts after the direct call, so the count covers the activation alone.
    logging::Capture cap;
    ActivateVaultEditorInstance(v);
    EXPECT_TRUE(IsTemporaryToken(VaultEditorInstance(v))) << c.name;
    EXPECT_EQ(cap.Count(logging::Level::kWarn), 1u) << c.name;
    EXPECT_TRUE(cap.Contains("[vault] using temporary editor instance (marker_error=")) << c.name;
    EXPECT_FALSE(cap.Contains(v)) << "the line never names the vault";
  }
  // Upper-case digits are a valid marker, used exactly as written.
  testing::TempDir tmp;
  std::string v = NewVault(tmp, "vault");
  std::string upper = std::string(32, 'A');
  testing::WriteFile(v + "/.tolv/tolv.lock.editor-" + upper, "");
  EXPECT_EQ(*ReadOrCreateEditorInstance(v),
            base::Sha256Hex(v + std::string(1, '\0') + upper).substr(0, 32));
}

TEST(EditorInstance, RequestHoldsOffDeletionAndWaitingDeletionHoldsOffNewRequests) {
  testing::TempDir tmp;
  std::string v = NewVault(tmp, "vault");
  ActivateVaultEditorInstance(v);
  std::string inst = VaultEditorInstance(v);
  EXPECT_FALSE(EnterVaultEditorRequest(v, "someone else"));
  EXPECT_FALSE(EnterVaultEditorRequest("", inst));
  std::optional<base::ScopedRelease> request = EnterVaultEditorRequest(v, inst);
  ASSERT_TRUE(request);
  // Set only once BeginVaultEditorDeletion has returned, that is, with the write side held.
  std::atomic<bool> deleting = false;
  auto deletion = Start([&] {
    VaultEditorDeletion d = BeginVaultEditorDeletion(v);
    deleting = true;
    std::this_thread::sleep_for(testing::kStaysBlocked);
    d.Release();
  });
  EXPECT_TRUE(StillBlocked(deletion));
  std::atomic<bool> second_admitted = false;
  // At this point the lock is held only by a reader. A lock that preferred readers would let this
  // request in.
  auto second = Start([&] { second_admitted = EnterVaultEditorRequest(v, inst).has_value(); });
  EXPECT_TRUE(StillBlocked(second)) << "a waiting deletion keeps new requests out";
  (*request)();
  // The call above ends the first request, which lets the deletion through and, after its Release,
  // the second request.
  EXPECT_TRUE(DoneWithin(deletion));
  EXPECT_TRUE(deleting);
  EXPECT_TRUE(DoneWithin(second));
  EXPECT_TRUE(second_admitted) << "no removal happened, so the instance still matches";
}

// Paths at several depths of one vault, plus a sibling whose folder name begins with the vault's
// name, to catch matching by bare string prefix.
struct RemovalFixture {
  testing::TempDir tmp;
  std::string v = NewVault(tmp, "vault");
  std::string a = v + "/personal/post/a.md", b = v + "/personal/post/b.md",
              c = v + "/personal/c.md", d = v + "/system/d.md", sibling = tmp.Join("vault2/x.md");
  // 60 zeros and 4 hex letters make the 64 hex digits that ValidViewToken asks for.
  std::string view = std::string(60, '0') + "beef";
};

TEST(EditorInstance, RemoveForgetsEverythingBelowAndRenewsTheInstance) {
  RemovalFixture f;
  ActivateVaultEditorInstance(f.v);
  std::string inst = VaultEditorInstance(f.v);
  MarkSyncEditor(f.a, {f.view});
  MarkSyncEditor(f.b);  // "unknown"
  // The poll lists a and c, so both get a view and a ready entry; without presence data the ready
  // text is "".
  ASSERT_TRUE(PollSyncEditors(f.v, f.view, {f.a, f.c}, {}));
  ASSERT_TRUE(FreezeSyncEditors(f.c, "T"));
  MarkSyncCache(f.d);
  MarkSyncEditor(f.sibling);
  // Read after the setup, which moves the generation itself, so a later increase comes from the
  // removal.
  uint64_t gen = ImageCleanupGeneration();

  VaultEditorDeletion deletion = BeginVaultEditorDeletion(f.v);
  EXPECT_EQ(deletion.directory(), f.v);
  bool called = false;
  Status st = deletion.Remove([&]() -> Status {
    called = true;
    fs::remove_all(f.v);
    return Ok();
  });
  // Must come before VaultEditorInstance and EnterVaultEditorRequest below, which take the read
  // side on this same thread.
  deletion.Release();
  ASSERT_TRUE(st);
  EXPECT_TRUE(called);
  EXPECT_NE(VaultEditorInstance(f.v), inst);
  EXPECT_FALSE(EnterVaultEditorRequest(f.v, inst));
  for (const std::string& p : {f.a, f.b, f.c}) EXPECT_FALSE(HasSyncEditorView(p)) << p;
  // This path had a cache mark and no view, so it checks that the marks are forgotten too.
  EXPECT_FALSE(HasSyncEditor(f.d));
  EXPECT_TRUE(SyncWriteAllowed(f.c)) << "the freeze is gone";
  EXPECT_TRUE(HasSyncEditorView(f.sibling));
  EXPECT_GT(ImageCleanupGeneration(), gen);
  // All counts must be zero, which also shows that the removal left no cleanup hold or subtree
  // lock of its own behind.
  EXPECT_EQ(SyncCoordinationSizesBelow(f.v), SyncCoordinationSizes{});
}

TEST(EditorInstance, RemoveRefusedWhileWritingBelowOrOverlappingAHold) {
  RemovalFixture f;
  ActivateVaultEditorInstance(f.v);
  std::string inst = VaultEditorInstance(f.v);
  struct Case {
    std::string write;  // a write in flight here ("" for none)
    std::string hold;   // a cleanup hold here ("" for none)
    bool refused;
  };
  // A hold on the parent folder refuses as well, since it covers the vault from above. The last
  // two rows lie in vault2, beside the vault, so the callback is reached and its own error comes
  // back.
  const Case cases[] = {
      {f.a, "", true},
      {f.v, "", true},  // the folder itself counts
      {"", f.v + "/personal", true},
      {"", f.tmp.path(), true},
      {f.sibling, "", false},
      {"", f.tmp.Join("vault2"), false},
  };
  for (const Case& c : cases) {
    // An empty release stands for "none". Both releases live to the end of the loop body, so the
    // write or hold is in force during Remove and gone before the next case.
    Result<base::ScopedRelease> write = c.write.empty()
                                            ? Result<base::ScopedRelease>(base::ScopedRelease())
                                            : BeginSyncActivity(c.write);
    ASSERT_TRUE(write);
    Result<base::ScopedRelease> hold = c.hold.empty()
                                           ? Result<base::ScopedRelease>(base::ScopedRelease())
                                           : HoldImageCleanup(c.hold);
    ASSERT_TRUE(hold);
    VaultEditorDeletion deletion = BeginVaultEditorDeletion(f.v);
    bool called = false;
    Status st = deletion.Remove([&]() -> Status {
      called = true;
      // Failing without deleting anything keeps the vault in place, so all cases can share one
      // fixture.
      return Fail(kErrRemoveFailed);
    });
    deletion.Release();
    ASSERT_FALSE(st);
    if (c.refused) {
      EXPECT_TRUE(Is(st.error(), kErrSyncEditorCheckpointRequired)) << c.write << c.hold;
      EXPECT_FALSE(called);
    } else {
      EXPECT_TRUE(Is(st.error(), kErrRemoveFailed)) << c.write << c.hold;
    }
    EXPECT_TRUE(fs::exists(f.v + "/.tolv"));
    EXPECT_EQ(VaultEditorInstance(f.v), inst) << "a refused or failed removal changes nothing";
  }
}

TEST(EditorInstance, ReadsBelowAFolderBeingRemovedWaitForTheRemoval) {
  RemovalFixture f;
  MarkSyncEditor(f.a, {f.view});
  VaultEditorDeletion deletion = BeginVaultEditorDeletion(f.v);
  // Declared outside the callback because the reader is still blocked when the callback returns.
  std::future<void> reader;
  Status st = deletion.Remove([&]() -> Status {
    reader = Start([&] { MarkSyncEditor(f.b, {f.view}); });
    EXPECT_TRUE(StillBlocked(reader));
    // A write below the folder is refused at once, while the registration above waits.
    EXPECT_TRUE(Is(SyncWriteAllowed(f.b).error(), kErrSyncEditorCheckpointRequired));
    return Fail(kErrRemoveFailed);
  });
  deletion.Release();
  EXPECT_TRUE(Is(st.error(), kErrRemoveFailed));
  // The reader can go on because Remove drops its hold and wakes the waiters even when the
  // callback fails.
  EXPECT_TRUE(DoneWithin(reader));
  EXPECT_TRUE(HasSyncEditorView(f.a)) << "a failed removal keeps the registrations";
  EXPECT_TRUE(HasSyncEditorView(f.b));
  EXPECT_TRUE(SyncWriteAllowed(f.b));
}

}  // namespace
}  // namespace tolv::coordination
