// The OpenAI-compatible API client: chat completions (whole and streamed), embeddings, and
// the constructors that bind a client to a slot of the AI configuration.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "aiconfig/ai_config.h"
#include "base/context.h"
#include "base/json_util.h"
#include "llm/stream_chunk.h"
#include "llm/transport.h"

namespace tolv::llm {

// The endpoint a client without a base speaks to.
inline constexpr std::string_view kDefaultBase = "https://api.openai.com/v1";

// One endpoint, key and transport. Holds no mutable state; built per operation.
class Client {
 public:
  Client(std::string base, std::string key, std::shared_ptr<const Transport> transport);

  const std::string& base() const { return base_; }
  // `path` ("/chat/completions") under the base, without a doubled "/".
  std::string URL(std::string_view path) const;

  // POSTs `request` to /chat/completions and returns the decoded reply. A reply of 400 or
  // above is kErrAPI (error body) or kErrHTTPStatus, with its HTTPErrorDetail.
  Result<base::Json> CreateChatCompletion(const Context& ctx, const base::Json& request,
                                          std::shared_ptr<GeminiTurn> turn = nullptr) const;
  // POSTs a streaming `request` and passes each decoded event, in order, to `on_chunk`; an
  // error that it returns ends the stream with that error. Ends without error at "[DONE]" or
  // when the server closes the stream after its last event.
  Status StreamChatCompletion(const Context& ctx, const base::Json& request,
                              const std::function<Status(const base::Json&)>& on_chunk,
                              std::shared_ptr<GeminiTurn> turn = nullptr) const;
  // The same stream with each event as its chunk record, read without building a JSON value
  // (one record, reused from event to event). An event that is not JSON, or one with an
  // error, ends the stream with the same error as above.
  Status StreamChatChunks(const Context& ctx, const base::Json& request,
                          const std::function<Status(const StreamChunk&)>& on_chunk,
                          std::shared_ptr<GeminiTurn> turn = nullptr) const;
  // POSTs `request` to /embeddings and returns the decoded reply.
  Result<base::Json> CreateEmbeddings(const Context& ctx, const base::Json& request) const;

 private:
  HTTPRequest NewRequest(const Context& ctx, std::string_view path, const base::Json& body) const;
  HTTPRequest NewStreamRequest(const Context& ctx, const base::Json& request,
                               std::shared_ptr<GeminiTurn> turn) const;
  std::string base_;
  std::string key_;
  std::shared_ptr<const Transport> transport_;
};

// The error of a failed reply: kErrAPI when the body is an error object, else kErrHTTPStatus.
Error ReplyError(int status, std::string_view body);

// Constructors. ClientWith puts the Gemini transport in place for the Gemini base.
Client ClientWith(std::string_view base, std::string_view key);
Client DeepseekClient(std::string_view base, std::string_view key, std::string_view mode);
Client ClientWithPatch(std::string_view base, std::string_view key, const base::Json& patch);

// The loaded configuration, read afresh from Settings().config_path().
Result<aiconfig::AIConfig> LoadConfig();

struct SlotClient {
  Client client;
  aiconfig::AIConfig config;
};
// The chat slot's client; kErrNoChatModel when the chat slot lacks a key or a model.
Result<SlotClient> NewClient();

struct SearchClient {
  Client client;
  std::string model;
  std::string base;
};
// The search slot's client with its web-search body patch; kErrNoChatModel without a key, the
// web-search error when the slot does not bind.
Result<SearchClient> NewSearchClient();
// kErrNoWebSearch, naming the providers that offer web search when there are any.
Error WebSearchUnsupported();

// Case-insensitive prefix tests of a model name.
bool IsDeepSeekModel(std::string_view model);
bool ModelSupportsThinking(std::string_view model);
// With deep thinking off, a Qwen model gets {"enable_thinking": false} as
// "chat_template_kwargs"; everything else is left alone.
void ApplyQwenThinking(base::Json& request, std::string_view model, bool deep_thinking);

}  // namespace tolv::llm
