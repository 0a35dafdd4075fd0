// `tolv ai <prompt…>` run as a user runs it, against the fake AI service.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/json_util.h"
#include "tests/support/fake_ai_service.h"
#include "tests/support/program_under_test.h"
#include "tests/support/temp_dir.h"

namespace tolv::testing {
namespace {

using std::chrono::seconds;

class AIProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.Join("cfg/tolv"));
    std::filesystem::create_directories(dir_.Join("work"));
    // The older single-provider form with a plain key: the program seals it on first load.
    std::ofstream(dir_.Join("cfg/tolv/ai_config.yml"))
        << "api_base: " << fake_.Base()
        << "\napi_key: sk-program-test-0123456789\nmodel: fake-model\n";
  }
  std::map<std::string, std::string> Env() const {
    return {{"TOLV_CONFIG_HOME", dir_.Join("cfg")},
            {"HOME", dir_.Join("home")},
            {"XDG_CONFIG_HOME", dir_.Join("home/.config")},
            {"XDG_CACHE_HOME", dir_.Join("home/.cache")},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir_.Join("no-bus")},
            {"LANG", "C.UTF-8"},
            {"LC_ALL", ""},
            {"TOLV_VAULT", ""}};
  }
  int Run(const std::vector<std::string>& args, std::string* out, std::string* err) {
    ProgramUnderTest p(TolvBinary(), args, Env(), dir_.Join("work"));
    int status = p.Wait(seconds(60));
    *out = p.Stdout();
    *err = p.Stderr();
    return status;
  }
  TempDir dir_;
  FakeAIService fake_;
};

TEST_F(AIProgram, PrintsTheReplyOfTheChatModel) {
  fake_.SetReplyText("你好！有什么可以帮你？");
  std::string out, err;
  ASSERT_EQ(Run({"ai", "你好", "机密提示42"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "你好！有什么可以帮你？\n");
  auto reqs = fake_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  base::Json body = reqs[0].JsonBody();
  EXPECT_EQ(body["model"], "fake-model");
  EXPECT_EQ(body["messages"][0]["content"], "你是一个简洁的中文助手。");
  EXPECT_EQ(body["messages"][1]["content"], "你好 机密提示42");
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer sk-program-test-0123456789");
  // The prompt never reaches the log at INFO, and the key is sealed in the file now.
  std::string log = ReadFile(dir_.Join("cfg/tolv/logs/tolv.log"));
  EXPECT_NE(log.find("[llm] cli: completion request"), std::string::npos) << log;
  EXPECT_EQ(log.find("机密提示42"), std::string::npos);
  EXPECT_EQ(ReadFile(dir_.Join("cfg/tolv/ai_config.yml")).find("sk-program-test"),
            std::string::npos);
}

TEST_F(AIProgram, FailuresGoToStandardErrorWithStatusOne) {
  fake_.Script("/chat/completions",
               FakeReply::Json(401, base::Json{{"error", base::Json{{"message", "invalid key"}}}}));
  std::string out, err;
  EXPECT_EQ(Run({"ai", "hello"}, &out, &err), 1);
  EXPECT_EQ(out, "");
  EXPECT_NE(err.find("调用失败: HTTP 401: invalid key"), std::string::npos) << err;

  // No words: refused by the command line before anything runs.
  EXPECT_EQ(Run({"ai"}, &out, &err), 1);
  EXPECT_EQ(out + err, "");
  EXPECT_EQ(fake_.Requests().size(), 1u);
}

TEST_F(AIProgram, WithoutAVaultItSaysHowToConfigureOne) {
  // Neither sample can be laid down where it belongs.
  std::ofstream(dir_.Join("cfg/tolv/sample_vault")) << "not a folder";
  std::ofstream(dir_.Join("cfg/tolv/sample_vault_en")) << "not a folder";
  std::string out, err;
  EXPECT_EQ(Run({"ai", "你好"}, &out, &err), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err,
            "尚未配置资料库(vault)：请用 --vault 指定，或先运行一次 server 并通过浏览器完成引导\n");
  EXPECT_TRUE(fake_.Requests().empty());
}

}  // namespace
}  // namespace tolv::testing
