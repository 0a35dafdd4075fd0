/*
 * Reorders fused search results by asking a hosted rerank model to score them against the query.
 * RerankSearchResults reads the setup, builds one text per candidate, and maps the indexes that
 * RerankCall returns back onto its input. The reply is collected in a LimitedSink that caps its
 * size and is then checked field by field. A missing setup, a failed call or a reply without
 * usable hits gives the caller its original list back.
 */
#include "service/search_rerank.h"

#include <algorithm>
#include <chrono>

#include "base/json_util.h"
#include "base/text_format.h"
#include "llm/client.h"
#include "llm/transport.h"
#include "logging/log.h"

namespace tolv::service {
namespace {

using base::Json;
using Clock = std::chrono::steady_clock;

constexpr auto kRerankDeadline = std::chrono::seconds(5);

// A distinct error kind, so that RerankCall can tell its own size cut from a transport failure.
const ErrorKind kErrReplyFull{"rerank reply limit reached"};

// The first n code points as a view into s, cut before a lead byte so that no UTF-8 sequence is
// split.
std::string_view FirstRunes(std::string_view s, size_t n) {
  size_t seen = 0;
  for (size_t i = 0; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && seen++ == n) return s.substr(0, i);
  return s;
}

// The search pattern must not be empty: find would then match at the same place forever.
void EraseAll(std::string& s, std::string_view what) {
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at))
    s.erase(at, what.size());
}

// Highlight markers are removed so that the model scores plain text. The title comes first and the
// rune limit applies to title and snippet together, so a long title leaves less room for the
// snippet.
std::string CandidateText(const SearchResult& r) {
  std::string snippet = r.snippet;
  EraseAll(snippet, "<mark>");
  EraseAll(snippet, "</mark>");
  const std::string_view trimmed = base::TrimAsciiSpace(snippet);
  std::string text = trimmed.empty() ? r.title : r.title + "\n" + std::string(trimmed);
  return std::string(FirstRunes(text, kRerankTextRunes));
}

class LimitedSink : public llm::ResponseSink {
 public:
  Status OnHead(int status, const llm::Headers&) override {
    status_ = status;
    return Ok();
  }
  Status OnBody(std::string_view bytes) override {
    // Cannot wrap below zero, because at most this many bytes are appended each time. A body that
    // exactly fills the limit is accepted; the next byte after it fails.
    const size_t room = kRerankReplyLimit - body_.size();
    body_.append(bytes.substr(0, room));
    if (bytes.size() > room) return Fail(kErrReplyFull);
    return Ok();
  }
  Status OnEnd() override { return Ok(); }
  int status() const { return status_; }
  const std::string& body() const { return body_; }

 private:
  // Stays 0 if no response head arrives, which RerankCall treats as a status other than 200.
  int status_ = 0;
  std::string body_;
};

// Reads an optional string field; a non-object, a missing key or another type gives "".
std::string StringAt(const Json& j, const char* key) {
  return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : "";
}

}  // namespace

RerankSetup RerankConfig() {
  RerankSetup out;
  auto cfg = llm::LoadConfig();
  if (!cfg || cfg->rerank_model.empty() || !cfg->RerankAvailable()) return out;
  out.key = cfg->Bind(aiconfig::kSlotRerank).first.key;
  // Returns a fresh setup when the key is empty, so the caller never sees one that is half filled.
  if (out.key.empty()) return RerankSetup{};
  out.model = cfg->rerank_model;
  out.available = true;
  return out;
}

Result<std::vector<RerankHit>> RerankCall(const Context& ctx, std::string_view model,
                                          std::string_view key, std::string_view query,
                                          int64_t top_n, const std::vector<std::string>& texts) {
  Json body{{"input", Json{{"documents", texts}, {"query", std::string(query)}}},
            {"model", std::string(model)},
            {"parameters", Json{{"return_documents", false}, {"top_n", top_n}}}};
  llm::HTTPRequest req;
  req.url = llm::Settings()->rerank_url;
  req.ctx = ctx;
  req.headers = {{"Authorization", "Bearer " + std::string(key)},
                 {"Content-Type", "application/json"}};
  req.body = base::DumpJsonCompact(body);
  LimitedSink sink;
  Status st = llm::DefaultTransport()->RoundTrip(std::move(req), sink);
  // A reply cut at the size limit goes on: its status can still be reported, and a body that is no
  // longer valid JSON fails the parse check below.
  if (!st && !Is(st.error(), kErrReplyFull)) return Fail(st.error());
  // Parsed before the status is checked so that an error reply can supply its code and message. If
  // it is not JSON, both are left empty in the error.
  auto parsed = base::ParseJson(sink.body());
  if (sink.status() != 200) {
    const Json reply = parsed ? *parsed : Json();
    return Failf("rerank API status {}: {} {}", sink.status(), StringAt(reply, "code"),
                 StringAt(reply, "message"));
  }
  if (!parsed) return Failf("rerank API malformed response: {}", parsed.error().message());
  std::vector<RerankHit> hits;
  const Json& reply = *parsed;
  const Json* output = reply.is_object() && reply.contains("output") ? &reply["output"] : nullptr;
  // An absent or null output, like absent or null results further down, means no hits. A value of
  // the wrong type is an error instead.
  if (output == nullptr || output->is_null()) return hits;
  if (!output->is_object()) return Failf("rerank API malformed response: output is not an object");
  if (!output->contains("results") || (*output)["results"].is_null()) return hits;
  const Json& results = (*output)["results"];
  if (!results.is_array()) return Failf("rerank API malformed response: results is not an array");
  for (const Json& h : results) {
    if (!h.is_object()) return Failf("rerank API malformed response: a result is not an object");
    // A field missing from the reply keeps the default of RerankHit.
    RerankHit hit;
    if (h.contains("index")) {
      if (!h["index"].is_number_integer())
        return Failf("rerank API malformed response: index is not an integer");
      hit.index = h["index"].get<int64_t>();
    }
    if (h.contains("relevance_score")) {
      if (!h["relevance_score"].is_number())
        return Failf("rerank API malformed response: relevance_score is not a number");
      hit.relevance_score = h["relevance_score"].get<double>();
    }
    hits.push_back(hit);
  }
  return hits;
}

std::vector<SearchResult> RerankSearchResults(std::string_view query,
                                              const std::vector<SearchResult>& results) {
  // With fewer than two results there is no order to improve, so the network call is saved.
  if (results.size() < 2) return results;
  const RerankSetup setup = RerankConfig();
  if (!setup.available) return results;
  // Only the first n results are sent. Since texts[i] is built from results[i], an index in the
  // reply can be used on results directly.
  const size_t n = std::min(kRerankCandidates, results.size());
  std::vector<std::string> texts;
  texts.reserve(n);
  for (size_t i = 0; i < n; ++i) texts.push_back(CandidateText(results[i]));

  const auto start = Clock::now();
  auto hits = RerankCall(Context::WithTimeout(Context::Background(), kRerankDeadline), setup.model,
                         setup.key, query, kRerankTopN, texts);
  const std::string took = base::ShortDurationMs(Clock::now() - start);
  if (!hits) {
    LOG_WARN("[llm] rerank failed after {}, keeping fused order: {}", took,
             base::QuoteText(hits.error().message()));
    // The fused order is a complete answer by itself, so a failed call costs only the better
    // ranking.
    return results;
  }
  LOG_INFO("[llm] rerank: {} candidate(s) reranked in {}, model={}", n, took,
           base::QuoteText(setup.model));
  std::vector<SearchResult> taken;
  std::vector<bool> seen(n, false);
  for (const RerankHit& h : *hits) {
    // A candidate named twice would be listed twice.
    if (h.index < 0 || static_cast<size_t>(h.index) >= n || seen[static_cast<size_t>(h.index)])
      continue;
    seen[static_cast<size_t>(h.index)] = true;
    // Hits are taken in reply order, and the first usable one is kept whatever its score. After
    // that, the first hit below the minimum ends the list: with scores above, below and above it,
    // only the first is taken.
    if (h.relevance_score < kRerankMinRelevance && !taken.empty()) break;
    taken.push_back(results[static_cast<size_t>(h.index)]);
  }
  // If no index was usable, the whole fused list is returned. Otherwise only the taken hits are,
  // and the remaining results are dropped.
  return taken.empty() ? results : taken;
}

}  // namespace tolv::service
