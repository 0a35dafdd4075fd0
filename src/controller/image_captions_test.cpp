// The caption routes over a real vault and database, with no AI service configured.
#include "controller/image_captions.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "models/db.h"
#include "tests/support/config_home.h"
#include "tests/support/temp_dir.h"
#include "vault/vault_paths.h"

namespace tolv::controller {
namespace {

// Gives a test a scratch vault with one attachment, an open database and hooks that do not depend
// on the machine's language.
class CaptionRoutesTest : public testing::ConfigHomeTest<> {
 protected:
  // The order counts: DatabaseDir follows from the vault set up before it, and the fakes go in
  // before FillDefaults so that it leaves them alone.
  void SetUp() override {
    vault::SetupVault(dir_.path());
    ASSERT_TRUE(models::InitDB(vault::DatabaseDir()));
    hooks_.current_vault = [this] { return dir_.path(); };
    hooks_.system_locale = [] { return std::string("zh-CN"); };
    // Empty preferences hold no saved locale, so an Accept-Language header can decide, with zh-CN
    // as the fallback.
    hooks_.load_ui_prefs = [] { return PagePrefs{}; };
    hooks_.FillDefaults();
    std::filesystem::create_directories(dir_.Join("personal/attachments"));
    // Three letters, not a real picture; the cases need only a file that can be read.
    testing::WriteFile(dir_.Join("personal/attachments/a.png"), "PNG");
  }
  // Undoes SetUp in reverse: the database closes while its vault is still set.
  void TearDown() override {
    models::CloseDB();
    vault::ClearVault();
  }
  struct Reply {
    int status;
    std::string body;
  };
  // Runs one handler in process, as a chain of its own. With no `lang` the header stays absent and
  // the reply comes in Chinese.
  Reply Call(const http::HandlerFunc& handler, const std::string& query, const std::string& body,
             const char* lang = nullptr) {
    http::Request req;
    req.raw_query = query;
    req.body.data = body;
    req.body.size = body.size();
    if (lang) req.headers.Set("Accept-Language", lang);
    http::Response res;
    http::HandlersChain chain{handler};
    http::Ctx c(req, res, &chain);
    c.Run();
    return {res.status, res.body};
  }

  testing::TempDir dir_;
  FrontHooks hooks_;
};

// The rows are one story and must keep their order: "read back" needs the caption set by "pinned",
// and "dropped" needs the failed reocr before it.
TEST_F(CaptionRoutesTest, ReadPinAndDescribeAgain) {
  // Named variables, because the rows hold pointers to the handlers.
  auto get = GetImageCaption(&hooks_);
  auto save = SaveImageCaption(&hooks_);
  auto reocr = ReOCRImage(&hooks_);
  struct Case {
    const char* name;
    const http::HandlerFunc* handler;
    std::string query, body;
    const char* lang;
    int status;
    std::string reply;
  } cases[] = {
      {"no src", &get, "", "", nullptr, 400, R"({"error":"缺少 src 参数"})"},
      {"never described", &get, "src=/attachments/a.png", "", nullptr, 200,
       R"({"caption":"","model":"","source":"","pinned":false,"cached":false})"},
      {"missing image", &get, "src=/attachments/gone.png", "", nullptr, 400, "open"},
      {"remote image", &get, "src=https://example.com/a.png", "", "en-US", 400,
       R"({"error":"Non-local image address"})"},
      {"caption missing", &save, "", R"({"src":"/attachments/a.png"})", nullptr, 400,
       R"({"error":"无效的请求"})"},
      {"not json", &save, "", "src=a", nullptr, 400, R"({"error":"无效的请求"})"},
      {"blank caption", &save, "", R"({"src":"/attachments/a.png","caption":"  "})", "en-US", 400,
       R"({"error":"Description cannot be empty"})"},
      {"pinned", &save, "", R"({"src":"/attachments/a.png","caption":" 我的 "})", nullptr, 200,
       R"({"message":"已保存人工描述","reindexed":0})"},
      {"read back", &get, "src=%2Fattachments%2Fa.png", "", nullptr, 200,
       R"({"caption":"我的","model":"","source":"manual","pinned":true,"cached":true})"},
      {"reocr without src", &reocr, "", "{}", nullptr, 400, R"({"error":"无效的请求"})"},
      // No vision model: the caption is gone and the failure is a 500.
      {"reocr without vision", &reocr, "", R"({"src":"/attachments/a.png"})", nullptr, 500,
       R"({"error":")"},
      {"dropped", &get, "src=/attachments/a.png", "", nullptr, 200,
       R"({"caption":"","model":"","source":"","pinned":false,"cached":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = Call(*c.handler, c.query, c.body, c.lang);
    EXPECT_EQ(r.status, c.status) << r.body;
    // The form of `reply` picks the check: a whole object from "{" to "}" must match exactly,
    // "open" looks for a file-open error anywhere in the body, and the rest, such as the cut-off
    // {"error":" of the vision case, is a prefix.
    if (c.reply.starts_with("{") && c.reply.ends_with("}"))
      EXPECT_EQ(r.body, c.reply);
    else if (c.reply == "open")
      EXPECT_NE(r.body.find("open "), std::string::npos) << r.body;
    else
      EXPECT_TRUE(r.body.starts_with(c.reply)) << r.body;
  }
}

}  // namespace
}  // namespace tolv::controller
