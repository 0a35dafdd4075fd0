// Applying an edit suggestion against the fake AI service: the pre-applied blocks, the tool
// loop with its round and edit limits, the full rewrite with its length rules, transient
// errors, and the tool call and first message of the loop on their own.
#include "service/apply_suggestion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "llm/errors.h"
#include "llm/test_fixture.h"
#include "localize/translate.h"
#include "models/db.h"
#include "tests/support/temp_dir.h"
#include "vault/rel_path.h"
#include "vault/vault_paths.h"

namespace tolv::service {
namespace {

using base::Json;
using tolv::testing::ContentEvent;
using tolv::testing::FakeReply;
using tolv::testing::ReadFile;
using tolv::testing::TempDir;
using tolv::testing::WriteFile;

// The reason reported for an edit whose fragment is not in the document; it sits inside the
// per-edit line that ExecEditToolCall builds.
constexpr std::string_view kNoMatch = "在原文中未找到匹配（已尝试忽略行首尾空白）";

std::string Repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

Json Edit(std::string_view old_string, std::string_view new_string) {
  return Json{{"old_string", old_string}, {"new_string", new_string}};
}

// `arguments` is a string holding JSON, as the chat API sends it. A nested object here would be
// read by ToolCallsOf as empty arguments, and the call would fail to decode.
Json EditCall(std::string_view id, const Json& edits) {
  return Json{
      {"id", id},
      {"type", "function"},
      {"function", Json{{"name", "edit_doc"}, {"arguments", Json{{"edits", edits}}.dump()}}}};
}

// A whole completion whose message carries `calls` (none: a plain answer).
FakeReply Completion(const Json& calls = Json::array()) {
  // The loop looks at `tool_calls` alone, so the "done" text only makes a plain answer look real.
  Json message{{"role", "assistant"}, {"content", calls.empty() ? "done" : ""}};
  if (!calls.empty()) message["tool_calls"] = calls;
  return FakeReply::Json(200,
                         Json{{"choices", Json::array({Json{{"index", 0}, {"message", message}}})},
                              {"usage", Json{{"prompt_tokens", 5}, {"completion_tokens", 1}}}});
}

// Splits the text into pieces of 4096 bytes, so a 6667-byte rewrite arrives as two events and the
// collecting buffer is exercised. The cut ignores character boundaries, so longer texts should be
// ASCII. An empty text still yields one event.
FakeReply Rewrite(std::string_view text) {
  std::vector<std::string> events;
  for (size_t i = 0; i < text.size(); i += 4096)
    events.push_back(ContentEvent(text.substr(i, 4096)));
  if (events.empty()) events.push_back(ContentEvent(""));
  return FakeReply::Stream(std::move(events));
}

// Runs the whole path against a scripted service and a real file in a temporary vault. Each test
// writes the document, queues the replies in the order they will be asked for, and then applies.
class ApplyDocSuggestionTest : public llm::LlmTest {
 protected:
  // The database path comes from the vault, so the vault must be set up before InitDB.
  void SetUp() override {
    LlmTest::SetUp();
    Save(llm::ChatConfig(fake_.Base(), "m1"));
    vault::SetupVault(dir_.path());
    ASSERT_TRUE(models::InitDB(vault::DatabaseDir()));
  }
  // Undoes SetUp in reverse. The database is closed while its directory still exists, because
  // `dir_` is a member and is destroyed only after TearDown.
  void TearDown() override {
    models::CloseDB();
    vault::ClearVault();
    LlmTest::TearDown();
  }
  void Doc(std::string_view content) { WriteFile(dir_.path() + "/note.md", content); }
  // The parameter order differs from ApplyDocSuggestion: here the suggestion comes first, then
  // patch and instruction, so that most tests can leave those out. All three are string views, and
  // a swap would compile.
  Result<std::string> Apply(std::string_view suggestion, std::string_view patch = "",
                            std::string_view instruction = "",
                            const Context& ctx = Context::Background()) {
    auto rel = vault::RelPath::Parse("note.md");
    if (!rel) return Fail(rel.error());
    return ApplyDocSuggestion(ctx, VaultScope::Current(), *rel, instruction, suggestion, patch);
  }
  void Script(FakeReply reply) { fake_.Script("/chat/completions", std::move(reply)); }
  // Holds the bodies of all requests since the test began, loop rounds and rewrites alike, in the
  // order they were sent.
  std::vector<Json> Bodies() const {
    std::vector<Json> out;
    for (const auto& r : fake_.Requests()) out.push_back(r.JsonBody());
    return out;
  }
  // Index 0 is the system prompt and 1 the user message, in the loop as well as in the rewrite.
  static std::string Content(const Json& body, size_t i) {
    return body["messages"][i]["content"].get<std::string>();
  }

  TempDir dir_;
};

// Two blocks are applied and the model adds nothing: 2 + 0 edits is above zero, so one request is
// enough and no rewrite follows.
TEST_F(ApplyDocSuggestionTest, PreAppliedBlocksStandWhenTheModelHasNothingToAdd) {
  Doc("# Plan\n\nfirst step\nsecond step\n");
  Script(Completion());
  auto got = Apply("Number the steps.",
                   "<<<<<<< SEARCH\nfirst step\n=======\n1. first step\n>>>>>>> REPLACE\n"
                   "<<<<<<< SEARCH\nsecond step\n=======\n2. second step\n>>>>>>> REPLACE\n");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, "# Plan\n\n1. first step\n2. second step\n");
  // The new text is only returned; the file keeps its old content.
  EXPECT_EQ(ReadFile(dir_.path() + "/note.md"), "# Plan\n\nfirst step\nsecond step\n");

  auto bodies = Bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["model"], "m1");
  // The absence of `stream` marks this as a request of the tool loop, since the rewrite is the
  // streamed one.
  EXPECT_FALSE(bodies[0].contains("stream"));
  EXPECT_EQ(bodies[0]["tools"][0]["function"]["name"], "edit_doc");
  std::string user = Content(bodies[0], 1);
  // The model is shown the text after the blocks were applied, not the stored one.
  EXPECT_TRUE(user.starts_with("【当前文档全文】\n# Plan\n\n1. first step\n")) << user;
  EXPECT_NE(user.find("【说明】系统已按建议自动应用了 2 处修改"), std::string::npos) << user;
}

// One round edits, the next one ends the loop. The second request shows what the model gets back
// about its edit.
TEST_F(ApplyDocSuggestionTest, LoopEditsComeBackAndTheModelSeesEachResult) {
  Doc("# Plan\n\nfirst step\n");
  Script(Completion(Json::array({EditCall("call_1", Json::array({Edit("first", "1. first")}))})));
  Script(Completion());
  auto got = Apply("Number it.", "", "please number");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, "# Plan\n\n1. first step\n");

  auto bodies = Bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_NE(Content(bodies[0], 1).find("\n\n【用户的修改要求】\nplease number\n\n"),
            std::string::npos);
  const Json& msgs = bodies[1]["messages"];
  // System, user, the assistant message with the call, and one tool message for that call.
  ASSERT_EQ(msgs.size(), 4u);
  EXPECT_EQ(msgs[2]["tool_calls"][0]["id"], "call_1");  // the assistant message as received
  EXPECT_EQ(msgs[3]["role"], "tool");
  EXPECT_EQ(msgs[3]["tool_call_id"], "call_1");
  // Nothing failed, so the result ends with the summary and the document text is not attached.
  EXPECT_EQ(msgs[3]["content"], "第 1 处：已应用\n（本批共 1 处：成功 1，失败 0）\n");
}

TEST_F(ApplyDocSuggestionTest, AToolCallIdThatIsNoTextIsReadAsEmpty) {
  Doc("# Plan\n\nfirst step\n");
  Json call = EditCall("unused", Json::array({Edit("first", "1. first")}));
  // Reading a number as a string would throw in the JSON library. The edit itself is valid, so it
  // must still be applied and answered, with an empty id.
  call["id"] = 7;
  Script(Completion(Json::array({call})));
  Script(Completion());
  auto got = Apply("Number it.");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, "# Plan\n\n1. first step\n");
  auto bodies = Bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[1]["messages"][3]["tool_call_id"], "");
}

TEST_F(ApplyDocSuggestionTest, NoEditAtAllFallsBackToARewriteWithoutItsFence) {
  const std::string stored = "# 计划\n\n第一步\n第二步\n";
  Doc(stored);
  Script(Completion());
  // The reply has both an outer fence and a final newline; neither may reach the result.
  Script(Rewrite("```markdown\n# 计划\n\n1. 第一步\n2. 第二步\n```\n"));
  auto got = Apply("给步骤编号");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, "# 计划\n\n1. 第一步\n2. 第二步");

  auto bodies = Bodies();
  ASSERT_EQ(bodies.size(), 2u);
  // Streaming and the missing tools show that the second request is the rewrite and not another
  // round of the loop.
  EXPECT_TRUE(bodies[1]["stream"].get<bool>());
  EXPECT_FALSE(bodies[1].contains("tools"));
  // The instruction is blank, so its section is left out entirely, heading included. The stored
  // text keeps its own final newline in front of the two that separate the sections.
  EXPECT_EQ(Content(bodies[1], 1), "【原文档全文】\n" + stored +
                                       "\n\n【修改建议（请将其内容合理地融入文档）】\n给步骤编号");
  // The document is Chinese, so no English rule is appended to the prompt.
  EXPECT_EQ(Content(bodies[1], 0).find("Language rule"), std::string::npos);
}

TEST_F(ApplyDocSuggestionTest, RoundLimitRewritesTheStoredTextNotTheEditedOne) {
  std::string stored;
  for (int i = 0; i < 8; ++i) stored += fmt::format("item a{}\n", i);
  Doc(stored);
  // Each of the eight replies makes one successful edit, so the loop never hears that the model is
  // finished and runs out of rounds although nothing failed.
  for (int i = 0; i < 8; ++i)
    Script(Completion(Json::array(
        {EditCall(fmt::format("c{}", i),
                  Json::array({Edit(fmt::format("a{}", i), fmt::format("b{}", i))}))})));
  Script(Rewrite(stored + "item a8\n"));
  auto got = Apply("Add an item.");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, stored + "item a8");

  auto bodies = Bodies();
  // Eight rounds plus the rewrite; a ninth round is refused before it is sent.
  ASSERT_EQ(bodies.size(), 9u);
  // The eighth request carries the two opening messages and an assistant and tool pair for each of
  // the seven rounds before it.
  EXPECT_EQ(bodies[7]["messages"].size(), 2u + 2 * 7);
  // The prompt still has the "a" items. Had the loop's text been passed on, they would read "b0"
  // to "b7".
  EXPECT_TRUE(Content(bodies[8], 1).starts_with("【原文档全文】\n" + stored))
      << Content(bodies[8], 1);
}

TEST_F(ApplyDocSuggestionTest, MoreThanTwoHundredEditsEndTheLoop) {
  std::string stored;
  Json edits = Json::array();
  for (int i = 0; i <= kMaxLoopEdits; ++i) {
    stored += fmt::format("line {:03}\n", i);
    edits.push_back(Edit(fmt::format("line {:03}", i), fmt::format("row {:03}", i)));
  }
  Doc(stored);
  Script(Completion(Json::array({EditCall("c1", edits)})));
  Script(Rewrite(stored));
  auto got = Apply("Rename the lines.");
  ASSERT_TRUE(got) << got.error().message();
  // A rewrite equal to the stored text is accepted, as only its length is checked. The one
  // difference is the trimmed final newline.
  EXPECT_EQ(*got, stored.substr(0, stored.size() - 1));
  ASSERT_EQ(Bodies().size(), 2u);  // no second round after the limit
}

TEST_F(ApplyDocSuggestionTest, TransientErrorsSkipTheRewrite) {
  Doc("# Plan\n");
  // Two failures are queued because the request is repeated once; the second 503 is the error that
  // comes back.
  for (int i = 0; i < 2; ++i)
    Script(FakeReply::Json(503, Json{{"error", Json{{"message", "overloaded"}}}}));
  auto got = Apply("Anything.");
  ASSERT_FALSE(got);
  EXPECT_TRUE(llm::IsRetryableAIError(got.error())) << got.error().message();
  EXPECT_EQ(llm::HTTPStatusOf(got.error()), 503);
  EXPECT_EQ(Bodies().size(), 2u);  // one retry, no rewrite
}

TEST_F(ApplyDocSuggestionTest, RewriteLengthRules) {
  struct Case {
    const char* name;
    std::string stored;
    std::string rewrite;  // empty: the rewrite is never asked for
    std::string error;    // empty: the rewrite is the result
  };
  const std::string kTooLong =
      "未能应用修改，且文档过长无法整篇重写（上限 20,000 字）。请重试或手动编辑。";
  const std::string kTruncated = "整篇重写的结果疑似被截断，已丢弃。请重试或改小修改范围。";
  // The cases sit on both sides of each limit. Against 31 characters, 3 * 10 = 30 is too short and
  // 3 * 11 = 33 is enough; against 20,000, 6667 is the smallest length that passes, since 3 * 6666
  // = 19,998.
  const std::vector<Case> cases = {
      // Characters, not bytes: 31 Han characters are 93 bytes.
      {"a third of 31 characters is too short", Repeat("字", 31), Repeat("x", 10), kTruncated},
      {"eleven of 31 is enough", Repeat("字", 31), Repeat("x", 11), ""},
      {"20,000 characters may be rewritten", Repeat("文", 20000), Repeat("y", 6667), ""},
      {"20,001 may not", Repeat("文", 20001), "", kTooLong},
      {"an empty rewrite", "# Plan\n", " \n\t", "模型未返回任何内容"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Doc(c.stored);
    // The cases share one fake service whose request list keeps growing, so each case counts from
    // where it began.
    size_t before = fake_.Requests().size();
    // A plain answer without edits ends the loop at once, which sends each case straight to the
    // length rules.
    Script(Completion());
    if (!c.rewrite.empty()) Script(Rewrite(c.rewrite));
    auto got = Apply("Change it.");
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.rewrite);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.error);
    }
    // The too-long document stops before the rewrite, hence one request. The whitespace-only
    // rewrite is not an empty string in the table, so that case counts two.
    EXPECT_EQ(fake_.Requests().size() - before, c.rewrite.empty() ? 1u : 2u);
  }
  // The error carries the Chinese text, and the translation is looked up from that text, number
  // included.
  EXPECT_EQ(localize::TranslateMessage("en-US", kTooLong),
            "Could not apply the edits, and the document is too long for a full rewrite (20,000 "
            "character limit). Retry or edit manually.");
}

// No edit is made, so both prompts are sent in one test. Each must end with its own rule: the
// loop's mentions `edit_doc`, a tool the rewrite does not have.
TEST_F(ApplyDocSuggestionTest, EnglishDocumentsGetTheLanguageRules) {
  Doc("# Plan\n\nThe first step of the plan.\n");
  Script(Completion());
  Script(Rewrite("# Plan\n\nThe first step of the plan, done.\n"));
  ASSERT_TRUE(Apply("Finish it."));
  auto bodies = Bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_TRUE(Content(bodies[0], 0)
                  .ends_with("\nLanguage rule: the source document is in English. Write added text "
                             "in English, preserve "
                             "all unchanged text exactly, and follow the document's existing "
                             "heading and formatting "
                             "style. The edit_doc exact-match rules above still apply."));
  EXPECT_TRUE(Content(bodies[1], 0)
                  .ends_with("\nLanguage rule: this source document is in English. Write additions "
                             "in natural English. "
                             "Keep unaffected text, headings, links and layout exactly as they "
                             "were; follow the source "
                             "document's style, not the chat reply's style."));
}

TEST_F(ApplyDocSuggestionTest, EndedContextAndMissingDocument) {
  Doc("# Plan\n");
  Context ctx = Context::WithCancel(Context::Background());
  // Cancelled before the call, so the error must be recognisable as a cancellation whichever step
  // notices it first.
  ctx.Cancel();
  auto cancelled = Apply("Anything.", "", "", ctx);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(Is(cancelled.error(), base::kErrCanceled)) << cancelled.error().message();

  auto rel = vault::RelPath::Parse("gone.md");
  ASSERT_TRUE(rel);
  auto missing =
      ApplyDocSuggestion(Context::Background(), VaultScope::Current(), *rel, "", "x", "");
  ASSERT_FALSE(missing);
  // Only the start is compared, since the rest is the wrapped error of the read.
  EXPECT_TRUE(missing.error().message().starts_with("读取文档失败: ")) << missing.error().message();
  // Covers both halves of the test: neither the cancelled call nor the missing document may cost a
  // request.
  EXPECT_TRUE(fake_.Requests().empty());
}

TEST_F(ApplyDocSuggestionTest, NoChatSlotIsAConfigurationError) {
  Doc("# Plan\n");
  // Replaces the configuration saved in SetUp with one that has no chat model. The document is
  // readable, so the failure can only come from setting up the model.
  Save(aiconfig::AIConfig{});
  auto got = Apply("Anything.");
  ASSERT_FALSE(got);
  EXPECT_TRUE(Is(got.error(), llm::kErrNoChatModel)) << got.error().message();
  EXPECT_TRUE(fake_.Requests().empty());
}

// Every case starts with a count of 3, which shows that successes are added to the running total:
// two applied edits give 5, and a refused call leaves 3.
TEST(ExecEditToolCallTest, ReportsEachEditToTheModel) {
  struct Case {
    const char* name;
    llm::ToolCall call;
    std::string result;  // the result text, or its start for decoder errors
    std::string text;
    int count;
  };
  const std::string doc = "alpha\nbeta\ngamma\n";
  auto call = [](std::string name, std::string args) {
    return llm::ToolCall{.id = "c", .type = "function", .name = name, .arguments = args};
  };
  auto args = [](const Json& edits) { return Json{{"edits", edits}}.dump(); };
  // The tool name with a quote in it checks that the name is escaped in the answer. In the last
  // edit pair, "beta" becomes "BETA" and then "BETA\n" is removed, which works only if the second
  // edit runs on the result of the first.
  const std::vector<Case> cases = {
      {"another tool", call("edit\"doc", "{}"), "未知工具 \"edit\\\"doc\"，只能调用 edit_doc", doc,
       3},
      {"arguments that are not JSON", call("edit_doc", "{edits"), "edit_doc 参数解析失败: ", doc,
       3},
      {"edits of the wrong shape", call("edit_doc", R"({"edits": "x"})"),
       "edit_doc 参数解析失败: ", doc, 3},
      {"no edits", call("edit_doc", R"({"edits": [], "note": 1})"), "edits 为空，未做任何修改", doc,
       3},
      {"three edits, the second missing",
       call("edit_doc",
            args(Json::array({Edit("alpha", "A"), Edit("delta", "D"), Edit("gamma", "G")}))),
       "第 1 处：已应用\n第 2 处：失败——" + std::string(kNoMatch) +
           "\n第 3 处：已应用\n（本批共 3 处：成功 2，失败 1）\n\n"
           "以下是应用成功修改后的文档最新全文，请对照它修正失败的修改后重新提交：\n"
           "【当前文档全文】\nA\nbeta\nG\n",
       "A\nbeta\nG\n", 5},
      {"a later edit sees the earlier one",
       call("edit_doc", args(Json::array({Edit("beta", "BETA"), Edit("BETA\n", "")}))),
       "第 1 处：已应用\n第 2 处：已应用\n（本批共 2 处：成功 2，失败 0）\n", "alpha\ngamma\n", 5},
      {"a blank old_string", call("edit_doc", args(Json::array({Edit(" \n", "x")}))),
       "第 1 处：失败——old_string 为空\n（本批共 1 处：成功 0，失败 1）\n\n"
       "以下是应用成功修改后的文档最新全文，请对照它修正失败的修改后重新提交：\n"
       "【当前文档全文】\n" +
           doc,
       doc, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    internal::EditToolOutcome out = internal::ExecEditToolCall(doc, 3, c.call);
    // An expected text ending in ": " is a prefix: what follows is the decoder's own wording,
    // which is not pinned here.
    if (c.result.ends_with(": "))
      EXPECT_TRUE(out.result.starts_with(c.result)) << out.result;
    else
      EXPECT_EQ(out.result, c.result);
    EXPECT_EQ(out.text, c.text);
    EXPECT_EQ(out.count, c.count);
  }
}

TEST(BuildEditLoopUserMsgTest, NamesWhatIsDoneAndWhatIsLeft) {
  // A blank instruction leaves out its section, and with no blocks applied or failed the short
  // closing order is used.
  EXPECT_EQ(internal::BuildEditLoopUserMsg("doc", " ", "sug", 0, {}),
            "【当前文档全文】\ndoc\n\n【修改建议（需要完整落实到文档中）】\nsug\n\n"
            "请用 edit_doc 把上述修改建议完整落实到文档中，逐一核对不要遗漏。");

  // 300 characters of three bytes each and one more. A cut counted in bytes would keep only 100 of
  // them, and the expected message asks for all 300 without the "X".
  std::string long_search = Repeat("搜", 300) + "X";  // 301 characters
  std::string msg =
      internal::BuildEditLoopUserMsg("doc", "ask", "sug", 1,
                                     {{.index = 2, .search = "short", .reason = "r2"},
                                      {.index = 3, .search = long_search, .reason = "r3"}});
  EXPECT_EQ(msg,
            "【当前文档全文】\ndoc\n\n【用户的修改要求】\nask\n\n"
            "【修改建议（需要完整落实到文档中）】\nsug\n\n"
            "【说明】系统已按建议自动应用了 1 处修改，上面的文档全文是应用后的最新状态。"
            "以下修改块未能自动定位，请对照最新文档内容，用 edit_doc 完成这些遗漏的修改：\n"
            "- 第 2 块（r2）：\nshort\n"
            "- 第 3 块（r3）：\n" +
                Repeat("搜", 300) +
                "…（已截断）\n"
                "完成后请再核对建议中的每一处改动是否都已体现在文档中，补齐所有遗漏；"
                "若确认全部完成则直接说明，无需调用工具。");
}

}  // namespace
}  // namespace tolv::service
