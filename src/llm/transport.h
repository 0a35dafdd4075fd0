// The HTTP layer under the AI client: one request, a sink that receives the reply as it
// arrives, the transport interface, the libcurl transport and the two wrappers that rewrite
// outgoing JSON bodies (the thinking switch and a web-search body patch).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json_util.h"
#include "base/seam.h"

namespace tolv::llm {

class GeminiTurn;

using Headers = std::vector<std::pair<std::string, std::string>>;
// The first value of header `name` (case-insensitive), or "".
std::string HeaderValue(const Headers& headers, std::string_view name);

struct HTTPRequest {
  std::string method = "POST";
  std::string url;
  Headers headers;
  std::optional<std::string> body;  // nullopt: a request without a body
  // Cancellation and deadline of the exchange; the client has no time-out of its own.
  Context ctx = Context::Background();
  // The chat turn whose tool-call records the Gemini transport keeps; may be null.
  std::shared_ptr<GeminiTurn> gemini_turn;
};

// Receives one reply. Head comes once, then the body in pieces, then End when the body is
// complete. An error returned by any of them ends the exchange with that error.
class ResponseSink {
 public:
  virtual ~ResponseSink() = default;
  virtual Status OnHead(int status, const Headers& headers) = 0;
  virtual Status OnBody(std::string_view bytes) = 0;
  virtual Status OnEnd() = 0;
};

// Sends a request and feeds its reply to the sink. Returns the network failure (kErrNetwork,
// kErrHostLookup, kErrRequestFailed), the context's error once it ended, or the sink's error.
// Implementations hold no mutable state: any number of exchanges may run at once.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual Status RoundTrip(HTTPRequest request, ResponseSink& sink) const = 0;
};

// The process's transport over libcurl. A key (an Authorization header) never goes over plain
// http to a host that is not loopback or a private-network address: that request fails with
// kErrPlainTextKey before a byte of it is sent.
std::shared_ptr<const Transport> DefaultTransport();

// Sets "thinking" to {"type": mode} in a JSON-object body; other bodies go out as they are.
class ThinkingTransport : public Transport {
 public:
  ThinkingTransport(std::shared_ptr<const Transport> base, std::string mode)
      : base_(std::move(base)), mode_(std::move(mode)) {}
  Status RoundTrip(HTTPRequest request, ResponseSink& sink) const override;

 private:
  std::shared_ptr<const Transport> base_;
  std::string mode_;
};

// Sets every top-level member of `patch` into a JSON-object body, replacing members of the
// same name whole (a patch's "tools" replaces the request's whole array).
class BodyPatchTransport : public Transport {
 public:
  BodyPatchTransport(std::shared_ptr<const Transport> base, base::Json patch)
      : base_(std::move(base)), patch_(std::move(patch)) {}
  Status RoundTrip(HTTPRequest request, ResponseSink& sink) const override;

 private:
  std::shared_ptr<const Transport> base_;
  base::Json patch_;
};

// Settings of the client layer. Tests point them at their fakes.
struct ClientSettings {
  // The path of ai_config.yml, asked afresh by every operation.
  std::function<std::string()> config_path;
  // PEM certificates trusted in addition to the system's; "" for the system's alone.
  std::string extra_ca_pem;
  // "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT" entries: connections to HOST:PORT go to the
  // other address instead (name checks and Host headers stay those of HOST).
  std::vector<std::string> connect_to;
  // The compatibility base of the Gemini API; the Gemini transport serves this base only.
  std::string gemini_base = "https://generativelanguage.googleapis.com/v1beta/openai";
  // The text re-ranking endpoint.
  std::string rerank_url =
      "https://dashscope.aliyuncs.com/api/v1/services/rerank/text-rerank/text-rerank";
  // The pause between the two attempts of WithAIRetry.
  std::chrono::milliseconds retry_pause{800};
  // The deadline of one connection test.
  std::chrono::milliseconds probe_timeout{30000};
};
base::Seam<ClientSettings>& Settings();

namespace internal {
// Whether a numeric address text (as libcurl reports it) is loopback, private or link-local.
bool IsLocalAddress(std::string_view ip);
}  // namespace internal

}  // namespace tolv::llm
