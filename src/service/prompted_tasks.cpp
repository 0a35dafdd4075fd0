/*
 * Runs one-shot model tasks: each one joins a fixed prompt with the caller's material, sends one
 * completion request and reduces the reply to a small result. WebSearchAnswer and DescribeImage
 * write the request JSON themselves and read the raw reply through FirstContent and UsageOf, while
 * GenerateSummaryAndTags and GenerateConvTopics go through llm::ChatModel and get text back. For a
 * summary, ContentLanguage picks the prompt, and ExtractJSON and then DecodeDocMeta turn the reply
 * into fields. Failures come back as Result errors, and the caption deadline is read from the
 * process-wide PromptSettings seam.
 */
#include "service/prompted_tasks.h"

#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <chrono>

#include "base/json_util.h"
#include "base/text_format.h"
#include "llm/client.h"
#include "llm/errors.h"
#include "llm/retry.h"
#include "localize/locale.h"
#include "localize/localize.h"
#include "logging/log.h"
#include "models/ui_config.h"
#include "service/summary_excerpt.h"
#include "service/tags.h"

namespace tolv::service {
namespace {

using base::Json;
using Clock = std::chrono::steady_clock;

// Counted in code points, not bytes, because HeadChars applies it: 8000 Han characters of three
// bytes each keep 24000 bytes.
constexpr size_t kConvTopicsLimit = 8000;

std::string Elapsed(Clock::time_point start) { return base::ShortDurationMs(Clock::now() - start); }

// Gives 0 for a non-object, a missing member or a number that is not an integer, so an odd usage
// block never fails a task that has its answer.
int64_t IntMember(const Json& j, const char* name) {
  if (!j.is_object()) return 0;
  auto it = j.find(name);
  return it != j.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

// A reply without usage gives zero counts. A null "usage" passes the contains check, and IntMember
// then turns it into zeros.
llm::TokenUsage UsageOf(const Json& reply) {
  if (!reply.is_object() || !reply.contains("usage")) return {};
  const Json& u = reply["usage"];
  return {IntMember(u, "prompt_tokens"), IntMember(u, "completion_tokens")};
}

// The first choice's message content; nullopt when the reply has no choices.
std::optional<std::string> FirstContent(const Json& reply) {
  // Only a missing, non-array or empty "choices" gives nullopt, which callers report as a
  // no-result error. A first choice without usable text gives "" and counts as success:
  // {"choices":[]} is nullopt, {"choices":[{}]} is "".
  if (!reply.is_object()) return std::nullopt;
  auto choices = reply.find("choices");
  if (choices == reply.end() || !choices->is_array() || choices->empty()) return std::nullopt;
  const Json& first = (*choices)[0];
  if (!first.is_object()) return std::string();
  auto msg = first.find("message");
  if (msg == first.end() || !msg->is_object()) return std::string();
  auto content = msg->find("content");
  return content != msg->end() && content->is_string() ? content->get<std::string>()
                                                       : std::string();
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// The first `n` code points of `s` (a byte that starts no sequence counts as one).
std::string_view HeadChars(std::string_view s, size_t n) {
  // U8_NEXT reads unsigned bytes through int32_t offsets and moves i past a whole sequence, so the
  // cut never falls inside a character. With n = 1, "中a" yields the three bytes of "中".
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t i = 0, len = static_cast<int32_t>(s.size());
  for (size_t count = 0; i < len && count < n; ++count) {
    UChar32 c;
    U8_NEXT(p, i, len, c);
    (void)c;
  }
  // The result is a view into `s`, so the caller must copy it before the storage behind `s` goes
  // away.
  return s.substr(0, static_cast<size_t>(i));
}

// Every edit-patch fence (opening line "```tolv-patch", white space allowed before its line
// end, through the next "```") replaced by one blank. An unclosed fence stays.
std::string DropPatchFences(std::string_view text) {
  constexpr std::string_view kOpen = "```tolv-patch";
  std::string out;
  size_t pos = 0;
  // `pos` marks the start of the text not yet copied. Each round moves it past at least one
  // opening marker, so the loop ends.
  while (pos < text.size()) {
    size_t open = text.find(kOpen, pos);
    if (open == std::string_view::npos) break;
    size_t i = open + kOpen.size();
    // The line feed is left out of this set on purpose: the marker opens a fence only if a line
    // feed is the next character after the blanks.
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' ||
                               text[i] == '\v' || text[i] == '\f'))
      ++i;
    size_t close = std::string_view::npos;
    if (i < text.size() && text[i] == '\n') close = text.find("```", i + 1);
    // Either other text follows the marker on its line or no closing fence exists. The marker is
    // copied as ordinary text and the search goes on behind it, so a later complete fence is still
    // found.
    if (close == std::string_view::npos) {
      out.append(text.substr(pos, i - pos));
      pos = i;
      continue;
    }
    out.append(text.substr(pos, open - pos));
    // The blank keeps the words on both sides apart: "a```tolv-patch\nX\n```b" becomes "a b".
    out += ' ';
    pos = close + 3;
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

// Asks for raw facts instead of prose because another model rewrites the digest. The last line
// ties the language to the query, since the instructions themselves are mostly Chinese. The fixed
// sentence for useless material comes back from WebSearchAnswer as a normal answer, not as an
// error.
constexpr std::string_view kDigestPrompt =
    "你是一个联网检索助手。本次请求已注入实时的互联网搜索结果；这些结果在内部可能被标注为"
    "“知识库”，但全部来自网络搜索，与任何个人知识库无关。\n"
    "你的输出会交给另一个模型改写后再给用户，所以只需提供原始素材，不要写成文章："
    "列出与查询直接相关的关键事实，使用要点列表，每条一句话，总计不超过 800 字。\n"
    "具体数据优先（硬性规则）：统计数字、比分、百分比、金额、日期、排名和纪录一律原样保留；"
    "需要删减时先删定性描述，再删数字。反例：“某队防守很强”；正例：“某队本赛季 20 场丢 12 球，"
    "预期失球 15.3”。\n"
    "尽量注明发布时间或时效；来源之间说法不一时同时给出，不要替用户取舍；不要开场白、过渡语和"
    "总结；使用纯文本，不要“[1]”或“[ref]”之类的引用标记。\n"
    "如果注入的材料与查询无关或没有可用信息，只回答“未搜索到相关结果”，不要凭自身知识编造。\n"
    "Use the language of the user's query for the digest; preserve source names and numbers.";

// Travels as a text part in the same user message as the image, so the caption request has no
// system message.
constexpr std::string_view kCaptionPrompt =
    "Create a searchable text description of this document image.\n"
    "1. Extract all visible text exactly. Preserve technical terms, abbreviations, code, and "
    "numbers without translating them.\n"
    "2. In one or two sentences, describe the image's structure and relationships or flow.\n"
    "Use the language dominant in the image text for the description. If there is no text, use "
    "the language of the surrounding request. Do not invent text. Output only the description, "
    "under 300 words.";

// GenerateConvTopics only trims the reply and does not parse it, so the comma-separated form rests
// on this wording alone.
constexpr std::string_view kTopicsPrompt =
    "你是一个跨领域知识库助手。阅读一段 AI 助手的回复后，提炼 3-5 "
    "个能代表这段对话主旨的知识主题。要求：只要名词性主题，不要动词/寒暄/口语/"
    "无意义缩写；主题使用对话本身的语言；只返回逗号分隔的主题词，不要输出任何其它文字或标点。";

struct DocMetaReply {
  std::string summary;
  std::vector<std::string> tags;
};

// Strict about types but lenient about absence: {} decodes to an empty summary and no tags, while
// {"summary":3} fails. One tag that is not a string rejects the whole reply.
Result<DocMetaReply> DecodeDocMeta(std::string_view text) {
  auto parsed = base::ParseJson(text);
  if (!parsed) return Fail(parsed.error());
  const Json& j = *parsed;
  if (!j.is_object()) return Fail(Error("summary reply is not a JSON object"));
  DocMetaReply out;
  if (auto s = j.find("summary"); s != j.end() && !s->is_null()) {
    if (!s->is_string()) return Fail(Error("summary is not a string"));
    out.summary = s->get<std::string>();
  }
  if (auto t = j.find("tags"); t != j.end() && !t->is_null()) {
    if (!t->is_array()) return Fail(Error("tags is not a list"));
    for (const Json& tag : *t) {
      if (!tag.is_string()) return Fail(Error("a tag is not a string"));
      out.tags.push_back(tag.get<std::string>());
    }
  }
  return out;
}

}  // namespace

// Each call returns the same seam, so an override set by a test reaches the next DescribeImage
// call.
base::Seam<PromptSettingsTable>& PromptSettings() {
  // Never destroyed: a model task on a background thread may still read it while the process
  // exits.
  static auto* seam = new base::Seam<PromptSettingsTable>(PromptSettingsTable{});
  return *seam;
}

std::string ContentLanguage(std::string_view text) {
  size_t han = 0, ascii = 0;
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  int32_t i = 0, n = static_cast<int32_t>(text.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    // U8_NEXT gives a negative value for an ill-formed sequence, which counts for neither
    // language.
    if (c < 0) continue;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      ++ascii;
      continue;
    }
    // ICU functions do nothing when they are handed a failed status, so each lookup starts from a
    // fresh one.
    UErrorCode err = U_ZERO_ERROR;
    if (uscript_getScript(c, &err) == USCRIPT_HAN && U_SUCCESS(err)) ++han;
  }
  // One Han character weighs as much as two letters: 10 Han against 20 letters is Chinese, against
  // 21 English. Without the han > 0 test, text with neither kind would pass as 0 >= 0 and never
  // reach the locale fallback.
  if (han > 0 && han * 2 >= ascii) return "zh-CN";
  if (ascii > 0) return "en-US";
  std::string path = models::UIConfigPaths()->global();
  std::string locale = path.empty() ? "" : models::LoadUIConfig(path).locale;
  // Normalising makes a short saved value such as "zh" comparable with the tags returned above.
  if (!locale.empty()) return localize::NormalizeLocale(locale);
  return localize::SystemLocale();
}

std::string ExtractJSON(std::string_view reply) {
  std::string_view t = base::TrimAsciiSpace(reply);
  size_t open = t.find('{');
  size_t close = t.rfind('}');
  // The cut goes by position and does not match braces, so nested objects stay whole and code
  // fences or chatter around them fall away. Whether the cut is valid JSON is left to the decoder.
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return std::string(t);
  return std::string(t.substr(open, close - open + 1));
}

Result<WebSearchReply> WebSearchAnswer(const Context& ctx, std::string_view query) {
  llm::SearchClient sc = TOLV_TRY(llm::NewSearchClient());
  Json request{{"model", sc.model},
               {"messages", Json::array({Json{{"role", "system"}, {"content", kDigestPrompt}},
                                         Json{{"role", "user"}, {"content", query}}})},
               {"max_tokens", 1500}};
  // Edits the finished request in place, so it has to come after the body is built and before it
  // is sent.
  llm::ApplyQwenThinking(request, sc.model, false);
  // Logs the length of the query and the host of the endpoint, not the query text or the full base
  // address.
  LOG_INFO(
      "[llm] web_search: forced-search sub-request, group=search, model={}, endpoint={}, "
      "query_chars={}",
      base::QuoteText(sc.model), base::QuoteText(llm::HostOf(sc.base)), llm::CountChars(query));
  auto start = Clock::now();
  auto reply = sc.client.CreateChatCompletion(ctx, request);
  if (!reply) {
    LOG_WARN("[llm] web_search: sub-request failed after {}: {}", Elapsed(start),
             base::QuoteText(reply.error().message()));
    // The error is passed on unchanged, so the caller can still read its HTTP status.
    return Fail(reply.error());
  }
  llm::TokenUsage usage = UsageOf(*reply);
  LOG_INFO("[llm] web_search: sub-request done in {}, tokens={} prompt + {} completion",
           Elapsed(start), usage.prompt, usage.completion);
  std::optional<std::string> content = FirstContent(*reply);
  if (!content)
    return Fail(
        localize::NewError("service.error.network_search_did_not_return_any_results_7b918c"));
  LOG_INFO("[llm] web_search: reply preview={}", base::QuoteText(llm::PreviewText(*content, 256)));
  // The move empties `content`, so the preview above has to be logged first.
  return WebSearchReply{std::move(*content), usage};
}

Result<DescribedImage> DescribeImage(const Context& ctx, std::string_view data_uri) {
  aiconfig::AIConfig cfg = TOLV_TRY(llm::LoadConfig());
  aiconfig::SlotCreds creds = cfg.VisionCreds();
  // Returns before a request is built, so an unbound vision slot costs no network call.
  if (!creds.ok) return Fail(llm::NoVisionModelError());
  // Derived from the caller's context, so the earlier of the two limits applies. The setting is
  // read on each call.
  Context deadline = Context::WithTimeout(ctx, PromptSettings()->describe_timeout);
  // A message with an image needs a list of typed parts instead of a plain string; the instruction
  // comes before the picture.
  Json content = Json::array(
      {Json{{"type", "text"}, {"text", kCaptionPrompt}},
       Json{{"type", "image_url"}, {"image_url", Json{{"url", data_uri}, {"detail", "auto"}}}}});
  Json request{{"model", creds.model},
               {"messages", Json::array({Json{{"role", "user"}, {"content", content}}})},
               {"max_tokens", 500}};
  llm::ApplyQwenThinking(request, creds.model, false);
  LOG_INFO("[llm] image-caption: vision sub-request, model={}, endpoint={}, data_uri_bytes={}",
           base::QuoteText(creds.model), base::QuoteText(llm::HostOf(creds.base)), data_uri.size());
  auto start = Clock::now();
  auto reply = llm::ClientWith(creds.base, creds.key).CreateChatCompletion(deadline, request);
  if (!reply) {
    LOG_WARN("[llm] image-caption: failed after {}: {}", Elapsed(start),
             base::QuoteText(reply.error().message()));
    return Fail(reply.error());
  }
  llm::TokenUsage usage = UsageOf(*reply);
  LOG_INFO("[llm] image-caption: done in {}, tokens={} prompt + {} completion", Elapsed(start),
           usage.prompt, usage.completion);
  std::optional<std::string> text = FirstContent(*reply);
  if (!text)
    return Fail(
        localize::NewError("service.error.the_visual_model_did_not_return_any_results_b8e31d"));
  // Trimmed before both the preview and the result. A reply of white space only therefore gives an
  // empty caption, not an error.
  std::string caption = TrimSpace(*text);
  LOG_INFO("[llm] image-caption: reply preview={}",
           base::QuoteText(llm::PreviewText(caption, 256)));
  return DescribedImage{std::move(caption), creds.model};
}

namespace internal {

std::string SummarySystemPromptZh(const std::vector<std::string>& popular) {
  std::string p =
      "你是一个中文知识库助手。阅读文档后，输出一句话摘要和 2-5 "
      "个关键词标签。标签必须遵守以下规则（硬性要求）：\n"
      "1. 同一概念只用一种写法：核心实体名使用最短的规范形式；“部署”“调优”“面试”“并发”等修饰词"
      "单独成为标签，不要与实体名粘连。例如：用“Python”，不要用“Python部署”“Python开发教程”；"
      "用“Rust”，不要用“Rust调优”“Rust语言”；用“Go”，不要用“Go面试”“Golang并发编程”。\n";
  // Without popular tags rule 2 is skipped and the next rule keeps its number 3.
  if (!popular.empty()) {
    p += "2. 优先复用已有标签词表：若某个标签与词表中的词含义相同，必须原样照抄该词（大小写和"
         "中英文写法都一致），不要另造近义词；只有词表中没有的概念才新建标签。已有标签词表：";
    p += Join(popular, "、");
    p += "\n";
  }
  // Holds rule 2 in check: reusing known tags must not swallow an exact identifier named in the
  // title. Its text refers to rule 2 by number, so renumbering the rules means changing it too.
  p += "3. 具体机制不被宽泛词吸收：标题中点名的具体技术标识（函数、宏、参数、协议字段或 API "
       "名，如 accept_mutex、NGX_EXCLUSIVE_EVENT、SO_REUSEPORT）即使已有更宽泛的标签也要保留为"
       "独立标签，因为规则 2 只合并同义改写；总数仍保持在 2-5 "
       "个，可删去次要的泛化词；只有本文标题或开头点名的标识才算，正文引用或罗列的其他文章里的"
       "标识不算。反例：系列文章《事件模块源码解析（五）：惊群与 NGX_EXCLUSIVE_EVENT》若只打"
       "“事件模型”“惊群”而漏掉“NGX_EXCLUSIVE_EVENT”，就是错误的。\n";
  // The member names and types asked for here must match what DecodeDocMeta reads.
  p += "\n只返回 JSON，格式为 {\"summary\":\"一句话摘要\",\"tags\":[\"标签1\",\"标签2\"]}"
       "，不要输出任何其它文字。";
  return p;
}

// Has no numbered rules, so the vocabulary can simply be appended after the JSON instruction.
std::string SummarySystemPromptEn(const std::vector<std::string>& popular) {
  std::string p =
      "You are a knowledge-base metadata assistant. Summarize the source document in one English "
      "sentence and return 2\u20135 concise English tags. Preserve proper names, code identifiers "
      "and technical terms exactly. Reuse an existing tag only when it denotes the same concept; "
      "do not merge a concrete mechanism into a broad category. A mechanism explicitly named in "
      "the title must retain its own tag. Return only JSON: "
      "{\"summary\":\"...\",\"tags\":[\"...\"]}.";
  if (!popular.empty()) {
    p += " Existing tags (reuse exact spelling only for the same concept): ";
    p += Join(popular, ", ");
  }
  return p;
}

}  // namespace internal

Result<SummaryAndTags> GenerateSummaryAndTags(const Context& ctx, const models::VaultDB& db,
                                              std::string_view title, std::string_view text) {
  std::string excerpt = BuildSummaryExcerpt(text, kSummaryExcerptLimit);
  std::vector<std::string> popular = PopularTags(db, 2, 80);
  // The language is judged on the title and the excerpt, the same material the model gets, not on
  // the full document.
  std::string probe = std::string(title) + "\n" + excerpt;
  // Only "en-US" selects the English prompt; any other result, including a fallback locale, gets
  // the Chinese one.
  std::string system = ContentLanguage(probe) == "en-US" ? internal::SummarySystemPromptEn(popular)
                                                         : internal::SummarySystemPromptZh(popular);
  std::string user = "标题：" + std::string(title) + "\n\n内容：\n" + excerpt;
  // A chat error leaves here as it is; only a reply that cannot be decoded is wrapped in the parse
  // error below.
  std::string reply = TOLV_TRY(llm::ChatModel(ctx, "summary/tags", "", system, user));
  auto meta = DecodeDocMeta(ExtractJSON(reply));
  if (!meta)
    return Fail(
        localize::Errorf("service.error.could_not_parse_summary_result_w_299819", meta.error()));
  return SummaryAndTags{TrimSpace(meta->summary), JoinTags(meta->tags)};
}

Result<std::string> GenerateConvTopics(const Context& ctx, std::string_view title,
                                       std::string_view reply) {
  // Fences go before the cut. Cutting first could remove a closing fence, leaving the patch in the
  // text, and would spend the limit on patch lines. The view into the temporary string is copied
  // within this same statement, while that string still exists.
  std::string text(HeadChars(DropPatchFences(reply), kConvTopicsLimit));
  // A reply made only of patches has shrunk to blanks by now, so it ends here without a model
  // call.
  if (TrimSpace(text).empty()) return std::string();
  std::string user = "标题：" + std::string(title) + "\n\n对话内容：\n" + text;
  std::string out = TOLV_TRY(llm::ChatModel(ctx, "conv-topics", "", kTopicsPrompt, user));
  return TrimSpace(out);
}

}  // namespace tolv::service
