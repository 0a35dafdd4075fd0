// Chat completions: the one-shot completion on the chat slot, and the streamed completion
// with tools, reasoning and token usage on which a chat turn runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/json_util.h"

namespace tolv::llm {

class GeminiTurn;

// The highest tool-call index a stream may use; a fragment beyond it breaks the stream.
inline constexpr int64_t kMaxToolCallIndex = 127;

struct ToolCall {
  std::string id;
  std::string type = "function";
  std::string name;
  std::string arguments;  // JSON text as the model wrote it
  // The chat-completion record {id, type, function: {name, arguments}}.
  base::Json ToJson() const;
};

struct TokenUsage {
  int64_t prompt = 0;
  int64_t completion = 0;
};

// One completion on the chat slot: `model_override` unless blank, else the slot's model; a
// system message when `system_prompt` is not empty, then the user message. Returns the first
// choice's content as it is (possibly empty); a reply without choices is an error.
Result<std::string> ChatModel(const Context& ctx, std::string_view tag,
                              std::string_view model_override, std::string_view system_prompt,
                              std::string_view user_prompt);

struct StreamRequest {
  std::string tag;
  base::Json messages = base::Json::array();  // chat-completion message records
  bool deep_thinking = false;
  bool has_images = false;                 // asks for the vision route
  std::string pinned_model;                // "" for automatic routing
  base::Json tools = base::Json::array();  // tool definitions; none when empty
  // Each non-empty content piece in arrival order; an error it returns ends the stream.
  std::function<Status(std::string_view)> on_content;
  // The Gemini turn record of the chat turn, if any.
  std::shared_ptr<GeminiTurn> gemini_turn;
};

struct StreamResult {
  std::vector<ToolCall> calls;
  std::string reasoning;
  std::string model;  // the route's model
  std::optional<TokenUsage> usage;
};

// Streams one completion. Tool-call fragments are joined by index (a fragment without one
// starts a new call; an index below 0 or above kMaxToolCallIndex fails the stream). A stream
// ended by cancelling `ctx` returns what it has as no calls, no usage and no error; the error
// of `on_content` comes back as it is.
Result<StreamResult> ChatStreamTools(const Context& ctx, const StreamRequest& request);

}  // namespace tolv::llm
