/*
 * Sends chat completions and turns the replies into plain results. ChatModel makes one blocking
 * request and returns the first choice's text. ChatStreamTools picks a route, sends a streaming
 * request and lets on_chunk gather reasoning, tool calls and usage in one StreamResult while
 * content goes straight to the caller's callback. Content isn't part of that result, so a caller
 * who needs the text must collect it in on_content. Both log sizes and timings at info level and
 * reply previews only at debug level.
 */
#include "llm/chat.h"

#include <chrono>

#include "base/text_format.h"
#include "llm/client.h"
#include "llm/errors.h"
#include "llm/retry.h"
#include "llm/routing.h"
#include "localize/localize.h"
#include "logging/log.h"

namespace tolv::llm {
namespace {

using base::Json;
using Clock = std::chrono::steady_clock;

constexpr size_t kPreviewBytes = 1024;

std::string Elapsed(Clock::time_point start) { return base::ShortDurationMs(Clock::now() - start); }

// A missing member, a null or another type gives "", so a message whose content is null reads as
// an empty reply.
std::string StringMember(const Json& j, const char* name) {
  if (!j.is_object()) return "";
  auto it = j.find(name);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// Reads absent or non-integer counts as 0. It is used only for log lines here, so a reply without
// usage still succeeds.
int64_t IntMember(const Json& j, const char* name) {
  if (!j.is_object()) return 0;
  auto it = j.find(name);
  return it != j.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

bool IsBlank(std::string_view s) {
  return s.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
}

// The callback's own error, kept apart from failures of the stream.
struct CallbackFailed {
  Error err;
};

}  // namespace

Json ToolCall::ToJson() const {
  return Json{
      {"id", id}, {"type", type}, {"function", Json{{"name", name}, {"arguments", arguments}}}};
}

Result<std::string> ChatModel(const Context& ctx, std::string_view tag,
                              std::string_view model_override, std::string_view system_prompt,
                              std::string_view user_prompt) {
  SlotClient sc = TOLV_TRY(NewClient());
  std::string model = IsBlank(model_override) ? sc.config.model : std::string(model_override);
  Json messages = Json::array();
  if (!system_prompt.empty())
    messages.push_back(Json{{"role", "system"}, {"content", system_prompt}});
  messages.push_back(Json{{"role", "user"}, {"content", user_prompt}});
  Json request{{"model", model}, {"messages", messages}};
  ApplyQwenThinking(request, model, false);
  LOG_INFO("[llm] {}: completion request, group=text, model={}, endpoint={}, input_chars={}", tag,
           base::QuoteText(model), base::QuoteText(HostOf(sc.config.api_base)),
           CountChars(system_prompt) + CountChars(user_prompt));
  auto start = Clock::now();
  auto reply = sc.client.CreateChatCompletion(ctx, request);
  if (!reply) {
    LOG_WARN("[llm] {}: completion failed after {}: {}", tag, Elapsed(start),
             base::QuoteText(reply.error().message()));
    return Fail(reply.error());
  }
  const Json usage = reply->contains("usage") ? (*reply)["usage"] : Json();
  LOG_INFO("[llm] {}: completion done in {}, tokens={} prompt + {} completion", tag, Elapsed(start),
           IntMember(usage, "prompt_tokens"), IntMember(usage, "completion_tokens"));
  const Json* choices = reply->contains("choices") ? &(*reply)["choices"] : nullptr;
  // The size is checked before element 0 is taken below; an empty array counts as no result.
  if (!choices || !choices->is_array() || choices->empty())
    return Fail(localize::NewError("service.error.the_model_did_not_return_any_results_ecb0a9"));
  const Json& first = (*choices)[0];
  std::string content = first.contains("message") ? StringMember(first["message"], "content") : "";
  LOG_INFO("[llm] {}: reply chars={}", tag, CountChars(content));
  LOG_DEBUG("[llm] {}: reply preview={}", tag, base::QuoteText(PreviewText(content, 256)));
  return content;
}

Result<StreamResult> ChatStreamTools(const Context& ctx, const StreamRequest& in) {
  RoutedClient rc = TOLV_TRY(ChatClientFor(in.has_images, in.deep_thinking, in.pinned_model));
  Json request{{"model", rc.model}, {"messages", in.messages}};
  size_t tool_count = in.tools.is_array() ? in.tools.size() : 0;
  if (tool_count > 0) request["tools"] = in.tools;
  request["stream"] = true;
  // Asks for token counts in the stream; a server that sends none leaves out.usage unset.
  request["stream_options"] = Json{{"include_usage", true}};
  ApplyQwenThinking(request, rc.model, in.deep_thinking);
  size_t message_count = in.messages.is_array() ? in.messages.size() : 0;
  LOG_INFO("[llm] {}: stream request, model={}, messages={}, tools={}, deep_thinking={}", in.tag,
           base::QuoteText(rc.model), message_count, tool_count, in.deep_thinking);
  LogPromptMessages(in.tag, in.messages);

  StreamResult out;
  out.model = rc.model;
  size_t reply_chars = 0;
  std::string preview;
  std::optional<CallbackFailed> callback_failed;
  auto start = Clock::now();
  // Runs for each chunk while StreamChatChunks is active, so it can capture the locals by
  // reference. A failed Status returned from here ends the stream.
  auto on_chunk = [&](const StreamChunk& chunk) -> Status {
    if (chunk.usage)
      out.usage = TokenUsage{chunk.usage->prompt_tokens, chunk.usage->completion_tokens};
    out.reasoning += chunk.reasoning;
    for (const ToolCallFragment& f : chunk.tool_calls) {
      // Without an index the fragment goes one past the last call and so starts a new one.
      int64_t pos = static_cast<int64_t>(out.calls.size());
      if (f.index_kind == ToolCallFragment::Index::kNotInteger)
        return Fail(Error(kErrRequestFailed, "stream tool call index is not an integer"));
      if (f.index_kind == ToolCallFragment::Index::kValue) {
        // The range check must come before the loop that grows calls up to pos; otherwise one
        // fragment with index 1000000000 would allocate that many entries. Skipped positions are
        // filled with empty calls, so a first index of 2 gives three.
        pos = f.index;
        if (pos < 0 || pos > kMaxToolCallIndex)
          return Fail(Error(
              kErrRequestFailed,
              fmt::format("stream tool call index {} out of range 0..{}", pos, kMaxToolCallIndex)));
      }
      while (pos >= static_cast<int64_t>(out.calls.size())) out.calls.emplace_back();
      // Taken after the growth, since emplace_back may move the elements. The id and type replace
      // earlier values when not empty, while name and arguments arrive in pieces and are appended.
      ToolCall& call = out.calls[pos];
      if (!f.id.empty()) call.id = f.id;
      if (!f.type.empty()) call.type = f.type;
      call.name += f.name;
      call.arguments += f.arguments;
    }
    const std::string& content = chunk.content;
    if (!content.empty()) {
      reply_chars += CountChars(content);
      // The limit is tested before appending, so the preview can pass 1024 bytes by part of one
      // piece, but no piece is cut.
      if (preview.size() < kPreviewBytes) preview += content;
      if (in.on_content) {
        if (Status st = in.on_content(content); !st) {
          callback_failed = CallbackFailed{st.error()};
          return st;
        }
      }
    }
    return Ok();
  };

  Status st = rc.client.StreamChatChunks(ctx, request, on_chunk, in.gemini_turn);
  // Checked before st, so a callback error that is itself a cancellation still reaches the caller
  // as an error instead of becoming an empty success.
  if (callback_failed) return Fail(callback_failed->err);
  if (!st) {
    if (Is(st.error(), base::kErrCanceled)) {
      LOG_INFO("[llm] {}: stream canceled after {}, reply_chars={}", in.tag, Elapsed(start),
               reply_chars);
      // A fresh result drops what was gathered so far, so a call with half its arguments can't be
      // mistaken for a complete one.
      StreamResult canceled;
      canceled.model = rc.model;
      return canceled;
    }
    LOG_WARN("[llm] {}: stream failed after {}: {}", in.tag, Elapsed(start),
             base::QuoteText(st.error().message()));
    return Fail(st.error());
  }
  // Zeros stand in for missing usage in the log line only; the returned out.usage stays unset.
  TokenUsage usage = out.usage.value_or(TokenUsage{});
  LOG_INFO(
      "[llm] {}: stream done in {}, reply_chars={}, reasoning_chars={}, tool_calls={}, tokens={} "
      "prompt + {} completion",
      in.tag, Elapsed(start), reply_chars, CountChars(out.reasoning), out.calls.size(),
      usage.prompt, usage.completion);
  LOG_DEBUG("[llm] {}: reply preview={}", in.tag, base::QuoteText(PreviewText(preview, 256)));
  return out;
}

}  // namespace tolv::llm
