/*
 * Drives presence polls, freezes, automatic refreshes and cleanup holds through their public
 * functions, with plain calls playing the part of editors. The usual path is that a poll registers
 * a view on a file, a freeze takes a token, later polls hand in buffers under that token, and
 * releasing or applying the freeze makes the file writable again. All of this state belongs to the
 * process and not to a fixture. The tests therefore keep apart by using files below their own
 * temporary folder and view tokens no other test uses, and several release their freeze before
 * they end.
 */
#include "coordination/editor_registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>

#include "base/hash.h"
#include "base/text_format.h"
#include "coordination/cleanup_holds.h"
#include "coordination/editor_checkpoint.h"
#include "coordination/sync_freeze.h"
#include "coordination/sync_locks.h"
#include "logging/log.h"
#include "tests/support/temp_dir.h"
#include "tests/support/threads.h"

namespace tolv::coordination {
namespace {

using testing::DoneWithin;
using testing::Start;
using testing::StillBlocked;

// A valid token is 64 hex digits, so `c` has to be one. Give each new test an unused digit:
// sequences are stored per view and not per path, so a shared view could have its low sequences
// refused as stale.
std::string View(char c) { return std::string(64, c); }
// Pads with zeros to the full 64 digits; 101 becomes 62 zeros followed by 65.
std::string ViewN(int n) { return fmt::format("{:064x}", n); }

// With `applied` false this is a buffer hand-in; with `applied` true it acknowledges a reload, and
// the tests then leave `content` empty. Fields not set here keep their defaults.
SyncEditorSnapshot HandIn(const std::string& path, const std::string& token,
                          const std::string& content, bool dirty, bool applied = false) {
  SyncEditorSnapshot s;
  s.path = path;
  s.token = token;
  s.content = content;
  s.dirty = dirty;
  s.applied = applied;
  return s;
}

// The name joins the view and a hash of the path, so two views of one file get separate
// checkpoints and the slashes of the path stay out of the file name.
std::string CheckpointFile(const std::string& root, const std::string& view,
                           const std::string& path) {
  return root + "/.sync-recovery/editors/" + view + "-" + base::Sha256Hex(path) + ".json";
}

// A vault-like root with one file; each test gets its own paths.
struct Fixture {
  // Members initialise in declaration order: `root` reads `tmp`, and both file paths read `root`,
  // so this order must stay.
  testing::TempDir tmp;
  std::string root = tmp.path();
  std::string doc = root + "/personal/post/a.md";
  std::string other = root + "/personal/post/b.md";
};

TEST(EditorRegistry, SequencesMustRiseAndStayBelowTwoToThe53) {
  Fixture f;
  const std::string v = View('1');
  ASSERT_TRUE(PollSyncEditors(f.root, v, {f.doc}, {}, EditorPollPresence{{}, 7}));
  // 5 is below the stored 7. The empty path list would close the file if the poll were accepted,
  // which makes the check on the view below meaningful.
  Result<std::vector<SyncEditorSnapshot>> stale =
      PollSyncEditors(f.root, v, {}, {}, EditorPollPresence{{}, 5});
  ASSERT_FALSE(stale);
  EXPECT_TRUE(Is(stale.error(), kErrSyncEditorReportStale));
  EXPECT_EQ(stale.error().message(), "sync_editor_report_stale");
  EXPECT_TRUE(HasSyncEditorView(f.doc)) << "a refused poll changes nothing";
  // An equal sequence is stale too; 8 is the first one accepted after 7.
  EXPECT_TRUE(Is(ReportEditorPresence(v, {}, 7).error(), kErrSyncEditorReportStale));
  EXPECT_TRUE(ReportEditorPresence(v, {f.doc}, 8));

  // The limit itself is refused with a different error from a stale report. It is not stored
  // either, or the next report, one lower, would be stale.
  Status too_big = ReportEditorPresence(v, {}, uint64_t{1} << 53);
  EXPECT_TRUE(Is(too_big.error(), kErrSyncEditorCheckpointRequired));
  EXPECT_TRUE(ReportEditorPresence(v, {}, (uint64_t{1} << 53) - 1));

  // A view that never sends a sequence is never stale.
  const std::string w = View('2');
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(PollSyncEditors(f.root, w, {f.doc}, {}));
}

TEST(EditorRegistry, MalformedViewTokensAreRefused) {
  Fixture f;
  // In turn: empty, one digit short, one digit too long, the right length with a non-hex letter,
  // and the name the registry reserves for readers without a token.
  for (const std::string& bad : {std::string(""), std::string(63, 'a'), std::string(65, 'a'),
                                 std::string(63, 'a') + "g", std::string("unknown")}) {
    Result<std::vector<SyncEditorSnapshot>> r = PollSyncEditors(f.root, bad, {f.doc}, {});
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(Is(r.error(), kErrSyncEditorCheckpointRequired));
    EXPECT_EQ(r.error().message(), "sync_editor_checkpoint_required");
    EXPECT_TRUE(Is(ReportEditorPresence(bad, {f.doc}).error(), kErrSyncEditorCheckpointRequired));
  }
  EXPECT_FALSE(HasSyncEditorView(f.doc));
  // Upper and lower case hex digits are both accepted, even mixed in one token.
  EXPECT_TRUE(PollSyncEditors(f.root, std::string(32, 'A') + std::string(32, 'f'), {f.doc}, {}));
}

TEST(EditorRegistry, ReadWithoutValidTokenRegistersUnknownForGood) {
  Fixture f;
  MarkSyncEditor(f.doc, {"not-a-token"});
  SyncEditorInspection in = InspectSyncEditor(f.doc);
  EXPECT_EQ(in.views, 1);
  EXPECT_TRUE(in.unknown);
  // The unknown view can never hand in a buffer, so a freeze that waited for it could not
  // complete; it is refused at once.
  EXPECT_TRUE(Is(FreezeSyncEditors(f.doc, "t").error(), kErrSyncEditorCheckpointRequired));
  // An empty list closes only the files of the polling view, so the unknown view stays registered.
  ASSERT_TRUE(PollSyncEditors(f.root, View('3'), {}, {}));
  EXPECT_TRUE(InspectSyncEditor(f.doc).unknown);
  EXPECT_TRUE(FreezeSyncEditors(f.other, "t")) << "a path nobody has open can be frozen";
  // With no participants the buffers are complete from the start: the result is an empty map and
  // not the error given while a buffer is missing.
  EXPECT_EQ(*SyncEditorBuffers(f.other, "t"), (std::map<std::string, std::string>{}));
  ReleaseSyncFreeze(f.other, "t");
}

TEST(EditorRegistry, ReadWithSequenceRaisesTheStoredOne) {
  Fixture f;
  const std::string v = View('4');
  MarkSyncEditor(f.doc, {v, "9"});
  // The read stored 9, so a report of 9 is not above it, while 10 is.
  EXPECT_TRUE(Is(ReportEditorPresence(v, {f.doc}, 9).error(), kErrSyncEditorReportStale));
  EXPECT_TRUE(ReportEditorPresence(v, {f.doc}, 10));
  MarkSyncEditor(f.doc, {v, "3"});  // lower: ignored
  EXPECT_TRUE(ReportEditorPresence(v, {f.doc}, 11));
}

TEST(EditorRegistry, PollDropsUnlistedPathsAndCancelsAutomaticRefresh) {
  Fixture f;
  const std::string v = View('5');
  logging::Capture cap;
  ASSERT_TRUE(PollSyncEditors(f.root, v, {f.doc, f.other}, {},
                              EditorPollPresence{{{f.doc, "h1"}, {f.other, "h2"}}, 1}));
  // Pending is returned as an error, yet the request has taken effect: the ready text matches, the
  // file is now frozen, and the buffer of the view is awaited.
  EXPECT_TRUE(
      Is(PrepareSyncEditorRefresh(f.other, "auto", "h2").error(), kErrSyncEditorCheckpointPending));
  // Leaving the second file out of the complete list closes its only view, and that ends the
  // automatic freeze on it.
  ASSERT_TRUE(PollSyncEditors(f.root, v, {f.doc}, {}, EditorPollPresence{{{f.doc, "h1"}}, 2}));
  EXPECT_TRUE(HasSyncEditorView(f.doc));
  EXPECT_FALSE(HasSyncEditorView(f.other));
  EXPECT_TRUE(cap.Contains("automatic refresh cancelled (reason=editor_changed_or_closed)"));
  EXPECT_TRUE(SyncWriteAllowed(f.other)) << "the automatic freeze is gone";
}

TEST(EditorRegistry, InspectDigestFollowsViewsReadyTextsAndActivity) {
  Fixture f;
  const std::string v = View('6');
  std::string d0 = InspectSyncEditor(f.doc).digest;
  ASSERT_TRUE(PollSyncEditors(f.root, v, {f.doc}, {}, EditorPollPresence{{{f.doc, "x"}}, 1}));
  std::string d1 = InspectSyncEditor(f.doc).digest;
  ASSERT_TRUE(PollSyncEditors(f.root, v, {f.doc}, {}, EditorPollPresence{{{f.doc, "y"}}, 2}));
  std::string d2 = InspectSyncEditor(f.doc).digest;
  Result<base::ScopedRelease> w = BeginSyncActivity(f.doc);
  ASSERT_TRUE(w);
  // Inspected before the write is released, so this digest covers one write in flight.
  SyncEditorInspection busy = InspectSyncEditor(f.doc);
  (*w)();
  EXPECT_EQ(busy.active, 1);
  EXPECT_EQ(busy.views, 1);
  EXPECT_FALSE(busy.unknown);
  // Once the write ends the digest returns to its earlier value, so it describes the present state
  // and does not count changes.
  EXPECT_EQ(InspectSyncEditor(f.doc).digest, d2);
  // A set drops duplicates, so size 4 proves that no two of the states (no view, ready text x,
  // ready text y, y with a write) share a digest.
  std::set<std::string> all = {d0, d1, d2, busy.digest};
  EXPECT_EQ(all.size(), 4u);
}

// Freeze, poll, hand-in, apply and acknowledge, with two views of one file.
TEST(SyncFreeze, HandInWritesCheckpointAndApplyWaitsForEveryParticipant) {
  Fixture f;
  const std::string a = View('a'), b = View('b');
  ASSERT_TRUE(PollSyncEditors(f.root, a, {f.doc}, {}));
  ASSERT_TRUE(PollSyncEditors(f.root, b, {f.doc}, {}));
  ASSERT_TRUE(FreezeSyncEditors(f.doc, "T"));
  EXPECT_TRUE(FreezeSyncEditors(f.doc, "T")) << "same token confirms";
  // While one token holds the file, another token cannot take the freeze over.
  EXPECT_TRUE(Is(FreezeSyncEditors(f.doc, "U").error(), kErrSyncEditorCheckpointRequired));
  Status refused = SyncWriteAllowed(f.doc);
  EXPECT_TRUE(Is(refused.error(), kErrSyncEditorCheckpointRequired));
  EXPECT_EQ(refused.error().message(), "sync_editor_checkpoint_required");
  EXPECT_TRUE(Is(BeginSyncActivity(f.doc).error(), kErrSyncEditorCheckpointRequired));

  // The poll asks each view for its buffer.
  Result<std::vector<SyncEditorSnapshot>> ask = PollSyncEditors(f.root, a, {f.doc}, {});
  ASSERT_TRUE(ask);
  ASSERT_EQ(ask->size(), 1u);
  EXPECT_EQ((*ask)[0].path, f.doc);
  EXPECT_EQ((*ask)[0].token, "T");
  // Not applied means the view is asked for its buffer; an applied snapshot asks it to reload.
  EXPECT_FALSE((*ask)[0].applied);

  // A wrong token is ignored and writes nothing.
  ASSERT_TRUE(PollSyncEditors(f.root, a, {f.doc}, {HandIn(f.doc, "other", "x", true)}));
  EXPECT_FALSE(std::filesystem::exists(CheckpointFile(f.root, a, f.doc)));

  ASSERT_TRUE(PollSyncEditors(f.root, a, {f.doc}, {HandIn(f.doc, "T", "edited by a", true)}));
  std::string file = CheckpointFile(f.root, a, f.doc);
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Checkpoints hold unsaved text, so the file and its folder are open to their owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((f.root + "/.sync-recovery/editors").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Compares the whole text, so field order counts, and so does leaving out the empty conflict
  // copy id, format and extra fields.
  EXPECT_EQ(testing::ReadFile(file),
            "{\"dirty\":true,\"path\":\"" + f.doc +
                "\",\"token\":\"T\",\"content\":\"edited by a\",\"applied\":false}");

  // Until b hands in, the buffers are incomplete.
  EXPECT_TRUE(Is(SyncEditorBuffers(f.doc, "T").error(), kErrSyncEditorCheckpointRequired));
  ASSERT_TRUE(PollSyncEditors(f.root, b, {f.doc}, {HandIn(f.doc, "T", "clean b", false)}));
  EXPECT_EQ(*SyncEditorBuffers(f.doc, "T"),
            (std::map<std::string, std::string>{{a, "edited by a"}, {b, "clean b"}}));
  // View b handed in a clean buffer, so it counts towards completeness above but is absent here.
  EXPECT_EQ(*SyncEditorDirtyBuffers(f.doc, "T"),
            (std::map<std::string, std::string>{{a, "edited by a"}}));
  // Takes the root as well, and finds the dirty buffer of view a under the same token.
  EXPECT_EQ(*ReadSyncEditorDirtyCheckpoints(f.root, f.doc, "T").first.begin(),
            (std::pair<const std::string, std::string>{a, "edited by a"}));
  EXPECT_EQ(SyncEditorContents(f.doc).size(), 2u);
  EXPECT_TRUE(Is(SyncEditorBuffers(f.doc, "U").error(), kErrSyncEditorCheckpointRequired));

  // Applied: the freeze lasts until both participants acknowledge.
  logging::Capture cap;
  AppliedSyncFreeze(f.root, f.doc, "T", "copy-1");
  // This key is made from the path relative to the root, whereas the automatic refresh message
  // uses the absolute path.
  EXPECT_TRUE(
      cap.Contains("[sync-editor] reload handoff (path_key=" + base::PathKey("personal/post/a.md") +
                   ", matched=true, views=2, participants=2)"));
  ReleaseSyncFreeze(f.doc, "T");  // leaves an applied freeze in place
  EXPECT_TRUE(Is(SyncWriteAllowed(f.doc).error(), kErrSyncEditorCheckpointRequired));
  // Once applied, the freeze no longer gives out its buffers, even for the right token.
  EXPECT_TRUE(Is(SyncEditorBuffers(f.doc, "T").error(), kErrSyncEditorCheckpointRequired));

  for (int round = 0; round < 2; ++round) {  // a repeated acknowledgement changes nothing
    Result<std::vector<SyncEditorSnapshot>> r =
        PollSyncEditors(f.root, a, {f.doc}, {HandIn(f.doc, "T", "", false, true)});
    ASSERT_TRUE(r);
    // View b has not acknowledged yet, so a is still sent the applied snapshot and the file stays
    // closed to writes.
    ASSERT_EQ(r->size(), 1u);
    EXPECT_TRUE((*r)[0].applied);
    EXPECT_EQ((*r)[0].conflict_copy_id, "copy-1");
    EXPECT_TRUE(Is(SyncWriteAllowed(f.doc).error(), kErrSyncEditorCheckpointRequired));
  }
  // The second round logs nothing; one line per round would have made three.
  EXPECT_EQ(cap.Count(logging::Level::kInfo), 2u) << "handoff plus one acknowledgement";
  EXPECT_TRUE(cap.Contains("reload acknowledged (path_key=" + base::PathKey("personal/post/a.md") +
                           ", conflict_copy=true)"));
  Result<std::vector<SyncEditorSnapshot>> last =
      PollSyncEditors(f.root, b, {f.doc}, {HandIn(f.doc, "T", "", false, true)});
  ASSERT_TRUE(last);
  // The last acknowledgement ends the freeze within the same poll, so the reply has nothing left
  // to ask.
  EXPECT_TRUE(last->empty());
  EXPECT_TRUE(SyncWriteAllowed(f.doc));

  // An empty token may stand in the list; the checkpoint of the real token is still removed.
  ASSERT_TRUE(DiscardSyncEditorCheckpoints(f.root, f.doc, {"", "T"}));
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(SyncFreeze, ClosingViewNoLongerHoldsAnAppliedFreeze) {
  Fixture f;
  const std::string a = View('c'), b = View('d');
  ASSERT_TRUE(PollSyncEditors(f.root, a, {f.doc}, {}));
  ASSERT_TRUE(PollSyncEditors(f.root, b, {f.doc}, {}));
  ASSERT_TRUE(FreezeSyncEditors(f.doc, "T"));
  ASSERT_TRUE(PollSyncEditors(f.root, a, {f.doc}, {HandIn(f.doc, "T", "a", false)}));
  ASSERT_TRUE(PollSyncEditors(f.root, b, {f.doc}, {HandIn(f.doc, "T", "b", true)}));
  AppliedSyncFreeze(f.root, f.doc, "T");
  ASSERT_TRUE(PollSyncEditors(f.root, b, {}, {}));  // b closes the file
  // View a is still open and has not acknowledged, so b leaving is not enough to end the freeze.
  EXPECT_FALSE(SyncWriteAllowed(f.doc));
  // View b also holds a buffer in the freeze, but only views still open on the file are waited
  // for, so this one acknowledgement ends it.
  ASSERT_TRUE(PollSyncEditors(f.root, a, {f.doc}, {HandIn(f.doc, "T", "", false, true)}));
  EXPECT_TRUE(SyncWriteAllowed(f.doc));
}

TEST(SyncFreeze, ReadingAgainDropsTheHandedInBuffer) {
  Fixture f;
  const std::string a = View('e');
  ASSERT_TRUE(PollSyncEditors(f.root, a, {f.doc}, {}));
  ASSERT_TRUE(FreezeSyncEditors(f.doc, "T"));
  ASSERT_TRUE(PollSyncEditors(f.root, a, {f.doc}, {HandIn(f.doc, "T", "a", true)}));
  ASSERT_TRUE(SyncEditorBuffers(f.doc, "T"));
  // A read gives the view the text anew, so its earlier buffer no longer counts and the frozen set
  // is incomplete until it hands in again.
  MarkSyncEditor(f.doc, {a});
  EXPECT_TRUE(Is(SyncEditorBuffers(f.doc, "T").error(), kErrSyncEditorCheckpointRequired));
  ReleaseSyncFreeze(f.doc, "T");
}

TEST(SyncFreeze, AppliedWithoutViewsEndsAtOnceAndBulkReleaseKeepsApplied) {
  Fixture f;
  const std::string a = View('7');
  ASSERT_TRUE(FreezeSyncEditors(f.doc, "T"));
  // No view is open, so there is no acknowledgement to wait for.
  AppliedSyncFreeze(f.root, f.doc, "T");
  EXPECT_TRUE(SyncWriteAllowed(f.doc));

  ASSERT_TRUE(PollSyncEditors(f.root, a, {f.doc, f.other}, {}));
  ASSERT_TRUE(FreezeSyncEditors(f.doc, "T1"));
  ASSERT_TRUE(FreezeSyncEditors(f.other, "T2"));
  // The second argument must be the current token. This call does not match and changes nothing;
  // the next one moves the freeze from T2 to T3.
  RetargetSyncFreeze(f.other, "nope", "X");
  RetargetSyncFreeze(f.other, "T2", "T3");
  AppliedSyncFreeze(f.root, f.other, "T2");  // old token: no effect
  AppliedSyncFreeze(f.root, f.doc, "T1");
  // Takes no path, so it acts beyond a single file: the freeze under T3 ends, while the applied
  // one under T1 stays.
  ReleaseUnappliedSyncFreezes();
  EXPECT_TRUE(Is(SyncWriteAllowed(f.doc).error(), kErrSyncEditorCheckpointRequired));
  EXPECT_TRUE(SyncWriteAllowed(f.other));
  // Closing the last view that still owed an acknowledgement ends the applied freeze.
  ASSERT_TRUE(PollSyncEditors(f.root, a, {}, {}));
  EXPECT_TRUE(SyncWriteAllowed(f.doc));
}

TEST(SyncFreeze, FreezeRefusedWhileWriteInFlight) {
  Fixture f;
  Result<base::ScopedRelease> w = BeginSyncActivity(f.doc);
  ASSERT_TRUE(w);
  EXPECT_TRUE(HasSyncWriteActivity(f.doc));
  // Freezes and writes exclude each other both ways: a write in flight blocks the freeze, just as
  // a freeze blocks a new write.
  EXPECT_TRUE(Is(FreezeSyncEditors(f.doc, "T").error(), kErrSyncEditorCheckpointRequired));
  (*w)();
  EXPECT_FALSE(HasSyncWriteActivity(f.doc));
  EXPECT_TRUE(FreezeSyncEditors(f.doc, "T"));
  ReleaseSyncFreeze(f.doc, "T");
}

TEST(SyncFreeze, AutomaticRefreshNeedsEveryBufferAndTheSameReadyText) {
  Fixture f;
  const std::string a = View('8');
  logging::Capture cap;
  EXPECT_TRUE(
      Is(PrepareSyncEditorRefresh(f.doc, "R", "h").error(), kErrSyncEditorCheckpointRequired))
      << "no view open";
  ASSERT_TRUE(PollSyncEditors(f.root, a, {f.doc}, {}, EditorPollPresence{{{f.doc, "h"}}, 1}));
  // An empty ready text is refused even with a view open, and so is one that differs from what the
  // view reported.
  EXPECT_TRUE(
      Is(PrepareSyncEditorRefresh(f.doc, "R", "").error(), kErrSyncEditorCheckpointRequired));
  EXPECT_TRUE(
      Is(PrepareSyncEditorRefresh(f.doc, "R", "other").error(), kErrSyncEditorCheckpointRequired));
  // The matching text installs the freeze; the error only says that the buffer is still to come.
  EXPECT_TRUE(
      Is(PrepareSyncEditorRefresh(f.doc, "R", "h").error(), kErrSyncEditorCheckpointPending));
  // The three refused requests before this one logged nothing.
  EXPECT_EQ(cap.Count(logging::Level::kInfo), 1u);
  EXPECT_TRUE(
      cap.Contains("automatic refresh requested (path_key=" + base::PathKey(f.doc) + ", views=1)"));
  EXPECT_TRUE(
      Is(SyncEditorRefreshAllowed(f.doc, "R", "h").error(), kErrSyncEditorCheckpointRequired));

  Result<std::vector<SyncEditorSnapshot>> ask =
      PollSyncEditors(f.root, a, {f.doc}, {}, EditorPollPresence{{{f.doc, "h"}}, 2});
  ASSERT_TRUE(ask);
  ASSERT_EQ(ask->size(), 1u);
  ASSERT_TRUE(PollSyncEditors(f.root, a, {f.doc}, {HandIn(f.doc, "R", "body", false)},
                              EditorPollPresence{{{f.doc, "h"}}, 3}));
  EXPECT_TRUE(SyncEditorRefreshAllowed(f.doc, "R", "h"));
  // The same call that was pending now succeeds, because the only open view has handed in its
  // buffer and still reports the same ready text.
  EXPECT_TRUE(PrepareSyncEditorRefresh(f.doc, "R", "h"));
  EXPECT_EQ(cap.Count(logging::Level::kInfo), 1u) << "no second request line";

  // The editor now shows something else: the refresh is cancelled.
  ASSERT_TRUE(PollSyncEditors(f.root, a, {f.doc}, {}, EditorPollPresence{{{f.doc, "h2"}}, 4}));
  EXPECT_TRUE(cap.Contains("automatic refresh cancelled (reason=editor_changed_or_closed)"));
  EXPECT_TRUE(
      Is(SyncEditorRefreshAllowed(f.doc, "R", "h").error(), kErrSyncEditorCheckpointRequired));
  EXPECT_TRUE(SyncWriteAllowed(f.doc));

  // A conflict freeze is never turned into an automatic one.
  ASSERT_TRUE(FreezeSyncEditors(f.doc, "C"));
  // The ready text matches the last report, so the refusal comes from the existing freeze alone.
  EXPECT_TRUE(
      Is(PrepareSyncEditorRefresh(f.doc, "R", "h2").error(), kErrSyncEditorCheckpointRequired));
  ReleaseSyncFreeze(f.doc, "C");
}

TEST(SyncFreeze, HandInWithChangedReadyTextCancelsAutomaticRefresh) {
  Fixture f;
  const std::string a = View('9');
  ASSERT_TRUE(PollSyncEditors(f.root, a, {f.doc}, {}, EditorPollPresence{{{f.doc, "h"}}, 1}));
  // The pending answer counts as false, so this asserts that the freeze is in place and waiting.
  ASSERT_FALSE(PrepareSyncEditorRefresh(f.doc, "R", "h"));
  logging::Capture cap;
  // The ready text in the same poll differs; the reply step would also cancel, but the
  // hand-in sees it first and writes no checkpoint.
  ASSERT_TRUE(PollSyncEditors(f.root, a, {f.doc}, {HandIn(f.doc, "R", "x", true)},
                              EditorPollPresence{{{f.doc, "changed"}}, 2}));
  // The closing bracket matters: the reply step gives the reason editor_changed_or_closed, which
  // this text does not match, so the check shows which step cancelled.
  EXPECT_TRUE(cap.Contains("automatic refresh cancelled (reason=editor_changed)"));
  EXPECT_FALSE(std::filesystem::exists(CheckpointFile(f.root, a, f.doc)));
}

TEST(SyncFreeze, CheckpointWriteFailureFailsThePollAndStoresNoBuffer) {
  Fixture f;
  const std::string a = View('0');
  // A regular file in this place keeps the checkpoint folder from being created, so every
  // checkpoint write below this root fails.
  testing::WriteFile(f.root + "/.sync-recovery", "a file where the folder should be");
  ASSERT_TRUE(PollSyncEditors(f.root, a, {f.doc}, {}));
  ASSERT_TRUE(FreezeSyncEditors(f.doc, "T"));
  EXPECT_FALSE(PollSyncEditors(f.root, a, {f.doc}, {HandIn(f.doc, "T", "x", true)}));
  // The buffer counts only once its checkpoint is on disk, so the failed write leaves the freeze
  // incomplete.
  EXPECT_TRUE(Is(SyncEditorBuffers(f.doc, "T").error(), kErrSyncEditorCheckpointRequired));
  EXPECT_EQ(SyncEditorDigest(f.doc), SyncEditorDigest(f.doc));
  EXPECT_FALSE(SyncEditorDigest(f.doc).empty());
  ReleaseSyncFreeze(f.doc, "T");
  // The view is still open here, so the digest depends on the freeze and not on presence.
  EXPECT_TRUE(SyncEditorDigest(f.doc).empty());
}

TEST(CleanupHolds, HoldIsRefusedByActivityAndOverlapsOnly) {
  Fixture f;
  const std::string a = f.root + "/a";
  {
    ASSERT_TRUE(PollSyncEditors(f.root, ViewN(101), {a + "/x.md"}, {}));
    EXPECT_TRUE(VaultHasActiveEditors(a));
    // The folder /a is a text prefix of /ab but not its parent; matching goes by whole path
    // components.
    EXPECT_FALSE(VaultHasActiveEditors(f.root + "/ab"));
    EXPECT_TRUE(Is(HoldVaultCleanup(a).error(), kErrSyncEditorCheckpointRequired));
    // Closes the view so that the next refusal can only come from the write in flight.
    ASSERT_TRUE(PollSyncEditors(f.root, ViewN(101), {}, {}));
  }
  {
    Result<base::ScopedRelease> w = BeginSyncActivity(a + "/y.json");
    ASSERT_TRUE(w);
    EXPECT_TRUE(Is(HoldVaultCleanup(a).error(), kErrSyncEditorCheckpointRequired));
  }
  // A parent, the folder itself and a child all overlap it. Each hold ends with its loop round,
  // and image and vault holds exclude each other.
  for (const std::string& held : {f.root, a, a + "/b"}) {
    Result<base::ScopedRelease> h = HoldImageCleanup(held);
    ASSERT_TRUE(h) << held;
    EXPECT_TRUE(Is(HoldVaultCleanup(a).error(), kErrSyncEditorCheckpointRequired)) << held;
  }
  Result<base::ScopedRelease> sibling = HoldVaultCleanup(f.root + "/ab");
  ASSERT_TRUE(sibling);
  uint64_t g = ImageCleanupGeneration();
  Result<base::ScopedRelease> hold = HoldVaultCleanup(a);
  ASSERT_TRUE(hold);
  // A vault hold raises the generation by exactly one; the image hold further down leaves it
  // unchanged.
  EXPECT_EQ(ImageCleanupGeneration(), g + 1);
  (*hold)();
  g = ImageCleanupGeneration();
  Result<base::ScopedRelease> image = HoldImageCleanup(a);
  ASSERT_TRUE(image);
  EXPECT_EQ(ImageCleanupGeneration(), g);
  (*hold)();  // a second release of the first hold leaves the later one in place
  EXPECT_TRUE(Is(HoldVaultCleanup(a).error(), kErrSyncEditorCheckpointRequired));
}

TEST(CleanupHolds, HeldFolderRefusesWritesAndReportsAndMakesReadsWait) {
  Fixture f;
  const std::string a = f.root + "/a", x = a + "/x.md";
  Result<base::ScopedRelease> hold = HoldVaultCleanup(a);
  ASSERT_TRUE(hold);
  // A write is refused at once under a hold, whereas the read further down waits for the hold to
  // end.
  EXPECT_TRUE(Is(BeginSyncActivity(x).error(), kErrSyncEditorCheckpointRequired));
  EXPECT_TRUE(Is(SyncWriteAllowed(x).error(), kErrSyncEditorCheckpointRequired));
  // The held folder itself is covered as well as what lies below it.
  EXPECT_TRUE(Is(SyncWriteAllowed(a).error(), kErrSyncEditorCheckpointRequired));
  EXPECT_TRUE(SyncWriteAllowed(f.root + "/ab.md"));
  EXPECT_TRUE(
      Is(ReportEditorPresence(ViewN(102), {x}, 1).error(), kErrSyncEditorCheckpointRequired));
  // Reuses sequence 1, which would be stale if the refused report had stored it.
  EXPECT_TRUE(ReportEditorPresence(ViewN(102), {}, 1)) << "the refused sequence was not stored";
  // Runs on another thread because the call blocks. It captures by reference, so the path and the
  // hold must outlive it.
  auto reader = Start([&] { MarkSyncEditor(x, {ViewN(102)}); });
  EXPECT_TRUE(StillBlocked(reader));
  // Registration comes after the wait, so a blocked reader is not yet counted as a view.
  EXPECT_FALSE(HasSyncEditorView(x));
  (*hold)();
  EXPECT_TRUE(DoneWithin(reader));
  EXPECT_TRUE(HasSyncEditorView(x));
}

}  // namespace
}  // namespace tolv::coordination
