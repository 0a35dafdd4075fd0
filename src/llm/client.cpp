/*
 * Sends JSON POSTs to an OpenAI-compatible endpoint and turns the reply, or its failure, into a
 * Result or Status. A Client builds the request and hands it to its Transport, which feeds the
 * status, body pieces and end of the reply to a sink: WholeReply gathers the body for decoding
 * afterwards, EventStream cuts it into events as it arrives. In both sinks a status of 400 or more
 * ends in ReplyError. The free functions at the end read the configuration and choose the
 * transport that adapts requests to a provider.
 */
#include "llm/client.h"

#include <algorithm>
#include <cctype>

#include "aiconfig/presets.h"
#include "llm/errors.h"
#include "llm/gemini.h"
#include "localize/localize.h"

namespace tolv::llm {
namespace {

using base::Json;

// How much of a reply is held: error bodies are cut here, whole replies fail beyond it.
constexpr size_t kErrorBodyLimit = 1u << 20;
constexpr size_t kReplyLimit = 64u << 20;
// One event line of a stream; a longer one is a broken stream.
constexpr size_t kStreamLineLimit = 8u << 20;

// Lowers byte by byte. The cast to unsigned char is needed because std::tolower is undefined for
// negative values, which bytes of UTF-8 text can be where char is signed.
std::string LowerText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string TrimText(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

// Collects a whole reply.
class WholeReply : public ResponseSink {
 public:
  Status OnHead(int status, const Headers&) override {
    status_ = status;
    return Ok();
  }
  Status OnBody(std::string_view bytes) override {
    // OnHead must have run first, since the status picks the limit. An oversized error body is cut
    // and still reported under its status; an oversized good reply fails, because half a JSON
    // document is of no use.
    size_t limit = status_ >= 400 ? kErrorBodyLimit : kReplyLimit;
    if (body_.size() + bytes.size() > limit) {
      if (status_ >= 400) {
        // The subtraction cannot wrap: no path lets body_ grow past the limit. With 1,000,000
        // bytes held and 100,000 arriving, 48,576 are added, which makes 1,048,576.
        body_.append(bytes.substr(0, limit - body_.size()));
        return Ok();
      }
      return Fail(Error(kErrRequestFailed, "reply larger than 64 MiB"));
    }
    body_.append(bytes);
    return Ok();
  }
  Status OnEnd() override { return Ok(); }
  Result<Json> Decoded() const {
    // The status is tested before parsing, so an HTML page sent with a 502 is reported as HTTP 502
    // and not as a reply that is not JSON.
    if (status_ >= 400) return Fail(ReplyError(status_, body_));
    auto parsed = base::ParseJson(body_);
    if (!parsed)
      return Fail(Error(kErrRequestFailed, "reply is not JSON: " + parsed.error().message()));
    return std::move(*parsed);
  }

 private:
  int status_ = 0;
  std::string body_;
};

// Splits an event stream into its data events and passes each event's text to `on_data`, a
// callable taking std::string_view and returning Status (called directly: it runs per event).
template <typename OnData>
class EventStream : public ResponseSink {
 public:
  explicit EventStream(OnData on_data) : on_data_(std::move(on_data)) {}
  Status OnHead(int status, const Headers&) override {
    status_ = status;
    return Ok();
  }
  Status OnBody(std::string_view bytes) override {
    if (status_ >= 400) {
      if (error_body_.size() < kErrorBodyLimit)
        error_body_.append(bytes.substr(0, kErrorBodyLimit - error_body_.size()));
      return Ok();
    }
    // Once "[DONE]" has set done_, the rest of this piece and later pieces are dropped unread.
    while (!bytes.empty() && !done_) {
      size_t nl = bytes.find('\n');
      if (nl == std::string_view::npos) {
        if (line_.size() + bytes.size() > kStreamLineLimit)
          return Fail(Error(kErrRequestFailed, "stream line longer than 8 MiB"));
        line_.append(bytes);
        return Ok();
      }
      if (line_.empty()) {
        // A line that lies whole within one piece is passed as a view into it, without a copy. The
        // text given to on_data_ is therefore valid only during that call.
        TOLV_CHECK(Line(bytes.substr(0, nl)));
      } else {
        // The line's storage is kept for the next split line.
        line_.append(bytes.substr(0, nl));
        // The status is held until line_ is cleared, so that a failed line does not stay in front
        // of the next one. Pieces `data: {"a"` and `:1}\n` meet here as one line.
        Status st = Line(line_);
        line_.clear();
        TOLV_CHECK(st);
      }
      bytes.remove_prefix(nl + 1);
    }
    return Ok();
  }
  // An error status surfaces here, as OnBody only gathers the error text. A last line that the
  // server did not end with a newline is still delivered.
  Status OnEnd() override {
    if (status_ >= 400) return Fail(ReplyError(status_, error_body_));
    if (!line_.empty() && !done_) {
      Status st = Line(line_);
      line_.clear();
      TOLV_CHECK(st);
    }
    return Ok();
  }

 private:
  Status Line(std::string_view line) {
    // The "\r" has to go first, or "data: [DONE]\r" would not equal "[DONE]" below and would be
    // parsed as JSON.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.starts_with("data:")) return Ok();  // comments, event names, blank separators
    line.remove_prefix(5);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (line == "[DONE]") {
      done_ = true;
      return Ok();
    }
    if (line.empty()) return Ok();
    return on_data_(line);
  }

  OnData on_data_;
  int status_ = 0;
  std::string line_;
  std::string error_body_;
  bool done_ = false;
};

Error NotJSONEvent(const Error& err) {
  return Error(kErrRequestFailed, "stream event is not JSON: " + err.message());
}

std::shared_ptr<const Transport> TransportFor(std::string_view base) {
  if (IsGeminiBase(base)) return std::make_shared<GeminiTransport>(DefaultTransport());
  return DefaultTransport();
}

}  // namespace

// Takes the message from error.message, from a string "error", or from the dump of whatever else
// "error" holds. So `{"error":"bad key"}` with 401 gives "HTTP 401: bad key", while
// `{"error":null}` counts as no error object and falls through to the excerpt.
Error ReplyError(int status, std::string_view body) {
  HTTPErrorDetail detail{status, std::string(body.substr(0, kErrorBodyLimit)), ""};
  auto parsed = base::ParseJson(body);
  if (parsed && parsed->is_object() && parsed->contains("error") && !(*parsed)["error"].is_null()) {
    const Json& e = (*parsed)["error"];
    if (e.is_object() && e.contains("message") && e["message"].is_string())
      detail.message = e["message"].get<std::string>();
    else if (e.is_string())
      detail.message = e.get<std::string>();
    else
      detail.message = e.dump();
    // Formatted before detail is moved away, since the text reads detail.message.
    std::string text = fmt::format("HTTP {}: {}", status, detail.message);
    return Error::WithDetail(kErrAPI, text, std::move(detail));
  }
  std::string excerpt = TrimText(body.substr(0, 200));
  std::string text = excerpt.empty() ? fmt::format("HTTP {}", status)
                                     : fmt::format("HTTP {}: {}", status, excerpt);
  return Error::WithDetail(kErrHTTPStatus, text, std::move(detail));
}

Client::Client(std::string base, std::string key, std::shared_ptr<const Transport> transport)
    : base_(std::move(base)), key_(std::move(key)), transport_(std::move(transport)) {
  // Reads base_, because the parameter has already been moved from. Only a blank base is replaced;
  // another one is kept as given, spaces included.
  if (TrimText(base_).empty()) base_ = std::string(kDefaultBase);
}

std::string Client::URL(std::string_view path) const {
  std::string b = base_;
  while (!b.empty() && b.back() == '/') b.pop_back();
  return b + std::string(path);
}

HTTPRequest Client::NewRequest(const Context& ctx, std::string_view path, const Json& body) const {
  HTTPRequest req;
  req.url = URL(path);
  req.ctx = ctx;
  // The order matters: NewStreamRequest overwrites the second entry, Accept, by its index.
  req.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  if (!key_.empty()) req.headers.emplace_back("Authorization", "Bearer " + key_);
  req.body = base::DumpJsonCompact(body);
  return req;
}

Result<Json> Client::CreateChatCompletion(const Context& ctx, const Json& request,
                                          std::shared_ptr<GeminiTurn> turn) const {
  HTTPRequest req = NewRequest(ctx, "/chat/completions", request);
  req.gemini_turn = std::move(turn);
  WholeReply reply;
  TOLV_CHECK(transport_->RoundTrip(std::move(req), reply));
  return reply.Decoded();
}

// Only the Accept header differs from a plain request. The body is not touched, so the caller has
// to ask for streaming in it.
HTTPRequest Client::NewStreamRequest(const Context& ctx, const Json& request,
                                     std::shared_ptr<GeminiTurn> turn) const {
  HTTPRequest req = NewRequest(ctx, "/chat/completions", request);
  req.headers[1].second = "text/event-stream";
  req.gemini_turn = std::move(turn);
  return req;
}

Status Client::StreamChatCompletion(const Context& ctx, const Json& request,
                                    const std::function<Status(const Json&)>& on_chunk,
                                    std::shared_ptr<GeminiTurn> turn) const {
  auto on_data = [&](std::string_view text) -> Status {
    auto parsed = base::ParseJson(text);
    if (!parsed) return Fail(NotJSONEvent(parsed.error()));
    // An error can arrive as an event after a 200 head. It becomes kErrAPI with status 200, which
    // IsRetryableAIError and IsPermanentAIError both answer with false.
    if (parsed->is_object() && parsed->contains("error") && !(*parsed)["error"].is_null())
      return Fail(ReplyError(200, text));
    return on_chunk(*parsed);
  };
  EventStream stream(on_data);
  return transport_->RoundTrip(NewStreamRequest(ctx, request, std::move(turn)), stream);
}

Status Client::StreamChatChunks(const Context& ctx, const Json& request,
                                const std::function<Status(const StreamChunk&)>& on_chunk,
                                std::shared_ptr<GeminiTurn> turn) const {
  // Declared outside the lambda so that one record serves the whole stream. A callback that wants
  // to keep something from it must copy it before returning.
  StreamChunk chunk;
  auto on_data = [&](std::string_view text) -> Status {
    if (Status st = DecodeStreamChunk(text, chunk); !st) return Fail(NotJSONEvent(st.error()));
    if (chunk.has_error) return Fail(ReplyError(200, text));
    return on_chunk(chunk);
  };
  EventStream stream(on_data);
  return transport_->RoundTrip(NewStreamRequest(ctx, request, std::move(turn)), stream);
}

Result<Json> Client::CreateEmbeddings(const Context& ctx, const Json& request) const {
  WholeReply reply;
  TOLV_CHECK(transport_->RoundTrip(NewRequest(ctx, "/embeddings", request), reply));
  return reply.Decoded();
}

// The transport is chosen from `base` as passed, before the constructor puts kDefaultBase in place
// of a blank one.
Client ClientWith(std::string_view base, std::string_view key) {
  return Client(std::string(base), std::string(key), TransportFor(base));
}

Client DeepseekClient(std::string_view base, std::string_view key, std::string_view mode) {
  return Client(std::string(base), std::string(key),
                std::make_shared<ThinkingTransport>(DefaultTransport(), std::string(mode)));
}

Client ClientWithPatch(std::string_view base, std::string_view key, const Json& patch) {
  return Client(std::string(base), std::string(key),
                std::make_shared<BodyPatchTransport>(DefaultTransport(), patch));
}

Result<aiconfig::AIConfig> LoadConfig() {
  return aiconfig::LoadAIConfig(Settings()->config_path());
}

Result<SlotClient> NewClient() {
  aiconfig::AIConfig cfg = TOLV_TRY(LoadConfig());
  auto [b, usable] = cfg.Bind(aiconfig::kSlotChat);
  if (!usable) return Fail(NoChatModelError());
  // Both tests must hold: a "deepseek-" model served by another provider gets the plain client,
  // without the thinking switch.
  if (IsDeepSeekModel(b.model) && b.provider == "deepseek")
    return SlotClient{DeepseekClient(b.base, b.key, "disabled"), std::move(cfg)};
  // Members in braces are initialised in order, so the client is built from b before cfg is moved.
  return SlotClient{ClientWith(b.base, b.key), std::move(cfg)};
}

Result<SearchClient> NewSearchClient() {
  aiconfig::AIConfig cfg = TOLV_TRY(LoadConfig());
  aiconfig::SlotCreds creds = cfg.SearchCreds();
  // Three outcomes follow when this fails. A bound slot without a key, or no key anywhere, means
  // that no model is configured; an unbound slot beside a filled api_key means that the provider
  // lacks web search or that it is switched off.
  if (creds.ok && !creds.key.empty())
    return SearchClient{ClientWithPatch(creds.base, creds.key, creds.search.body_patch),
                        creds.model, creds.base};
  if (creds.ok) return Fail(NoChatModelError());
  if (!cfg.api_key.empty()) return Fail(WebSearchUnsupported());
  return Fail(NoChatModelError());
}

Error WebSearchUnsupported() {
  std::string labels;
  for (const aiconfig::ProviderPreset& p : aiconfig::Presets()) {
    if (!p.caps.search) continue;
    if (!labels.empty()) labels += "、";
    labels += p.label;
  }
  if (labels.empty()) return NoWebSearchError();
  // The error is built on NoWebSearchError(), so Is(err, kErrNoWebSearch) holds with the provider
  // list in the text too.
  return localize::Errorf("service.error.w_providers_with_web_search_s_1b515b", NoWebSearchError(),
                          labels);
}

bool IsDeepSeekModel(std::string_view model) { return LowerText(model).starts_with("deepseek"); }

bool ModelSupportsThinking(std::string_view model) {
  std::string m = LowerText(TrimText(model));
  return m.starts_with("deepseek") || m.starts_with("qwen");
}

void ApplyQwenThinking(Json& request, std::string_view model, bool deep_thinking) {
  if (deep_thinking || !LowerText(model).starts_with("qwen")) return;
  // Assigns the whole member: `{"other":1}` already under this key is replaced, not merged.
  request["chat_template_kwargs"] = Json{{"enable_thinking", false}};
}

}  // namespace tolv::llm
