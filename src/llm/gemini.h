// The transport for Gemini's OpenAI-compatible endpoint: it keeps, per chat turn, the
// `extra_content` of streamed tool calls and writes it back into the later requests of the
// same turn, and unwraps error bodies sent as one-element arrays.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/json_util.h"
#include "llm/transport.h"

namespace tolv::llm {

// Error bodies up to this size are read whole; stream lines up to it are observed.
inline constexpr size_t kGeminiBufferLimit = 4u << 20;

// The tool-call records of one chat turn. Closed at the turn's end or when its context ends;
// a closed turn records and replays nothing. Safe to share between requests.
class GeminiTurn {
 public:
  explicit GeminiTurn(Context ctx) : ctx_(std::move(ctx)) {}
  void Close();
  bool Closed() const;
  // Records `extra` for tool call `id` under `scope` unless closed.
  void Record(const std::string& scope, const std::string& id, const std::string& extra);
  // The value recorded for `id` under `scope`; "" when none (or closed).
  std::string Lookup(const std::string& scope, const std::string& id) const;

 private:
  Context ctx_;
  mutable std::mutex mu_;
  bool closed_ = false;
  std::map<std::string, std::map<std::string, std::string>> calls_;
};

// A turn record that lives until Release (or the destructor) or until `ctx` ends.
class GeminiTurnScope {
 public:
  explicit GeminiTurnScope(const Context& ctx);
  ~GeminiTurnScope();
  GeminiTurnScope(const GeminiTurnScope&) = delete;
  GeminiTurnScope& operator=(const GeminiTurnScope&) = delete;
  const std::shared_ptr<GeminiTurn>& turn() const { return turn_; }
  void Release();

 private:
  Context ctx_;
  std::shared_ptr<GeminiTurn> turn_;
  uint64_t hook_ = 0;
  bool released_ = false;
};

// True for the Gemini compatibility base (Settings().gemini_base): https, that host and port,
// no user information or query, path "/v1beta/openai" with trailing "/" ignored.
bool IsGeminiBase(std::string_view url);
// True for a URL under that base, after cutting "/chat/completions" and then "/embeddings".
bool IsGeminiRequest(std::string_view url);

class GeminiTransport : public Transport {
 public:
  explicit GeminiTransport(std::shared_ptr<const Transport> base) : base_(std::move(base)) {}
  Status RoundTrip(HTTPRequest request, ResponseSink& sink) const override;

 private:
  std::shared_ptr<const Transport> base_;
};

// `next` merged into `old` member by member, objects recursively; a side that is not an
// object makes `next` win whole. Raw JSON texts in and out.
std::string MergeGeminiExtra(std::string_view old_raw, std::string_view next_raw);

namespace internal {
// The scope of a request: "<url>:<sha256 hex of the Authorization value>:<raw model JSON>".
std::string GeminiScope(const HTTPRequest& request, const base::Json& body);
}  // namespace internal

}  // namespace tolv::llm
