/*
 * Produces the new text of a document from a suggestion, going through stages that each start only
 * when the one before did not settle the matter. Edit blocks in the patch are applied first,
 * without the model; a tool-calling conversation then lets the model edit that text by exact
 * replacements. If the loop ends with no edit at all, pre-applied ones included, or fails for a
 * reason that is neither transient nor a finished context, a streamed completion rewrites the
 * stored text whole. The document travels by value through every stage, so a failed stage leaves
 * nothing behind. Length checks bound the rewrite on both sides: the input before the model is
 * asked, the output before it is accepted.
 */
#include "service/apply_suggestion.h"

#include <chrono>
#include <optional>
#include <utility>

#include "base/json_util.h"
#include "base/text_format.h"
#include "llm/client.h"
#include "llm/errors.h"
#include "llm/retry.h"
#include "localize/catalog.h"
#include "logging/log.h"
#include "service/documents.h"
#include "service/prompted_tasks.h"
#include "service/tags.h"

namespace tolv::service {
namespace {

using base::Json;
using localize::catalog::Errorf;
using localize::catalog::FormatVerbs;
using localize::catalog::NewError;
using Clock = std::chrono::steady_clock;

// Counted in code points, not bytes: a failed block's search text of 300 characters is quoted
// whole, one of 301 is cut.
constexpr size_t kFailureSearchChars = 300;

// Shared by both system prompts. It follows a heading in one and the item number "4. " in the
// other, so it has to read correctly after either.
constexpr std::string_view kStyleRule =
    "「【修改建议】」下的内容来自一段聊天回复，带有聊天排版（\"###\" "
    "小标题前的表情符号、不编号的标题、每个要点前的粗体标签）。要写进文档的是它的内容，不是它的排版"
    "："
    "请改写成文档自己的写法。文档的标题带编号时（例如「## 1. "
    "家长注意」），新增的同级或下级标题沿用同样形式的编号（例如「## 4. …」「### 1.1 "
    "…」）；文档标题没有表情符号时，标题里不要加表情符号；列表和粗体的用法与文档保持一致。禁止示例"
    "：在标题"
    "带编号的文档里写入不编号、带表情符号的聊天式标题（「### 😊 情绪管理」）。";

// The rules describe what the loop really does, so change them together: ExecEditToolCall reports
// per edit and sends the latest text after a failure, and a reply without tool calls (rule 6) is
// the only thing that ends RunEditLoop successfully.
std::string EditLoopPrompt() {
  return std::string(
             "你是知识库的 Markdown 文档编辑助手，通过调用 edit_doc 工具对当前文档做增量修改。\n"
             "\n"
             "工作方式：\n"
             "1. 每次调用 edit_doc 提交一批修改（edits 数组），每处修改由 "
             "old_string（文档中的原文片段）和 new_string（替换后的内容）组成；\n"
             "2. old_string "
             "必须与当前文档逐字一致（包括空白、标点和换行），并且在文档中唯一；需要时多带几行上下"
             "文以便定位，尽量覆盖整行；\n"
             "3. 插入内容时，用相邻的原文作为 old_string，用这段原文加上新内容作为 "
             "new_string；删除内容时 new_string 传空字符串；\n"
             "4. "
             "工具会逐处报告成功或失败；失败的修改请对照工具返回的最新文档全文修正后重新提交，不要"
             "原样重试；\n"
             "5. 用户要求的每一处改动都必须落实，提交前逐一核对；宁可分多轮修改，也不要遗漏；\n"
             "6. 全部改完后不再调用工具，用一句话总结本次修改。\n"
             "\n"
             "风格要求：") +
         std::string(kStyleRule);
}

// Refers to the exact-match rules "above", so it must stay behind the main prompt, where
// WithLanguageRule puts it.
constexpr std::string_view kEditLoopEnglishRule =
    "Language rule: the source document is in English. Write added text in English, preserve all "
    "unchanged text exactly, and follow the document's existing heading and formatting style. The "
    "edit_doc exact-match rules above still apply.";

// The reply becomes the document as it stands, hence the ban on explanations and outer fences; the
// caller still trims the reply and passes it through StripDocFence.
std::string FullRewritePrompt() {
  return std::string(
             "你是知识库的 Markdown "
             "文档编辑助手。请根据用户的修改要求和 AI "
             "之前给出的修改建议，输出修改后的完整文档。\n"
             "\n"
             "规则：\n"
             "1. 只输出修改后的 Markdown 正文，不要任何解释、开场白或结束语；\n"
             "2. 不要用代码块（```）包裹整篇文档；\n"
             "3. 与本次修改无关的部分逐字保留，包括标题、图片引用、链接和排版；\n"
             "4. ") +
         std::string(kStyleRule);
}

constexpr std::string_view kFullRewriteEnglishRule =
    "Language rule: this source document is in English. Write additions in natural English. Keep "
    "unaffected text, headings, links and layout exactly as they were; follow the source "
    "document's style, not the chat reply's style.";

std::string WithLanguageRule(std::string prompt, std::string_view doc,
                             std::string_view english_rule) {
  // Only an exact "en-US" adds the rule. For any other language the prompt comes back unchanged,
  // and the Chinese prompt stands alone.
  if (ContentLanguage(doc) == "en-US") {
    prompt.push_back('\n');
    prompt.append(english_rule);
  }
  return prompt;
}

// The schema and DecodeEditArgs must agree on the names `edits`, `old_string` and `new_string`.
// The decoder is looser than the schema: it takes missing members as empty instead of refusing
// them.
Json EditDocTool() {
  Json edit{
      {"type", "object"},
      {"properties",
       Json{{"old_string", Json{{"type", "string"},
                                {"description", "原文片段，必须与当前文档逐字一致且在文档中唯一"}}},
            {"new_string",
             Json{{"type", "string"}, {"description", "替换后的内容；删除该片段时传空字符串"}}}}},
      {"required", Json::array({"old_string", "new_string"})}};
  Json params{{"type", "object"},
              {"properties",
               Json{{"edits", Json{{"type", "array"},
                                   {"description", "本批要应用的修改列表，按文档中出现的顺序排列"},
                                   {"items", edit}}}}},
              {"required", Json::array({"edits"})}};
  // With `strict` false the service does not promise arguments that fit the schema, which is why
  // DecodeEditArgs checks each level itself.
  return Json{{"type", "function"},
              {"function", Json{{"name", "edit_doc"},
                                {"description", "对当前文档应用一批精确字符串替换式的增量修改"},
                                {"parameters", params},
                                {"strict", false}}}};
}

// One replacement as the model sent it. An empty `new_string` deletes the fragment; a blank
// `old_string` is turned down later, when the edit is run.
struct EditPair {
  std::string old_string;
  std::string new_string;
};

// The `edits` member of the tool's arguments; an error text in the decoder's words when the
// arguments are not that shape. Members other than `edits` are ignored; a missing or null
// member counts as empty.
Result<std::vector<EditPair>> DecodeEditArgs(std::string_view arguments) {
  Json args = TOLV_TRY(base::ParseJson(arguments));
  if (!args.is_object()) return Failf("arguments are {}, not an object", args.type_name());
  std::vector<EditPair> out;
  auto edits = args.find("edits");
  if (edits == args.end() || edits->is_null()) return out;
  if (!edits->is_array()) return Failf("edits is {}, not an array", edits->type_name());
  // The whole batch is decoded before any edit runs, so one badly typed entry rejects all of them
  // and leaves the document untouched.
  for (size_t i = 0; i < edits->size(); ++i) {
    const Json& e = (*edits)[i];
    if (!e.is_object()) return Failf("edits[{}] is {}, not an object", i, e.type_name());
    EditPair pair;
    // A missing or null member keeps the empty string. So {"old_string": "x"} decodes to a
    // deletion of "x", while an entry without `old_string` is reported as a failed edit.
    for (auto [name, field] :
         {std::pair{"old_string", &pair.old_string}, std::pair{"new_string", &pair.new_string}}) {
      auto it = e.find(name);
      if (it == e.end() || it->is_null()) continue;
      if (!it->is_string())
        return Failf("edits[{}].{} is {}, not a string", i, name, it->type_name());
      *field = it->get<std::string>();
    }
    out.push_back(std::move(pair));
  }
  return out;
}

// Reads leniently, since the message comes from the model. An object without a usable `function`
// is kept with an empty name, so it still gets an "unknown tool" answer. An empty list means
// "finished" to RunEditLoop.
std::vector<llm::ToolCall> ToolCallsOf(const Json& message) {
  std::vector<llm::ToolCall> calls;
  auto tcs = message.find("tool_calls");
  if (tcs == message.end() || !tcs->is_array()) return calls;
  for (const Json& tc : *tcs) {
    if (!tc.is_object()) continue;
    llm::ToolCall call;
    // Read like the members below: a reply's id of another type must not throw.
    if (auto i = tc.find("id"); i != tc.end() && i->is_string()) call.id = i->get<std::string>();
    if (auto t = tc.find("type"); t != tc.end() && t->is_string())
      call.type = t->get<std::string>();
    if (auto fn = tc.find("function"); fn != tc.end() && fn->is_object()) {
      if (auto n = fn->find("name"); n != fn->end() && n->is_string())
        call.name = n->get<std::string>();
      if (auto a = fn->find("arguments"); a != fn->end() && a->is_string())
        call.arguments = a->get<std::string>();
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

// Used for logging only, so a reply without usable usage numbers counts as 0 instead of failing
// the round.
int64_t UsageOf(const Json& reply, const char* name) {
  if (!reply.is_object()) return 0;
  auto u = reply.find("usage");
  if (u == reply.end() || !u->is_object()) return 0;
  auto v = u->find(name);
  return v != u->end() && v->is_number_integer() ? v->get<int64_t>() : 0;
}

// `text` includes the pre-applied blocks because the loop starts from them, whereas `edits` counts
// the loop's own replacements; the caller adds the two counts itself.
struct LoopResult {
  std::string text;
  int edits = 0;
};

// The tool loop. Its partial text is dropped on every error, so the caller falls back to the
// stored text; `LoopResult::edits` never counts the pre-applied blocks.
Result<LoopResult> RunEditLoop(const Context& ctx, std::string_view doc,
                               std::string_view instruction, std::string_view suggestion,
                               int pre_applied, const std::vector<PatchFailure>& failures) {
  llm::SlotClient sc = TOLV_TRY(llm::NewClient());
  const std::string model = sc.config.model;
  // Resent in full every round. It starts with two messages and grows by the assistant message
  // plus one tool message per call: with one call a round, round 8 sends 2 + 2 * 7 = 16.
  Json conversation = Json::array();
  conversation.push_back(
      Json{{"role", "system"},
           {"content", WithLanguageRule(EditLoopPrompt(), doc, kEditLoopEnglishRule)}});
  conversation.push_back(
      Json{{"role", "user"},
           {"content",
            internal::BuildEditLoopUserMsg(doc, instruction, suggestion, pre_applied, failures)}});
  const Json tools = Json::array({EditDocTool()});

  // Tool calls change this copy, not the text in the first user message, so the model learns of
  // later states through the tool results.
  std::string current(doc);
  int count = 0;
  for (int round = 1;; ++round) {
    // Checked before sending, so at most 8 requests go out. The eighth reply must therefore come
    // without tool calls; if it still edits, the loop fails and its edits are lost.
    if (round > kMaxEditRounds)
      return Fail(
          Errorf("service.error.edit_loop_over_d_the_wheel_is_still_open_cd51c0", kMaxEditRounds));
    Json request{{"model", model}, {"messages", conversation}, {"tools", tools}};
    llm::ApplyQwenThinking(request, model, false);
    LOG_INFO("[llm] edit-loop round {}: completion request, model={}, messages={}", round,
             base::QuoteText(model), conversation.size());
    auto start = Clock::now();
    Json reply;
    // TOLV_TRY returns from the lambda, not from RunEditLoop, which hands the error to WithAIRetry
    // to decide on another attempt. `reply` lives outside so the successful answer survives the
    // call.
    Status sent = llm::WithAIRetry(ctx, fmt::format("edit-loop round {}", round), [&]() -> Status {
      reply = TOLV_TRY(sc.client.CreateChatCompletion(ctx, request));
      return Ok();
    });
    if (!sent) {
      LOG_WARN("[llm] edit-loop round {}: completion failed after {}: {}", round,
               base::ShortDurationMs(Clock::now() - start),
               base::QuoteText(sent.error().message()));
      return Fail(sent.error());
    }
    LOG_INFO("[llm] edit-loop round {}: completion done in {}, tokens={} prompt + {} completion",
             round, base::ShortDurationMs(Clock::now() - start), UsageOf(reply, "prompt_tokens"),
             UsageOf(reply, "completion_tokens"));
    const Json* choices =
        reply.is_object() && reply.contains("choices") ? &reply["choices"] : nullptr;
    if (!choices || !choices->is_array() || choices->empty())
      return Fail(NewError("service.error.the_model_did_not_return_any_results_ecb0a9"));
    const Json& choice = (*choices)[0];
    // A choice without a message object is treated as an empty assistant turn. It has no tool
    // calls, so it ends the loop normally and the caller judges by the number of edits.
    Json message = choice.is_object() && choice.contains("message") && choice["message"].is_object()
                       ? choice["message"]
                       : Json{{"role", "assistant"}, {"content", ""}};
    // The assistant message goes in before its tool results, because the chat API accepts a tool
    // message only after the message that made the call.
    conversation.push_back(message);
    std::vector<llm::ToolCall> calls = ToolCallsOf(message);
    // This is success even with a count of 0; whether zero edits is acceptable depends on the
    // pre-applied blocks, which the caller weighs.
    if (calls.empty()) {
      LOG_INFO("[apply] edit loop finished (round {}, {} edits applied)", round, count);
      return LoopResult{std::move(current), count};
    }
    // Calls run in order, each on the text left by the one before. Failed calls are answered too,
    // since the API expects a tool message for each call id.
    for (const llm::ToolCall& call : calls) {
      internal::EditToolOutcome out = internal::ExecEditToolCall(current, count, call);
      current = std::move(out.text);
      count = out.count;
      conversation.push_back(
          Json{{"role", "tool"}, {"content", std::move(out.result)}, {"tool_call_id", call.id}});
    }
    // Checked after all calls of the round, so exactly 200 edits may stand, while a batch of 201
    // is applied in full and then dropped with the error.
    if (count > kMaxLoopEdits)
      return Fail(Errorf("service.error.too_many_edits_limit_d_751e5c", kMaxLoopEdits));
  }
}

// One streamed completion that rewrites the whole document.
Result<std::string> RunEditModel(const Context& ctx, const std::string& system_prompt,
                                 std::string_view doc, std::string_view instruction,
                                 std::string_view suggestion) {
  std::string user = "【原文档全文】\n" + std::string(doc);
  if (!IsBlank(instruction)) {
    user += "\n\n【用户的修改要求】\n";
    user.append(instruction);
  }
  user += "\n\n【修改建议（请将其内容合理地融入文档）】\n";
  user.append(suggestion);
  llm::StreamRequest req;
  req.tag = "apply full-rewrite";
  req.messages = Json::array({Json{{"role", "system"}, {"content", system_prompt}},
                              Json{{"role", "user"}, {"content", user}}});
  std::string buffer;
  // Collects the text as it streams in; returning Ok lets the stream go on. The buffer is captured
  // by reference and must outlive the request's use below.
  req.on_content = [&buffer](std::string_view piece) -> Status {
    buffer.append(piece);
    return Ok();
  };
  TOLV_CHECK(llm::WithAIRetry(ctx, "apply full-rewrite", [&]() -> Status {
    buffer.clear();  // a retry starts from nothing
    auto res = llm::ChatStreamTools(ctx, req);
    if (!res) return Fail(res.error());
    return Ok();
  }));
  // A cancelled stream ends without an error and with whatever had arrived.
  if (ctx.Done()) return Fail(ctx.Err());
  return buffer;
}

}  // namespace

namespace internal {

// Later edits work on the result of earlier ones, and a failed edit does not undo its neighbours.
// `count` comes in as the running total and goes out raised by the successes alone.
EditToolOutcome ExecEditToolCall(std::string_view text, int count, const llm::ToolCall& call) {
  EditToolOutcome out{.result = "", .text = std::string(text), .count = count};
  if (call.name != "edit_doc") {
    out.result = FormatVerbs("未知工具 %q，只能调用 edit_doc", {call.name});
    return out;
  }
  auto edits = DecodeEditArgs(call.arguments);
  if (!edits) {
    out.result = "edit_doc 参数解析失败: " + edits.error().message();
    return out;
  }
  if (edits->empty()) {
    out.result = "edits 为空，未做任何修改";
    return out;
  }
  int ok = 0, failed = 0;
  for (size_t i = 0; i < edits->size(); ++i) {
    const EditPair& e = (*edits)[i];
    // Edits are numbered from 1 in the report, in the order of the batch, so the model can tell
    // which ones to send again.
    int n = static_cast<int>(i) + 1;
    // Text made only of whitespace is refused as well, before ReplaceUnique sees it.
    if (IsBlank(e.old_string)) {
      out.result += fmt::format("第 {} 处：失败——old_string 为空\n", n);
      ++failed;
      continue;
    }
    auto replaced = ReplaceUnique(out.text, e.old_string, e.new_string);
    if (!replaced) {
      out.result += fmt::format("第 {} 处：失败——{}\n", n, replaced.error().message());
      ++failed;
      continue;
    }
    out.text = std::move(*replaced);
    ++out.count;
    ++ok;
    out.result += fmt::format("第 {} 处：已应用\n", n);
  }
  out.result += fmt::format("（本批共 {} 处：成功 {}，失败 {}）\n", edits->size(), ok, failed);
  // The full text is sent only when something failed: the model needs it to correct its fragments,
  // and a fully applied batch does not lengthen the conversation by a whole document.
  if (failed > 0) {
    out.result +=
        "\n以下是应用成功修改后的文档最新全文，请对照它修正失败的修改后重新提交：\n"
        "【当前文档全文】\n";
    out.result += out.text;
  }
  LOG_WARN("[apply] edit loop: batch of {}, {} ok, {} failed", edits->size(), ok, failed);
  return out;
}

std::string BuildEditLoopUserMsg(std::string_view doc, std::string_view instruction,
                                 std::string_view suggestion, int pre_applied,
                                 const std::vector<PatchFailure>& failures) {
  std::string msg = "【当前文档全文】\n" + std::string(doc);
  if (!IsBlank(instruction)) {
    msg += "\n\n【用户的修改要求】\n";
    msg.append(instruction);
  }
  msg += "\n\n【修改建议（需要完整落实到文档中）】\n";
  msg.append(suggestion);
  // Without blocks there is nothing to explain, so the message ends with a plain order to carry
  // everything out. A failed block alone is enough to take the longer path, which then reports 0
  // applied changes.
  if (pre_applied <= 0 && failures.empty()) {
    msg += "\n\n请用 edit_doc 把上述修改建议完整落实到文档中，逐一核对不要遗漏。";
    return msg;
  }
  msg += fmt::format(
      "\n\n【说明】系统已按建议自动应用了 {} 处修改，上面的文档全文是应用后的最新状态。",
      pre_applied);
  if (!failures.empty()) {
    msg += "以下修改块未能自动定位，请对照最新文档内容，用 edit_doc 完成这些遗漏的修改：\n";
    for (const PatchFailure& f : failures) {
      msg += fmt::format("- 第 {} 块（{}）：\n", f.index, f.reason);
      if (llm::CountChars(f.search) > kFailureSearchChars) {
        // Cut at a code-point boundary: the 301st character starts the cut.
        size_t chars = 0, cut = 0;
        // Bytes of the form 10xxxxxx continue a character and never reach the counter, thanks to
        // the short-circuit. For 300 three-byte characters followed by "X", the loop stops at the
        // "X" with cut = 900.
        for (; cut < f.search.size(); ++cut) {
          if ((static_cast<unsigned char>(f.search[cut]) & 0xC0) != 0x80 &&
              chars++ == kFailureSearchChars)
            break;
        }
        msg.append(f.search, 0, cut);
        msg += "…（已截断）";
      } else {
        msg += f.search;
      }
      msg += "\n";
    }
  }
  // Allows an answer without tool calls. After pre-applied blocks that ends the loop in its first
  // round with 0 edits, which ApplyDocSuggestion accepts.
  msg +=
      "完成后请再核对建议中的每一处改动是否都已体现在文档中，补齐所有遗漏；若确认全部完成则直接说明"
      "，无需调用工具。";
  return msg;
}

}  // namespace internal

Result<std::string> ApplyDocSuggestion(const Context& ctx, const VaultScope& scope,
                                       const vault::RelPath& rel, std::string_view instruction,
                                       std::string_view suggestion, std::string_view patch) {
  auto read = GetDocForEditor(ctx, scope, rel, std::nullopt);
  if (!read) return Fail(Errorf("service.error.failed_to_read_document_w_49478f", read.error()));
  // Kept unchanged to the end: the blocks work on a copy, and both the rewrite and its length
  // checks need the text as it was read.
  const std::string stored = std::move(read->content);
  const std::string key = base::PathKey(rel.Str());

  std::string working = stored;
  int pre_applied = 0;
  std::vector<PatchFailure> failures;
  // A blank patch, or one in which no block is found, leaves `working` equal to the stored text,
  // and the loop starts as if no patch had been given.
  if (!IsBlank(patch)) {
    std::vector<EditBlock> blocks = ParsePatchBlocks(patch);
    if (!blocks.empty()) {
      PatchOutcome outcome = ApplyPatchBlocks(stored, blocks);
      working = std::move(outcome.text);
      pre_applied = outcome.applied;
      failures = std::move(outcome.failures);
      LOG_WARN("[apply] pre-applied chat patch (path={}): {} hit, {} failed", key, pre_applied,
               failures.size());
    }
  }

  auto loop = RunEditLoop(ctx, working, instruction, suggestion, pre_applied, failures);
  Error outcome;
  if (loop) {
    // Decides by the number of edits applied, not by comparing texts. With 2 pre-applied blocks
    // and 0 loop edits the sum is 2, and the text is returned without a rewrite.
    if (pre_applied + loop->edits > 0) {
      LOG_INFO("[apply] edit loop done (path={}): {} pre-applied + {} loop edits", key, pre_applied,
               loop->edits);
      return std::move(loop->text);
    }
    // Zero edits is made an error so that it takes the same way to the fallback as a loop that
    // broke off.
    outcome = NewError("service.error.no_changes_made_to_the_model_402435");
  } else {
    outcome = loop.error();
  }
  // Comes before the other checks, so a caller who cancelled gets the context's error and no
  // further request is started.
  if (ctx.Done()) return Fail(ctx.Err());
  if (llm::IsRetryableAIError(outcome)) {
    LOG_WARN(
        "[apply] edit loop failed on transient upstream error, skipping full rewrite (path={}): {}",
        key, base::QuoteText(outcome.message()));
    return Fail(outcome);
  }
  LOG_WARN("[apply] edit loop incomplete, falling back to full rewrite (path={}): {}", key,
           base::QuoteText(outcome.message()));
  // Measured on the stored text before the model is asked: 20,000 characters pass, 20,001 do not.
  if (llm::CountChars(stored) > kMaxRewriteChars)
    return Fail(NewError("service.error.could_not_apply_the_edits_and_the_document_is_to_e0a0b3"));

  // The rewrite starts again from the stored text: what the blocks and the loop did is dropped.
  std::string reply = TOLV_TRY(
      RunEditModel(ctx, WithLanguageRule(FullRewritePrompt(), stored, kFullRewriteEnglishRule),
                   stored, instruction, suggestion));
  // Trimming comes first, so whitespace around the reply does not hide an outer fence. It also
  // means the result carries no final newline, even if the stored text had one.
  std::string result = StripDocFence(TrimSpace(reply));
  if (result.empty())
    return Fail(NewError("service.error.model_does_not_return_any_content_5be07c"));
  // Refuses a result shorter than a third of the stored text, in characters. Multiplying avoids
  // rounding: against 31 characters, 10 give 30 and fail, 11 give 33 and pass.
  if (3 * llm::CountChars(result) < llm::CountChars(stored))
    return Fail(NewError("service.error.the_full_rewrite_appeared_truncated_and_was_disc_80cc30"));
  return result;
}

}  // namespace tolv::service
