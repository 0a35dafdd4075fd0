/*
 * Folds the messages older than a conversation's recent window into one stored summary, a bounded
 * portion per run. CompactConvHistory builds a transcript from the messages between the stored
 * bound and the window, has GenerateHistorySummary merge it with the previous summary, and saves
 * the answer with the id of the last message taken. That id is the only progress kept between
 * runs, so a failed run is repeated from the same place. The code relies on message ids rising
 * along the list.
 */
#include "service/conv_history.h"

#include <chrono>

#include "base/text_format.h"
#include "llm/chat.h"
#include "llm/retry.h"
#include "logging/log.h"
#include "models/conversations.h"
#include "service/edit_blocks.h"
#include "service/prompted_tasks.h"
#include "service/tags.h"

namespace tolv::service {
namespace {

constexpr auto kSummaryDeadline = std::chrono::seconds(60);
constexpr std::string_view kPatchFence = "```tolv-patch";

constexpr std::string_view kEnglishPrompt =
    "Summarize this conversation for continuity in concise English bullet points (at most 400 "
    "words). Preserve the user's goals, decisions, preferences, key facts and unresolved tasks. "
    "Merge any prior summary without dropping still-relevant details. Do not repeat "
    "knowledge-base content, invent facts, or add commentary. Output only the summary.";

constexpr std::string_view kChinesePrompt =
    "你在为一段较长的对话生成「前情摘要」，供 AI 助手在后续回答时保持上下文连贯。\n"
    "请把提供的对话内容压缩成简洁的中文要点，覆盖：用户的目标与核心诉求、已经达成的结论或决定、"
    "对话中确立的关键事实与用户偏好、尚未解决或待办的事项。\n"
    "硬性要求：\n"
    "- 用简体中文，以简短的分条列出，总长控制在 400 字以内；\n"
    "- 只保留对后续对话有用的信息，省略寒暄与过程性细节；\n"
    "- 不要复述知识库文档里的具体内容——这些在后续会由助手重新检索，摘要中的旧内容可能已过期；\n"
    "- 若提供了已有摘要，则在其基础上合并更新，保留仍然有效的旧要点，不要丢弃；\n"
    "- 不添加对话中不存在的信息，不做评价或建议。\n"
    "只输出摘要正文本身，不要任何前言、标题或解释。";

// Spelled out instead of std::isspace, which depends on the locale and must not be given the
// negative char values that bytes of Chinese text can have.
bool IsSpaceByte(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// `text` without its `tolv-patch` fences: the opening fence, white space up to a line feed,
// and the shortest run up to the next "```". An opening without that line feed or without a
// close is left as it is.
std::string StripPatchFences(std::string_view text) {
  std::string out;
  // `from` is the start of the text not yet copied, `search` the place to look for the next
  // opening. They differ only after an opening was rejected.
  size_t from = 0;
  size_t search = 0;
  while (true) {
    size_t open = text.find(kPatchFence, search);
    if (open == std::string_view::npos) break;
    size_t run_end = open + kPatchFence.size();
    // The last line feed of the white space run counts. In "Sure.\n```tolv-patch \n x\n```\nDone"
    // the search for the close starts at " x", and "Sure.\n\nDone" remains.
    size_t last_lf = std::string_view::npos;
    while (run_end < text.size() && IsSpaceByte(text[run_end])) {
      if (text[run_end] == '\n') last_lf = run_end;
      ++run_end;
    }
    size_t close =
        last_lf == std::string_view::npos ? std::string_view::npos : text.find("```", last_lf + 1);
    if (close == std::string_view::npos) {
      // Moves past the rejected opening, which would otherwise be found again for ever. `from`
      // stays, so the opening is copied with the text that follows.
      search = open + 1;
      continue;
    }
    out.append(text.substr(from, open - from));
    from = search = close + 3;
  }
  out.append(text.substr(from));
  return out;
}

// The first `n` code points of `text`.
std::string FirstChars(std::string_view text, size_t n) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a code point and are not counted. For "a字b" and n = 2
    // the cut falls at the third start, byte 4, which leaves "a字".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == n)
      return std::string(text.substr(0, i));
  }
  return std::string(text);
}

// At most the first `n` bytes of `text`, cut at the start of a code point.
std::string FirstBytes(std::string_view text, size_t n) {
  // Past this test text[n] exists, so the step back may read it. For "字字" and n = 4 it goes from
  // byte 4 to byte 3 and keeps one whole character.
  if (text.size() <= n) return std::string(text);
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return std::string(text.substr(0, n));
}

}  // namespace

size_t RecentWindowStart(const std::vector<models::Message>& messages) {
  size_t total = 0;
  // Walks from the newest message down. With "old" followed by two messages of 6,000 characters
  // the total reaches 12,000 at index 1, so only "old" is outside.
  for (size_t i = messages.size(); i-- > 0;) {
    total += llm::CountChars(messages[i].content);
    if (total >= kRecentWindowChars) return i;
  }
  return 0;
}

Result<std::string> GenerateHistorySummary(const Context& ctx, std::string_view title,
                                           std::string_view previous, std::string_view transcript) {
  std::string user;
  if (!IsBlank(title)) {
    user += "对话标题：";
    user.append(title);
    user += "\n\n";
  }
  if (!previous.empty()) {
    user += "【已有摘要】（在其基础上合并下面的新增对话，输出更新后的完整摘要）\n";
    user.append(previous);
    user += "\n\n";
  }
  user += "【需要纳入摘要的对话内容】\n";
  user.append(transcript);
  // Judged by the title and the new messages alone; the language of the previous summary has no
  // say.
  bool english = ContentLanguage(std::string(title) + std::string(transcript)) == "en-US";
  return llm::ChatModel(ctx, "history compaction", "", english ? kEnglishPrompt : kChinesePrompt,
                        user);
}

namespace internal {

void CompactConvHistory(const Context& ctx, const VaultScope& scope, int64_t conversation_id) {
  auto conv = models::GetConversation(scope.db, conversation_id);
  if (!conv) return;
  auto messages = models::GetMessages(scope.db, conversation_id);
  if (!messages) return;
  size_t window = RecentWindowStart(*messages);
  if (window == 0) return;
  const int64_t bound = conv->summary_upto_msg_id;
  // `window` is above 0 here, so the index is valid. It names the newest message outside the
  // window: once that is covered, so are the ones before it.
  if (bound >= (*messages)[window - 1].id) return;

  std::string transcript;
  int64_t upto = bound;
  for (size_t i = 0; i < window; ++i) {
    const models::Message& m = (*messages)[i];
    if (m.id <= bound) continue;
    std::string text = TrimSpace(m.content);
    if (m.role == "assistant" && text.find(kPatchFence) != std::string::npos)
      text = TrimSpace(StripPatchFences(text));
    // One message alone never exceeds the bound of a run: a request too large for the model
    // would fail the same way at every later try, and the summary would never move on.
    if (text.size() > kMaxCompactionTranscriptBytes)
      text = FirstBytes(text, kMaxCompactionTranscriptBytes) + "…";
    // A message that is empty after trimming adds nothing, but `upto` still moves past it.
    if (!text.empty()) {
      transcript += m.role == "assistant" ? "助手" : "用户";
      transcript += "：";
      transcript += text;
      transcript += "\n\n";
    }
    upto = m.id;
    // Tested after the append, so the message that crosses the limit is included. With texts of
    // 12,000 bytes the run stops after the fourth, and a transcript can come close to twice the
    // limit.
    if (transcript.size() > kMaxCompactionTranscriptBytes) break;  // the rest waits
  }

  // Nothing worth a model call. The old summary is written back with the new bound, or each later
  // run would read the same messages again.
  if (IsBlank(transcript)) {
    if (auto st = models::UpdateConvHistorySummary(scope.db, conversation_id, conv->history_summary,
                                                   upto);
        !st)
      LOG_WARN("[conv] history compaction watermark bump failed (conv {}): {}", conversation_id,
               base::QuoteText(st.error().message()));
    return;
  }

  Context call_ctx = Context::WithTimeout(ctx, kSummaryDeadline);
  auto answer =
      GenerateHistorySummary(call_ctx, conv->title, TrimSpace(conv->history_summary), transcript);
  if (!answer) {
    LOG_WARN("[conv] history compaction failed (conv {}): {}", conversation_id,
             base::QuoteText(answer.error().message()));
    return;
  }
  // Trimmed before the cut, so blanks around the answer do not use up the length.
  std::string summary = FirstChars(TrimSpace(*answer), kMaxHistorySummaryChars);
  // The bound stays too, so the next run offers the same messages again.
  if (summary.empty()) return;
  if (auto st = models::UpdateConvHistorySummary(scope.db, conversation_id, summary, upto); !st) {
    LOG_WARN("[conv] failed to save history summary (conv {}): {}", conversation_id,
             base::QuoteText(st.error().message()));
    return;
  }
  LOG_INFO("[conv] history compacted (conv {}): summary={} runes, upto_msg={}", conversation_id,
           llm::CountChars(summary), upto);
}

}  // namespace internal
}  // namespace tolv::service
