/*
 * Wraps another transport for requests to the Gemini base. On the way out, RoundTrip writes the
 * extra content recorded for earlier tool calls back into the chat messages. On the way back,
 * GeminiSink either passes a stream on while StreamObserver records such content in the shared
 * GeminiTurn, or withholds an error reply until its end so that it can be unwrapped. The turn's
 * mutex guards the records, which are keyed by scope and call id, so recording and lookup have to
 * use the same scope.
 */
#include "llm/gemini.h"

#include <curl/curl.h>

#include "base/hash.h"
#include "llm/errors.h"

namespace tolv::llm {
namespace {

using base::Json;

struct UrlParts {
  bool ok = false;
  std::string scheme, user, password, host, port, path, query;
};

// Flags of 0 make curl demand a scheme, so "not a url" gives ok false. On reading, the same 0
// leaves an unnamed port empty instead of filling in a default, which MatchesGeminiBase relies on.
UrlParts ParseUrl(std::string_view url) {
  UrlParts p;
  CURLU* u = curl_url();
  if (curl_url_set(u, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK) {
    p.ok = true;
    auto get = [&](CURLUPart part, std::string& out) {
      char* v = nullptr;
      if (curl_url_get(u, part, &v, 0) == CURLUE_OK && v) out = v;
      curl_free(v);
    };
    get(CURLUPART_SCHEME, p.scheme);
    get(CURLUPART_USER, p.user);
    get(CURLUPART_PASSWORD, p.password);
    get(CURLUPART_HOST, p.host);
    get(CURLUPART_PORT, p.port);
    get(CURLUPART_PATH, p.path);
    get(CURLUPART_QUERY, p.query);
  }
  curl_url_cleanup(u);
  return p;
}

std::string TrimSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool MatchesGeminiBase(const UrlParts& u) {
  UrlParts want = ParseUrl(Settings()->gemini_base);
  if (!u.ok || !want.ok) return false;
  if (Lower(u.scheme) != "https") return false;
  if (Lower(u.host) != Lower(want.host)) return false;
  // An unnamed port means 443 on both sides. With a base that names none, ":443" matches and
  // ":8443" does not; with a base on 8443, a URL without a port is refused.
  std::string want_port = want.port.empty() ? "443" : want.port;
  if (!u.port.empty() && u.port != want_port) return false;
  if (u.port.empty() && want_port != "443") return false;
  if (!u.user.empty() || !u.password.empty() || !u.query.empty()) return false;
  return TrimSlashes(u.path) == TrimSlashes(want.path);
}

std::string CutSuffix(std::string s, std::string_view suffix) {
  if (s.ends_with(suffix)) s.resize(s.size() - suffix.size());
  return s;
}

// Follows a stream and records each tool call's extra content once its id is known.
class StreamObserver {
 public:
  StreamObserver(std::shared_ptr<GeminiTurn> turn, std::string scope)
      : turn_(std::move(turn)), scope_(std::move(scope)) {}

  // A chunk may end inside a line or hold several lines, so the unfinished tail waits in line_ for
  // the next call.
  void Feed(std::string_view bytes) {
    while (!bytes.empty()) {
      size_t nl = bytes.find('\n');
      std::string_view part = bytes.substr(0, nl);
      if (!discard_) {
        // Past 4 MiB the line's memory is given back and its remaining bytes are ignored. The next
        // newline clears discard_, so the line after it is read normally.
        if (line_.size() + part.size() > kGeminiBufferLimit) {
          line_.clear();
          line_.shrink_to_fit();
          discard_ = true;
        } else {
          line_.append(part);
        }
      }
      if (nl == std::string_view::npos) return;
      if (!discard_) Observe(line_);
      line_.clear();
      discard_ = false;
      bytes.remove_prefix(nl + 1);
    }
  }
  // The last line may come without a newline, so it is observed here.
  void Finish() {
    if (!line_.empty() && !discard_) Observe(line_);
    line_.clear();
  }

 private:
  struct Call {
    std::string id;
    std::string extra;
  };

  void Observe(std::string_view line) {
    if (!line.starts_with("data:")) return;
    line.remove_prefix(5);
    // Only tool-call fragments matter, and most events are text: an event that names no
    // "tool_calls", not even through an escape, is not parsed.
    if (line.find("tool_calls") == std::string_view::npos &&
        line.find("\\u") == std::string_view::npos)
      return;
    auto parsed = base::ParseJson(line);
    if (!parsed || !parsed->is_object()) return;
    const Json& choices = (*parsed)["choices"];
    if (!choices.is_array()) return;
    for (const Json& choice : choices) {
      // calls_ is keyed by the tool-call index alone, so calls of other choices would mix with
      // those of choice 0.
      if (!choice.is_object() || !choice.contains("index") || choice["index"] != 0) continue;
      const Json* delta = choice.contains("delta") ? &choice["delta"] : nullptr;
      if (!delta || !delta->is_object() || !delta->contains("tool_calls")) continue;
      const Json& frags = (*delta)["tool_calls"];
      if (!frags.is_array()) continue;
      for (const Json& f : frags) {
        if (!f.is_object()) continue;
        int64_t index =
            f.contains("index") && f["index"].is_number_integer() ? f["index"].get<int64_t>() : 0;
        Call& call = calls_[index];
        // Later fragments may carry an empty id; the one already known for this index must survive
        // them.
        if (f.contains("id") && f["id"].is_string() && !f["id"].get<std::string>().empty())
          call.id = f["id"].get<std::string>();
        if (f.contains("extra_content") && !f["extra_content"].is_null())
          call.extra = MergeGeminiExtra(call.extra, f["extra_content"].dump());
        // Runs again as fragments arrive: an id in the first event and content in the second give
        // a first Record at the second, and more content in a third replaces it with the merged
        // value.
        if (!call.id.empty() && !call.extra.empty()) turn_->Record(scope_, call.id, call.extra);
      }
    }
  }

  std::shared_ptr<GeminiTurn> turn_;
  std::string scope_;
  std::string line_;
  bool discard_ = false;
  std::map<int64_t, Call> calls_;
};

class GeminiSink : public ResponseSink {
 public:
  GeminiSink(ResponseSink& inner, std::shared_ptr<GeminiTurn> turn, std::string scope)
      : inner_(inner), turn_(std::move(turn)), scope_(std::move(scope)) {}

  Status OnHead(int status, const Headers& headers) override {
    if (status >= 400) {
      holding_ = true;
      status_ = status;
      headers_ = headers;
      return Ok();
    }
    if (turn_ &&
        HeaderValue(headers, "Content-Type").find("text/event-stream") != std::string::npos)
      observer_.emplace(turn_, scope_);
    return inner_.OnHead(status, headers);
  }

  Status OnBody(std::string_view bytes) override {
    if (holding_) {
      if (held_.size() + bytes.size() <= kGeminiBufferLimit) {
        held_.append(bytes);
        return Ok();
      }
      // Too long to hold: what arrived so far, then the rest as it comes.
      holding_ = false;
      // The withheld head has to go out before the body. The bytes are unchanged on this path, so
      // the original headers, Content-Length included, still fit.
      TOLV_CHECK(inner_.OnHead(status_, headers_));
      TOLV_CHECK(inner_.OnBody(held_));
      held_.clear();
      return inner_.OnBody(bytes);
    }
    if (observer_) observer_->Feed(bytes);
    return inner_.OnBody(bytes);
  }

  Status OnEnd() override {
    if (holding_) {
      std::string body = Unwrapped(held_);
      // Unwrapping shortens the body by at least the two brackets, so the server's length would no
      // longer match. The header is dropped even when the body stays as it was.
      Headers copy;
      for (const auto& h : headers_)
        if (Lower(h.first) != "content-length") copy.push_back(h);
      TOLV_CHECK(inner_.OnHead(status_, copy));
      TOLV_CHECK(inner_.OnBody(body));
      return inner_.OnEnd();
    }
    if (observer_) observer_->Finish();
    return inner_.OnEnd();
  }

 private:
  // The one element of a one-element array whose element is an object with an error.
  static std::string Unwrapped(const std::string& body) {
    auto parsed = base::ParseJson(body);
    if (!parsed || !parsed->is_array() || parsed->size() != 1) return body;
    const Json& e = (*parsed)[0];
    if (!e.is_object() || !e.contains("error")) return body;
    const Json& err = e["error"];
    if (err.is_null() || (err.is_string() && err.get<std::string>().empty()) ||
        ((err.is_object() || err.is_array()) && err.empty()))
      return body;
    return e.dump();
  }

  ResponseSink& inner_;
  std::shared_ptr<GeminiTurn> turn_;
  std::string scope_;
  bool holding_ = false;
  int status_ = 0;
  Headers headers_;
  std::string held_;
  std::optional<StreamObserver> observer_;
};

}  // namespace

void GeminiTurn::Close() {
  std::lock_guard lk(mu_);
  closed_ = true;
  calls_.clear();
}

bool GeminiTurn::Closed() const {
  std::lock_guard lk(mu_);
  return closed_ || ctx_.Done();
}

void GeminiTurn::Record(const std::string& scope, const std::string& id, const std::string& extra) {
  // Close locks mu_ itself and the mutex is not recursive, so this must come before the lock
  // below.
  if (ctx_.Done()) Close();
  std::lock_guard lk(mu_);
  if (closed_) return;
  calls_[scope][id] = extra;
}

std::string GeminiTurn::Lookup(const std::string& scope, const std::string& id) const {
  std::lock_guard lk(mu_);
  if (closed_ || ctx_.Done()) return "";
  auto s = calls_.find(scope);
  if (s == calls_.end()) return "";
  auto c = s->second.find(id);
  return c == s->second.end() ? "" : c->second;
}

GeminiTurnScope::GeminiTurnScope(const Context& ctx)
    : ctx_(ctx), turn_(std::make_shared<GeminiTurn>(ctx)) {
  // The hook holds a weak pointer, so its registration does not keep the turn alive and a late
  // cancel finds nothing to close.
  std::weak_ptr<GeminiTurn> weak = turn_;
  hook_ = ctx_.OnCancel([weak] {
    if (auto t = weak.lock()) t->Close();
  });
}

GeminiTurnScope::~GeminiTurnScope() { Release(); }

void GeminiTurnScope::Release() {
  if (released_) return;
  released_ = true;
  ctx_.Unregister(hook_);
  turn_->Close();
}

bool IsGeminiBase(std::string_view url) { return MatchesGeminiBase(ParseUrl(url)); }

bool IsGeminiRequest(std::string_view url) {
  UrlParts u = ParseUrl(url);
  if (!u.ok) return false;
  // Turns "/v1beta/openai/embeddings" into "/v1beta/openai". The query is kept, so
  // MatchesGeminiBase still refuses a URL that has one.
  u.path = CutSuffix(CutSuffix(u.path, "/chat/completions"), "/embeddings");
  return MatchesGeminiBase(u);
}

std::string MergeGeminiExtra(std::string_view old_raw, std::string_view next_raw) {
  auto next = base::ParseJson(next_raw);
  auto old = base::ParseJson(old_raw);
  if (!old || !old->is_object() || !next || !next->is_object()) return std::string(next_raw);
  // A key the old object lacks gets "" as its previous text and so takes the new value. For
  // {"g":{"a":1}} and {"g":{"b":2}} the inner call joins a and b under g.
  for (const auto& [k, v] : next->items()) {
    std::string prev = old->contains(k) ? (*old)[k].dump() : "";
    auto merged = base::ParseJson(MergeGeminiExtra(prev, v.dump()));
    (*old)[k] = merged ? *merged : v;
  }
  return old->dump();
}

namespace internal {

std::string GeminiScope(const HTTPRequest& request, const Json& body) {
  // The model goes in as JSON text, quotes included. The Authorization value is hashed, so the
  // turn's map does not store the key itself.
  std::string model = body.contains("model") ? body["model"].dump() : "";
  return fmt::format("{}:{}:{}", request.url,
                     base::Sha256Hex(HeaderValue(request.headers, "Authorization")), model);
}

}  // namespace internal

Status GeminiTransport::RoundTrip(HTTPRequest request, ResponseSink& sink) const {
  if (!IsGeminiRequest(request.url)) return base_->RoundTrip(std::move(request), sink);
  std::shared_ptr<GeminiTurn> turn = request.gemini_turn;
  // Without an open turn nothing is replayed or recorded, but error bodies are still unwrapped.
  if (turn && turn->Closed()) turn = nullptr;
  std::string scope;
  bool rewritten = false;
  if (turn && ParseUrl(request.url).path.ends_with("/chat/completions") && request.body) {
    auto parsed = base::ParseJson(*request.body);
    if (!parsed || !parsed->is_object())
      return Fail(Error(kErrRequestFailed, "gemini: the chat request body is not a JSON object"));
    Json body = std::move(*parsed);
    // GeminiSink records under this same value, so a later request finds the content when its URL,
    // key and model are equal.
    scope = internal::GeminiScope(request, body);
    bool replayed = false;
    if (body.contains("messages") && body["messages"].is_array()) {
      for (Json& msg : body["messages"]) {
        if (!msg.is_object() || !msg.contains("tool_calls") || !msg["tool_calls"].is_array())
          continue;
        for (Json& tc : msg["tool_calls"]) {
          if (!tc.is_object()) continue;
          std::string id =
              tc.contains("id") && tc["id"].is_string() ? tc["id"].get<std::string>() : "";
          std::string extra = turn->Lookup(scope, id);
          if (extra.empty()) continue;
          auto value = base::ParseJson(extra);
          if (!value) continue;
          tc["extra_content"] = std::move(*value);
          replayed = true;
        }
      }
    }
    // When nothing was replayed, the caller's original bytes are sent rather than a re-serialised
    // copy.
    if (replayed) request.body = base::DumpJsonCompact(body);
    // Set even without a replay, because this reply may bring the turn's first content to record.
    rewritten = true;
  }
  GeminiSink wrapped(sink, rewritten ? turn : nullptr, scope);
  return base_->RoundTrip(std::move(request), wrapped);
}

}  // namespace tolv::llm
