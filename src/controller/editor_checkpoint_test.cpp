/*
 * Runs the checkpoint handler inside the process against a temporary vault and the real editor
 * registry. The first test follows one card from an idle report through a freeze and a refused
 * buffer to a stored one; the second covers content types and the entry limit. The registry
 * outlives each test, so the fixture uses a new view id per test, and the reports of one view
 * carry rising sequence numbers.
 */
#include "controller/editor_checkpoint.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json_util.h"
#include "coordination/sync_freeze.h"
#include "tests/support/temp_dir.h"

namespace tolv::controller {
namespace {

struct Reply {
  int status = 0;
  std::string body;
};

class EditorCheckpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler asks for the root on each request, so the lambda must stay valid as long as
    // hooks_; both belong to this fixture.
    hooks_.current_vault = [this] { return dir_.path(); };
  }
  void TearDown() override {
    // Runs even when an ASSERT ended the test early, so a freeze cannot leak into the next test.
    // The result is ignored because not every test freezes the card.
    coordination::ReleaseSyncFreeze(Abs(kCard), "tok");
    // 999 lies above every sequence number the tests send for this view.
    Post(R"({"editor_id":")" + view_ + R"(","editor_seq":999})");  // closes the view
  }

  Reply Post(const std::string& body) {
    http::Request req;
    req.method = "POST";
    req.headers.Set("Content-Type", "application/json");
    // The handler checks size and not the length of data, so both have to be set.
    req.body.data = body;
    req.body.size = body.size();
    http::Response res;
    http::HandlersChain chain{EditorCheckpoint(&hooks_)};
    http::Ctx c(req, res, &chain);
    c.Run();
    return {res.status, res.body};
  }
  // The checkpoints argument is pasted in as raw JSON, so it must already be a complete array.
  std::string Report(int seq, const std::string& checkpoints = "[]") {
    return R"({"editor_id":")" + view_ + R"(","editor_seq":)" + std::to_string(seq) +
           R"(,"paths":[")" + kCard + R"("],"checkpoints":)" + checkpoints + "}";
  }
  std::string Abs(const std::string& rel) const { return dir_.Join(rel); }

  static constexpr const char* kCard = "personal/sticky/abc.md";
  testing::TempDir dir_;
  FrontHooks hooks_;
  // The registry lives for the whole process: every test reports as a view of its own.
  std::string view_ = NextView();

 private:
  static std::string NextView() {
    static int n = 0;
    // 60 zeros and four hex digits make the 64 characters the handler requires; the first view
    // ends in 0001.
    return std::string(60, '0') + fmt::format("{:04x}", ++n);
  }
};

TEST_F(EditorCheckpointTest, FrozenPathsComeBackRelativeAndStickyBuffersAreStoredAsCardFiles) {
  // Before the freeze, the same kind of report gets an empty list, which shows that the entry
  // further down comes from the freeze.
  Reply idle = Post(Report(1));
  ASSERT_EQ(idle.status, 200) << idle.body;
  EXPECT_EQ(idle.body, "[]");

  ASSERT_TRUE(coordination::FreezeSyncEditors(Abs(kCard), "tok").has_value());
  Reply asked = Post(Report(2));
  ASSERT_EQ(asked.status, 200) << asked.body;
  EXPECT_EQ(asked.body,
            R"([{"dirty":false,"path":"personal/sticky/abc.md","token":"tok","content":"",)"
            R"("applied":false}])");

  // A card record whose id is not the file's is refused before the registry sees it.
  std::string wrong = R"([{"dirty":true,"path":")" + std::string(kCard) +
                      R"(","token":"tok","format":"sticky","content":"{\"id\":\"abd\"}"}])";
  Reply refused = Post(Report(3, wrong));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, R"({"error":"sync_editor_checkpoint_required"})");
  // The refusal must leave no trace: the registry still has no buffer for this token, although the
  // report was marked dirty.
  EXPECT_FALSE(coordination::SyncEditorBuffers(Abs(kCard), "tok").has_value());

  std::string card = R"([{"dirty":true,"path":")" + std::string(kCard) +
                     R"(","token":"tok","format":"sticky",)"
                     R"("content":"{\"id\":\"abc\",\"color\":\"green\",\"text\":\"note\"}"}])";
  Reply handed = Post(Report(4, card));
  ASSERT_EQ(handed.status, 200) << handed.body;
  auto buffers = coordination::SyncEditorBuffers(Abs(kCard), "tok");
  ASSERT_TRUE(buffers.has_value()) << buffers.error().message();
  ASSERT_EQ(buffers->size(), 1u);
  // Only color and text were sent; the missing numbers are written as 0. The key y is quoted, as
  // YAML 1.1 can read a bare y as a boolean.
  EXPECT_EQ(buffers->begin()->second,
            "---\ncolor: green\nx: 0\n\"y\": 0\ncol: 0\nrow: 0\nseq: 0\n---\n\nnote\n");
}

TEST_F(EditorCheckpointTest, ContentTypeAndBodyLimits) {
  struct Case {
    const char* type;
    int status;
  } types[] = {{"application/json; charset=utf-8", 200},
               {"application/json ;x", 200},
               {"Application/JSON", 415},
               {"application/json5", 415},
               {"", 415}};
  // Rises with every case, refused ones included, so the accepted reports still arrive in
  // increasing order.
  int seq = 10;
  for (const auto& tc : types) {
    http::Request req;
    // The empty entry stands for a request without the header.
    if (*tc.type) req.headers.Set("Content-Type", tc.type);
    std::string body = Report(seq++);
    req.body.data = body;
    req.body.size = body.size();
    http::Response res;
    http::HandlersChain chain{EditorCheckpoint(&hooks_)};
    http::Ctx c(req, res, &chain);
    c.Run();
    EXPECT_EQ(res.status, tc.status) << tc.type;
  }
  // 4096 paths pass the handler's limit, 4097 do not.
  auto paths = [](int n) {
    base::Json a = base::Json::array();
    for (int i = 0; i < n; ++i) a.push_back("p/" + std::to_string(i) + ".md");
    return a;
  };
  // A second view with an id of valid length. TearDown closes only view_, so the last line of this
  // test has to close this one.
  std::string other(64, 'd');
  base::Json at_limit{{"editor_id", other}, {"editor_seq", 1}, {"paths", paths(4096)}};
  EXPECT_EQ(Post(base::DumpJsonCompact(at_limit)).status, 200);
  base::Json over{{"editor_id", other}, {"editor_seq", 2}, {"paths", paths(4097)}};
  Reply r = Post(base::DumpJsonCompact(over));
  EXPECT_EQ(r.status, 400);
  // The empty body shows that the limit answers with a bare status and not with an error object.
  EXPECT_EQ(r.body, "");
  Post(R"({"editor_id":")" + other + R"(","editor_seq":3})");
}

}  // namespace
}  // namespace tolv::controller
