/*
 * Tests whether an AI provider setting works by sending one small real request and turning the
 * outcome into a result with a Chinese explanation. ProbeSlots runs ProbeSlot for several slots in
 * parallel; that resolves the slot's base, key and model and calls TestProviderConnection, which
 * times Probe and logs the outcome. Probe checks the inputs, sets one deadline and picks the
 * routine for the target. These routines share ProbeHTTP for the exchange and FailedReply for
 * failures, then look into the reply for what their kind of model must return.
 */
#include "llm/probe.h"

#include <chrono>
#include <thread>

#include "aiconfig/presets.h"
#include "base/text_format.h"
#include "llm/client.h"
#include "llm/errors.h"
#include "llm/gemini.h"
#include "llm/retry.h"
#include "llm/transport.h"
#include "logging/log.h"

namespace tolv::llm {
namespace {

using base::Json;

constexpr size_t kProbeBodyLimit = 1u << 20;
constexpr const char* kVisionPng =
    "data:image/png;base64,"
    "iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAIAAACQkWg2AAAAFElEQVR42mM4QSJgGNUwqmH4agAA+NpYH360+"
    "R8AAAAASUVORK5CYII=";
constexpr const char* kEvidenceKeys[] = {"search_info", "search_results", "web_search", "citations",
                                         "url_citation"};

// Raised by ProbeSink to stop a long reply. ProbeHTTP recognises it and does not report it as a
// failure, so the status and the part already read are still judged.
const ErrorKind kErrBodyFull{"probe body limit reached"};

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n\v\f");
  return std::string(s.substr(b, e - b + 1));
}

std::string WithoutTrailingSlash(std::string_view base) {
  std::string b(base);
  while (!b.empty() && b.back() == '/') b.pop_back();
  return b;
}

// Rounds up, so 1500 ms is shown as (1500 + 999) / 1000 = 2 seconds and a timeout below one second
// does not appear as 0.
int TimeoutSeconds() {
  auto ms = Settings()->probe_timeout.count();
  return static_cast<int>((ms + 999) / 1000);
}

std::string SearchLabels() {
  std::string labels;
  for (const aiconfig::ProviderPreset& p : aiconfig::Presets()) {
    if (!p.caps.search) continue;
    if (!labels.empty()) labels += "、";
    labels += p.label;
  }
  return labels;
}

// Status, body and the error that cut the exchange short (with the status when it came).
struct ProbeReply {
  // Stays 0 until the head arrives, which is how a timeout before the reply is told from one
  // during it.
  int status = 0;
  std::string body;
  Error err;
};

class ProbeSink : public ResponseSink {
 public:
  explicit ProbeSink(ProbeReply& out) : out_(out) {}
  Status OnHead(int status, const Headers&) override {
    out_.status = status;
    return Ok();
  }
  Status OnBody(std::string_view bytes) override {
    // The body never exceeds the limit, so this cannot wrap below zero. With 10 bytes of room, a
    // chunk of 10 or more fills the body and ends the exchange; one of 9 goes on.
    size_t room = kProbeBodyLimit - out_.body.size();
    out_.body.append(bytes.substr(0, room));
    if (bytes.size() >= room) return Fail(kErrBodyFull);
    return Ok();
  }
  Status OnEnd() override { return Ok(); }

 private:
  ProbeReply& out_;
};

ProbeReply ProbeHTTP(const Context& ctx, const std::string& url, std::string_view key,
                     const Json& payload) {
  HTTPRequest req;
  req.url = url;
  req.ctx = ctx;
  req.headers = {{"Authorization", "Bearer " + std::string(key)},
                 {"Content-Type", "application/json"}};
  req.body = base::DumpJsonCompact(payload);
  std::shared_ptr<const Transport> transport = DefaultTransport();
  // No turn is set on the request, so for a Gemini URL the wrapper's effect is to unwrap error
  // arrays before they are shown.
  if (IsGeminiRequest(url)) transport = std::make_shared<GeminiTransport>(transport);
  ProbeReply reply;
  ProbeSink sink(reply);
  Status st = transport->RoundTrip(std::move(req), sink);
  if (!st && !Is(st.error(), kErrBodyFull)) reply.err = st.error();
  return reply;
}

// The qwen switch goes by the model name on any base, so "Qwen3-8B" gets it everywhere. The
// deepseek field also requires the base to be that provider's own preset; the same model name
// elsewhere is sent without it.
void ProbeThinkingFields(Json& payload, std::string_view base, std::string_view model) {
  std::string m = Lower(Trim(model));
  if (m.starts_with("qwen")) {
    payload["chat_template_kwargs"] = Json{{"enable_thinking", false}};
    return;
  }
  std::optional<aiconfig::ProviderPreset> preset = aiconfig::PresetByBase(base);
  if (m.starts_with("deepseek") && preset && preset->id == "deepseek")
    payload["thinking"] = Json{{"type", "disabled"}};
}

Json ChatProbePayload(std::string_view base, std::string_view model, bool vision, int limit) {
  Json content = "hi";
  if (vision)
    content = Json::array({Json{{"type", "text"}, {"text", "这是什么颜色？只答两个字。"}},
                           Json{{"type", "image_url"}, {"image_url", Json{{"url", kVisionPng}}}}});
  Json payload{{"model", std::string(model)},
               {"messages", Json::array({Json{{"role", "user"}, {"content", content}}})}};
  // A limit of 0 leaves the field out, which ProbeChat uses for its second try.
  if (limit > 0) payload["max_tokens"] = limit;
  ProbeThinkingFields(payload, base, model);
  return payload;
}

bool IsTokenCapRejection(std::string_view body) {
  std::string b = Lower(body);
  return b.find("max_tokens") != std::string::npos ||
         b.find("max_completion_tokens") != std::string::npos ||
         b.find("output limit") != std::string::npos;
}

bool ModelNotActivated(std::string_view body) {
  std::string b = Lower(body);
  return b.find("modelnotopen") != std::string::npos ||
         b.find("has not activated") != std::string::npos ||
         b.find("activate the model") != std::string::npos;
}

// Explains an exchange that broke off. Timeouts are tested before cancellation because a passed
// deadline may also leave ctx done and would otherwise read as a cancelled test. A status above 0
// means the head had come, so address and key are not blamed.
std::string ProbeTransportDetail(const Context& ctx, std::string_view url, int status,
                                 const Error& err) {
  std::string host = HostOf(url);
  bool timeout = Is(err, base::kErrDeadline) ||
                 (Is(err, kErrNetwork) && err.message().find("timed out") != std::string::npos);
  if (timeout && status > 0)
    return fmt::format(
        "{} 已接受请求（HTTP {}），但 {} "
        "秒内一个字都没有返回——网络与 API Key "
        "都是通的，通常是该模型正在排队或过载，换一个模型再试，或稍后重试",
        host, status, TimeoutSeconds());
  if (timeout)
    return fmt::format(
        "请求超时：{} 在 {} "
        "秒内没有响应，可能是网络不通、需要代理，或该模型本次响应过慢，稍后重试或"
        "换一个模型",
        host, TimeoutSeconds());
  if (Is(err, base::kErrCanceled) || ctx.Done()) return "测试已取消";
  // A failed lookup is also a network error, so it has to be caught before the general connection
  // message at the end.
  if (Is(err, kErrHostLookup))
    return fmt::format("无法解析域名 {}：请检查接口地址是否填写正确，以及本机网络/DNS", host);
  if (!Is(err, kErrNetwork)) return "请求失败：" + internal::ProbeDetail(err.message());
  return fmt::format("无法连接到 {}：{}", host, internal::ProbeDetail(err.message()));
}

// The pointer refers into `j`, so it is valid only while `j` lives unchanged; null means no such
// member or no object.
const Json* Member(const Json& j, const char* name) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(name);
  return it == j.end() ? nullptr : &*it;
}

// The choices of a chat reply; nullopt when the body does not decode as one.
std::optional<size_t> ChoiceCount(std::string_view body, std::string* decode_error = nullptr) {
  auto parsed = base::ParseJson(body);
  if (!parsed || !parsed->is_object()) {
    if (decode_error)
      *decode_error = parsed ? "reply is not a JSON object" : parsed.error().message();
    return std::nullopt;
  }
  // A missing or null list still counts as a decoded reply with zero choices, which callers turn
  // into a warning. A value of another type, such as {"choices":"x"}, makes the reply undecodable.
  const Json* choices = Member(*parsed, "choices");
  if (choices && !choices->is_array() && !choices->is_null()) {
    if (decode_error) *decode_error = "choices is not a list";
    return std::nullopt;
  }
  return choices && choices->is_array() ? choices->size() : 0;
}

// Fills `r.detail` for a reply that failed on the way or came back with a status other than
// 200; true when it did.
bool FailedReply(const Context& ctx, std::string_view url, const ProbeReply& reply,
                 ProbeResult& r) {
  // The transport error goes first, because an exchange can break after a status of 200 has
  // already arrived.
  if (!reply.err.empty())
    r.detail = ProbeTransportDetail(ctx, url, reply.status, reply.err);
  else if (reply.status != 200)
    r.detail = internal::ProbeStatusDetail(reply.status, reply.body);
  else
    return false;
  return true;
}

ProbeResult ProbeChat(const Context& ctx, std::string_view base, std::string_view key,
                      std::string_view model, bool vision) {
  ProbeResult r;
  r.model = std::string(model);
  if (Trim(model).empty()) {
    r.detail = "尚未填写模型名称";
    return r;
  }
  std::string url = WithoutTrailingSlash(base) + "/chat/completions";
  ProbeReply reply = ProbeHTTP(ctx, url, key, ChatProbePayload(base, model, vision, 64));
  // Some models refuse the cap of 64 tokens. If the 400 or 422 reply mentions it, the probe is
  // sent once more without a cap, under the same deadline; other refusals are reported at once.
  if (reply.err.empty() && (reply.status == 400 || reply.status == 422) &&
      IsTokenCapRejection(reply.body))
    reply = ProbeHTTP(ctx, url, key, ChatProbePayload(base, model, vision, 0));
  if (FailedReply(ctx, base, reply, r)) return r;
  std::optional<size_t> choices = ChoiceCount(reply.body);
  if (!choices) {
    r.detail = "返回内容无法解析：" + internal::ProbeDetail(reply.body);
    return r;
  }
  // A reply that decodes is enough to pass; an empty one passes with a warning.
  r.ok = true;
  if (*choices == 0) r.warning = "连接正常，但该模型没有返回任何内容，实际使用时可能得到空回复";
  return r;
}

ProbeResult ProbeEmbed(const Context& ctx, std::string_view base, std::string_view key,
                       std::string_view model) {
  ProbeResult r;
  r.model = std::string(model);
  std::string url = WithoutTrailingSlash(base) + "/embeddings";
  Json payload{{"model", std::string(model)}, {"input", Json::array({"连接测试"})}};
  ProbeReply reply = ProbeHTTP(ctx, url, key, payload);
  if (FailedReply(ctx, base, reply, r)) return r;
  auto parsed = base::ParseJson(reply.body);
  const Json* data = parsed ? Member(*parsed, "data") : nullptr;
  if (!data || !data->is_array() || data->empty()) {
    r.detail = "嵌入接口未返回向量：" + internal::ProbeDetail(reply.body);
    return r;
  }
  // One text was sent, so the first element is checked and its length becomes `dims`. A vector of
  // 1024 numbers gives dims 1024.
  const Json* vec = Member((*data)[0], "embedding");
  if (!vec || !vec->is_array() || vec->empty()) {
    r.detail = "嵌入接口返回了空向量";
    return r;
  }
  r.ok = true;
  r.dims = static_cast<int>(vec->size());
  return r;
}

ProbeResult ProbeRerank(const Context& ctx, std::string_view key, std::string_view model) {
  ProbeResult r;
  r.model = std::string(model);
  // Rerank goes to one configured address, which is why this routine takes no base.
  std::string url = Settings()->rerank_url;
  Json payload{{"model", std::string(model)},
               {"input", Json{{"query", "连接测试"},
                              {"documents",
                               Json::array({"这是一段用于连接测试的文本。", "另一段无关文本。"})}}},
               {"parameters", Json{{"top_n", 1}, {"return_documents", false}}}};
  ProbeReply reply = ProbeHTTP(ctx, url, key, payload);
  if (FailedReply(ctx, url, reply, r)) return r;
  auto parsed = base::ParseJson(reply.body);
  const Json* output = parsed ? Member(*parsed, "output") : nullptr;
  const Json* results = output ? Member(*output, "results") : nullptr;
  if (!results || !results->is_array() || results->empty()) {
    r.detail = "重排接口未返回结果：" + internal::ProbeDetail(reply.body);
    return r;
  }
  r.ok = true;
  return r;
}

ProbeResult ProbeSearch(const Context& ctx, std::string_view base, std::string_view key,
                        std::string_view model, const aiconfig::WebSearchStyle& search) {
  ProbeResult r;
  r.model = std::string(model);
  // Without a search style there is nothing to test, so no request is sent. The message names the
  // preset's label, else the host, else a general phrase.
  if (search.style.empty()) {
    std::optional<aiconfig::ProviderPreset> preset = aiconfig::PresetByBase(base);
    std::string name = preset ? preset->label : HostOf(base);
    if (name.empty()) name = "当前平台";
    r.detail =
        fmt::format("「{}」没有联网搜索接口。请在「联网」里换一个支持联网的平台（当前支持：{}）",
                    name, SearchLabels());
    return r;
  }
  Json payload = ChatProbePayload(base, model, false, 64);
  // Replaces the "hi" of the chat payload with a question about today's news, which calls for a
  // search.
  payload["messages"] =
      Json::array({Json{{"role", "user"}, {"content", "今天有什么重要新闻？用一句话回答。"}}});
  // The provider's search fields go in last and override payload fields of the same name.
  if (search.body_patch.is_object())
    for (const auto& [k, v] : search.body_patch.items()) payload[k] = v;
  ProbeReply reply = ProbeHTTP(ctx, WithoutTrailingSlash(base) + "/chat/completions", key, payload);
  if (FailedReply(ctx, base, reply, r)) return r;
  std::string decode_error;
  std::optional<size_t> choices = ChoiceCount(reply.body, &decode_error);
  if (!choices) {
    r.detail = "返回内容无法解析：" + internal::ProbeDetail(decode_error);
    return r;
  }
  r.ok = true;
  if (*choices == 0) {
    r.warning = "联网参数已被接受，但该模型没有返回任何内容，实际使用时可能得到空回复";
    return r;
  }
  // The request was accepted, so the result stays ok either way; without evidence the user is
  // warned that a search cannot be confirmed.
  int hits = internal::SearchEvidence(reply.body);
  if (hits > 0)
    r.hits = hits;
  else
    r.warning = "联网参数已被接受，但该平台没有在响应里回传检索结果，无法确认本次真的联网";
  return r;
}

ProbeResult Probe(const Context& parent, std::string_view target, std::string_view base,
                  std::string_view key, std::string_view model) {
  ProbeResult r;
  if (Trim(key).empty()) {
    r.detail = "尚未填写 API Key";
    return r;
  }
  // "text" is left out because ProbeChat checks the model itself.
  if (target != "text" && Trim(model).empty()) {
    r.detail = "尚未填写模型名称";
    return r;
  }
  // One deadline covers the whole probe, including ProbeChat's second try.
  Context ctx = Context::WithTimeout(parent, Settings()->probe_timeout);
  if (target == "text") return ProbeChat(ctx, base, key, model, false);
  if (target == "vision") return ProbeChat(ctx, base, key, model, true);
  if (target == "embed") return ProbeEmbed(ctx, base, key, model);
  if (target == "rerank") return ProbeRerank(ctx, key, model);
  if (target == "search") {
    // A base that matches no preset gets an empty style, which ProbeSearch answers with its list
    // of supported platforms.
    std::optional<aiconfig::ProviderPreset> preset = aiconfig::PresetByBase(base);
    return ProbeSearch(ctx, base, key, model, preset ? preset->search : aiconfig::WebSearchStyle{});
  }
  r.detail = "未知的测试项目";
  return r;
}

// Walks the whole reply and adds up evidence members at any depth. `count` starts at -1 and moves
// to 0 just before the first hit is added, so an empty "citations" list leaves it at -1.
void CountEvidence(const Json& v, int& count) {
  auto add = [&](int n) {
    if (n > 0 && count < 0) count = 0;
    if (n > 0) count += n;
  };
  if (v.is_object()) {
    for (const auto& [name, value] : v.items()) {
      bool evidence = std::any_of(std::begin(kEvidenceKeys), std::end(kEvidenceKeys),
                                  [&](const char* k) { return name == k; });
      if (evidence) {
        // A list counts its elements and a plain value counts one. An object that directly holds
        // another evidence key adds nothing itself: {"search_info":{"search_results":[1,2,3]}}
        // gives 3, not 4.
        if (value.is_array()) {
          add(static_cast<int>(value.size()));
        } else if (value.is_object() &&
                   std::any_of(std::begin(kEvidenceKeys), std::end(kEvidenceKeys),
                               [&](const char* k) { return value.contains(k); })) {
          // The inner member is counted when the walk reaches it.
        } else {
          add(1);
        }
      }
      CountEvidence(value, count);
    }
  } else if (v.is_array()) {
    for (const Json& e : v) CountEvidence(e, count);
  }
}

}  // namespace

namespace internal {

int SearchEvidence(std::string_view body) {
  auto parsed = base::ParseJson(body);
  if (!parsed) return -1;
  int count = -1;
  CountEvidence(*parsed, count);
  return count;
}

std::string ProbeDetail(std::string_view text) { return PreviewText(text, 200); }

// The order of the tests matters: a 404 whose body says the model is not activated must come
// before the general 404, and "below 500" takes the statuses not named earlier. So 422 reads as a
// failed request and 503 as a server error.
std::string ProbeStatusDetail(int status, std::string_view body) {
  std::string text;
  if (status == 400)
    text = "请求被拒绝，通常是模型名称填错";
  else if (status == 401 || status == 403)
    text = "API Key 无效或没有该模型的权限";
  else if (status == 404 && ModelNotActivated(body))
    text = "模型名称存在，但当前账号还没有开通它——请到该平台控制台开通该模型后重试";
  else if (status == 404)
    text = "接口地址或模型名称不存在，或该模型未在平台控制台开通";
  else if (status == 429)
    text = "请求过于频繁或余额/配额不足";
  else if (status < 500)
    text = "请求失败";
  else
    text = "服务端错误，稍后再试";
  std::string out = fmt::format("HTTP {} · {}", status, text);
  std::string excerpt = ProbeDetail(body);
  if (!excerpt.empty()) out += " · " + excerpt;
  return out;
}

}  // namespace internal

// `ok` and `latency_ms` are written in every case; the other members are left out while empty or
// zero.
Json ProbeResult::ToJson() const {
  Json j{{"ok", ok}, {"latency_ms", latency_ms}};
  if (!model.empty()) j["model"] = model;
  if (dims != 0) j["dims"] = dims;
  if (!detail.empty()) j["detail"] = detail;
  if (!warning.empty()) j["warning"] = warning;
  if (!slot.empty()) j["slot"] = slot;
  if (hits != 0) j["hits"] = hits;
  return j;
}

std::vector<ProbeResult> ProbeSlots(const Context& ctx, const std::vector<std::string>& slots,
                                    const aiconfig::AIConfig& cfg_in) {
  const aiconfig::AIConfig cfg = cfg_in;
  // Sized up front, so each task writes its own element without a lock or a reallocation, and the
  // results keep the order of `slots`.
  std::vector<ProbeResult> results(slots.size());
  {
    // The tasks refer to locals and parameters of this function. The jthreads join when this block
    // ends, so the results are complete before they are returned.
    std::vector<std::jthread> tasks;
    tasks.reserve(slots.size());
    for (size_t i = 0; i < slots.size(); ++i)
      tasks.emplace_back([&, i] { results[i] = ProbeSlot(ctx, slots[i], cfg); });
  }
  return results;
}

ProbeResult ProbeSlot(const Context& ctx, std::string_view slot, const aiconfig::AIConfig& cfg) {
  auto [b, usable] = cfg.Bind(slot);
  (void)usable;  // an off or incomplete slot is tested as bound and fails on what it lacks
  // The chat slot is tested under the target name "text"; the result still carries the slot's own
  // name.
  std::string target = slot == aiconfig::kSlotChat ? "text" : std::string(slot);
  ProbeResult r = TestProviderConnection(ctx, target, b.base, b.key, b.model);
  r.slot = std::string(slot);
  return r;
}

// Maps the name the other way, "text" to the chat slot, and returns base, key and model in that
// order. A name outside the five slots gives three empty strings without asking the configuration.
std::tuple<std::string, std::string, std::string> ProbeCredsFor(std::string_view name,
                                                                const aiconfig::AIConfig& cfg) {
  std::string_view slot = name == "text" ? aiconfig::kSlotChat : name;
  if (slot != "chat" && slot != "vision" && slot != "search" && slot != "embed" && slot != "rerank")
    return {};
  auto [b, usable] = cfg.Bind(slot);
  (void)usable;
  return {b.base, b.key, b.model};
}

ProbeResult TestProviderConnection(const Context& ctx, std::string_view target,
                                   std::string_view base, std::string_view key,
                                   std::string_view model) {
  // The measured time spans the whole probe, including a second try, so a refused input shows
  // close to 0 ms.
  auto start = std::chrono::steady_clock::now();
  ProbeResult r = Probe(ctx, target, base, key, model);
  r.latency_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - start)
                     .count();
  // Rerank ignores `base`, so the host it really contacts is logged instead. The line names the
  // host, not the full URL, and leaves out the key.
  std::string endpoint = target == "rerank" ? HostOf(Settings()->rerank_url) : HostOf(base);
  LOG_INFO("[config] ai test: target={}, endpoint={}, model={}, ok={}, latency={}ms",
           base::QuoteText(target), base::QuoteText(endpoint), base::QuoteText(model), r.ok,
           r.latency_ms);
  return r;
}

}  // namespace tolv::llm
