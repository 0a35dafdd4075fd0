/*
 * Drives the trash handlers against a temporary vault with its own database, using requests built
 * in memory and a chain of one handler. The fixture opens the vault, supplies the front hooks and
 * holds an override of the process-wide attachment seam, which a test may fill with a stub. Many
 * checks compare exact reply bodies, so key order and empty fields count. One case follows deleted
 * library assets through listing, restore and purge.
 */
#include "controller/trash.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/json_util.h"
#include "models/db.h"
#include "service/asset_library.h"
#include "service/vault_scope.h"
#include "tests/support/temp_dir.h"
#include "vault/vault_paths.h"

namespace tolv::controller {
namespace {

// An open vault without trash records, with the attachment side of the listing replaced.
class TrashListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The vault is set first, because DatabaseDir() is asked for the place of its database.
    vault::SetupVault(dir_.path());
    ASSERT_TRUE(models::InitDB(vault::DatabaseDir()));
    hooks_.current_vault = [this] { return dir_.path(); };
    // With Chinese as the locale the handler does not pass warnings to translate_to_english, so a
    // stub's warning text arrives unchanged.
    hooks_.system_locale = [] { return std::string("zh-CN"); };
    hooks_.load_ui_prefs = [] { return PagePrefs{}; };
    hooks_.FillDefaults();
  }
  void TearDown() override {
    // The seam is shared by the whole process; a stub left in it would answer later tests too. The
    // database is closed before its vault is cleared.
    attachments_.Restore();
    models::CloseDB();
    vault::ClearVault();
  }

  struct Reply {
    int status;
    std::string body;
    std::string cache;
  };
  Reply List(const std::string& section, bool cloud = false) {
    http::Request req;
    req.raw_query = "section=" + section;
    // Stored as a bool, the type the handler's any_cast asks for. Without `cloud` the key is
    // missing, which covers the default.
    if (cloud) req.values["attachment_cleanup_cloud"] = true;
    http::Response res;
    http::HandlersChain chain{ListTrash(&hooks_)};
    http::Ctx c(req, res, &chain);
    c.Run();
    return {res.status, res.body, res.headers.Get("Cache-Control")};
  }

  Reply Post(const http::HandlerFunc& handler, const std::string& body) {
    http::Request req;
    req.body.data = body;
    // The size is a field of its own and has to be set with the data, as no server fills the
    // request here.
    req.body.size = body.size();
    http::Response res;
    http::HandlersChain chain{handler};
    http::Ctx c(req, res, &chain);
    c.Run();
    return {res.status, res.body, ""};
  }

  testing::TempDir dir_;
  FrontHooks hooks_;
  // Until a test calls Set, the default listing stays in place.
  base::SeamOverride<TrashHooks> attachments_{TrashSeam()};
};

TEST_F(TrashListingTest, AttachmentFailureFailsOnlyTheAttachmentSection) {
  attachments_.Set(&TrashHooks::attachment_trash,
                   [](const Context&, const std::string&, bool) -> Result<AttachmentTrash> {
                     return Fail(Error("cleanup session unavailable"));
                   });
  // The combined view keeps the records and shows the failure as the warning.
  Reply both = List("");
  EXPECT_EQ(both.status, 200);
  EXPECT_EQ(both.cache, "no-store");
  // `attachments` is null and not [], the mark of a failed listing, while the record lists and the
  // vault path are still there.
  EXPECT_EQ(both.body,
            R"({"attachment_local_scope":"","attachment_warning":"cleanup session unavailable",)"
            R"("attachments":null,"conversations":[],"docs":[],"mindmaps":[],"sheets":[],)"
            R"("vault_path":")" +
                dir_.path() + R"(","whiteboards":[]})");
  Reply only = List("attachments");
  EXPECT_EQ(only.status, 500);
  EXPECT_EQ(only.body, R"({"error":"cleanup session unavailable"})");
  // The records section does not call the failing stub and leaves out the attachment keys.
  Reply records = List("records");
  EXPECT_EQ(records.status, 200);
  EXPECT_EQ(records.body,
            R"({"conversations":[],"docs":[],"mindmaps":[],"sheets":[],"whiteboards":[]})");
}

TEST_F(TrashListingTest, ListsQuarantinedItemsWithTheRequestsCloudFlag) {
  std::vector<bool> flags;
  attachments_.Set(&TrashHooks::attachment_trash,
                   [&flags](const Context&, const std::string&, bool cloud) {
                     flags.push_back(cloud);
                     AttachmentTrash out;
                     out.items.push_back({.local_generation = 7,
                                          .cloud_file_id = "",
                                          .vault = "v1",
                                          .path = "personal/attachments/2026/a.png",
                                          .size = 12,
                                          .sha256 = std::string(64, 'a'),
                                          .receipt = ""});
                     out.warning = "partial";
                     out.local_scope = "personal/attachments/2026";
                     return Result<AttachmentTrash>(std::move(out));
                   });
  Reply r = List("attachments", true);
  ASSERT_EQ(r.status, 200) << r.body;
  // The outer keys are sorted, but the attachment keeps its field order, and its empty strings are
  // sent as well.
  EXPECT_EQ(r.body, R"({"attachment_local_scope":"personal/attachments/2026",)"
                    R"("attachment_warning":"partial","attachments":[{"local_generation":7,)"
                    R"("cloud_file_id":"","vault":"v1","path":"personal/attachments/2026/a.png",)"
                    R"("size":12,"sha256":")" +
                        std::string(64, 'a') + R"(","receipt":""}],"vault_path":")" + dir_.path() +
                        R"("})");
  // The second request carries no flag and must reach the listing as false.
  EXPECT_EQ(List("attachments").status, 200);
  EXPECT_EQ(flags, (std::vector<bool>{true, false}));
}

TEST_F(TrashListingTest, DefaultListingRefusesAVaultPathThatIsNoFolder) {
  auto listed = TrashSeam()->attachment_trash(Context::Background(), dir_.path(), false);
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_TRUE(listed->items.empty());
  testing::WriteFile(dir_.Join("file"), "x");
  // The empty and the relative path fail the absolute-path test, the regular file fails the
  // directory test and the missing one fails lstat.
  for (const std::string& root :
       {std::string(), std::string("relative/vault"), dir_.Join("file"), dir_.Join("missing")})
    EXPECT_FALSE(TrashSeam()->attachment_trash(Context::Background(), root, false)) << root;
}

// What the asset libraries delete is listed under its kind, restored by its type and purged.
TEST_F(TrashListingTest, AssetLibraryDeletionsComeBackByType) {
  auto scope = service::VaultScope::Current();
  ASSERT_TRUE(service::SaveSheet(scope, "plan", R"({"sheets":[]})"));
  ASSERT_TRUE(service::SaveWhiteboard(scope, "board", R"({"elements":[]})"));
  // Kept before the deletion to show below that the restored file has the same bytes.
  std::string saved = testing::ReadFile(dir_.Join("personal/sheet/plan.sheet.json"));
  ASSERT_FALSE(saved.empty());
  ASSERT_TRUE(service::DeleteSheet(scope, "plan"));
  ASSERT_TRUE(service::DeleteWhiteboard(scope, "board"));
  auto listing = base::ParseJson(List("records").body).value_or(base::Json());
  ASSERT_EQ(listing["sheets"].size(), 1u) << listing.dump();
  ASSERT_EQ(listing["whiteboards"].size(), 1u) << listing.dump();
  EXPECT_TRUE(listing["docs"].empty());
  // The ids come from the listing, as a client would get them.
  int64_t sheet = listing["sheets"][0]["id"];
  int64_t board = listing["whiteboards"][0]["id"];

  Reply restored =
      Post(RestoreTrash(&hooks_), R"({"type":"sheet","id":)" + std::to_string(sheet) + "}");
  ASSERT_EQ(restored.status, 200) << restored.body;
  EXPECT_EQ(restored.body, R"({"message":"已恢复","path":"personal/sheet/plan.sheet.json"})");
  EXPECT_EQ(testing::ReadFile(dir_.Join("personal/sheet/plan.sheet.json")), saved);

  Reply purged =
      Post(PurgeTrash(&hooks_), R"({"type":"whiteboard","id":)" + std::to_string(board) + "}");
  ASSERT_EQ(purged.status, 200) << purged.body;
  listing = base::ParseJson(List("records").body).value_or(base::Json());
  // The sheet left the trash by its restore and the whiteboard by its purge.
  EXPECT_TRUE(listing["sheets"].empty() && listing["whiteboards"].empty()) << listing.dump();
  // Purging must not put the file back into the library.
  EXPECT_FALSE(std::filesystem::exists(dir_.Join("personal/whiteboard/board.excalidraw.json")));
}

}  // namespace
}  // namespace tolv::controller
