/*
 * Turns Markdown text into stored embedding vectors and averages such vectors per document.
 * SyncDocChunks drives the main path: ChunkDocument splits the text, ChunkEmbedText puts a heading
 * line on each chunk, and the hash of that result decides whether a stored vector is kept or
 * EmbedTexts has to fetch a new one. EmbedTexts works batch by batch, and ReplyVectors puts each
 * reply back into input order. The chunk rows are written before the document's vec_hash, so the
 * hash never runs ahead of them. DocCentroids stands apart and works on rows its caller has read.
 * The one state shared between calls is the tuning seam.
 */
#include "service/embeddings.h"

#include <re2/re2.h>

#include <chrono>
#include <optional>
#include <unordered_map>

#include "base/hash.h"
#include "base/json_util.h"
#include "base/text_format.h"
#include "llm/client.h"
#include "llm/errors.h"
#include "llm/retry.h"
#include "localize/localize.h"
#include "logging/log.h"
#include "models/derived.h"
#include "service/vectors.h"

namespace tolv::service {
namespace {

using base::Json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kErrRequestKey = "service.error.embedding_request_failed_w_8df6e1";
constexpr std::string_view kErrCountKey =
    "service.error.embedding_count_mismatch_expected_d_got_d_59202c";
// Covers unusable vectors as well as bad indexes: an embedding that is neither an array nor null,
// or an array holding something other than numbers, ends in this error too.
constexpr std::string_view kErrIndexKey = "service.error.embedding_reply_indexes_invalid_3c71d0";

std::string_view Trim(std::string_view s) { return base::TrimAsciiSpace(s); }

// UTF-8 continuation bytes have the form 10xxxxxx; any other byte starts a code point. Counting
// and cutting both rest on this test, so a cut never splits a character of valid UTF-8.
bool IsLead(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

size_t Runes(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += IsLead(c);
  return n;
}

// The byte offset where code point `n` of `s` starts (s.size() when there are fewer).
size_t RuneOffset(std::string_view s, size_t n) {
  // `seen` counts the code points that start before `i`. In "a中b", code point 2 is "b" at byte 4,
  // since "中" takes bytes 1 to 3.
  size_t seen = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (!IsLead(s[i])) continue;
    if (seen++ == n) return i;
  }
  return s.size();
}

std::string_view LastRunes(std::string_view s, size_t n) {
  size_t total = Runes(s);
  return total <= n ? s : s.substr(RuneOffset(s, total - n));
}

// The vectors of one reply in input order: by their index fields when the entries carry
// them, else as listed. The count has been checked.
Result<std::vector<std::vector<float>>> ReplyVectors(const Json& data) {
  const size_t n = data.size();
  // The optional tells a slot not yet filled from one filled with an empty vector, which is what
  // an entry with a missing or null embedding gives.
  std::vector<std::optional<std::vector<float>>> slots(n);
  bool indexed = false;
  for (size_t i = 0; i < n; ++i) {
    const Json& entry = data[i];
    const Json* emb =
        entry.is_object() && entry.contains("embedding") ? &entry["embedding"] : nullptr;
    std::vector<float> v;
    if (emb != nullptr && emb->is_array()) {
      v.reserve(emb->size());
      for (const Json& x : *emb) {
        if (!x.is_number()) return Fail(localize::NewError(kErrIndexKey));
        v.push_back(x.get<float>());
      }
    } else if (emb != nullptr && !emb->is_null()) {
      return Fail(localize::NewError(kErrIndexKey));
    }
    size_t at = i;
    const bool has_index = entry.is_object() && entry.contains("index");
    // The first entry decides for the whole reply whether indexes are used.
    if (i == 0) indexed = has_index;
    // A reply that numbers some entries and not others cannot be placed safely.
    if (has_index != indexed) return Fail(localize::NewError(kErrIndexKey));
    if (has_index) {
      const Json& idx = entry["index"];
      if (!idx.is_number_integer()) return Fail(localize::NewError(kErrIndexKey));
      const int64_t k = idx.get<int64_t>();
      // A repeated index would overwrite one vector and leave another slot unfilled, so it is
      // refused like one out of range.
      if (k < 0 || static_cast<size_t>(k) >= n || slots[static_cast<size_t>(k)])
        return Fail(localize::NewError(kErrIndexKey));
      at = static_cast<size_t>(k);
    }
    slots[at] = std::move(v);
  }
  std::vector<std::vector<float>> out;
  out.reserve(n);
  // Each of the n entries took a different slot out of n, so every optional holds a value here and
  // can be dereferenced.
  for (auto& s : slots) out.push_back(std::move(*s));
  return out;
}

// Used for the log line only, so a missing or odd usage field counts as 0 instead of failing the
// batch.
int64_t PromptTokens(const Json& reply) {
  if (!reply.contains("usage") || !reply["usage"].is_object()) return 0;
  const Json& u = reply["usage"];
  return u.contains("prompt_tokens") && u["prompt_tokens"].is_number_integer()
             ? u["prompt_tokens"].get<int64_t>()
             : 0;
}

// Rule E: the chunk's pieces joined and trimmed; appended when not empty.
std::string EmitChunk(const std::vector<std::string>& pieces, const std::string& heading,
                      std::vector<ChunkPiece>& out) {
  // The line feeds put back the breaks that splitting took out. The trimmed text is also returned,
  // because ChunkDocument cuts the overlap for the next chunk from it; an empty return means
  // nothing was appended.
  std::string joined;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += pieces[i];
  }
  std::string text(Trim(joined));
  if (!text.empty()) out.push_back({heading, text});
  return text;
}

}  // namespace

base::Seam<EmbedTuning>& EmbedSeam() {
  // Allocated once on first use and never deleted, so no destructor runs at exit while other code
  // may still read the seam.
  static auto* seam = new base::Seam<EmbedTuning>(EmbedTuning{});
  return *seam;
}

bool EmbeddingConfigured() {
  auto cfg = llm::LoadConfig();
  if (!cfg) return false;
  return !cfg->embedding_model.empty() && !cfg->EmbedCreds().second.empty();
}

Result<std::vector<std::vector<float>>> EmbedTexts(const Context& ctx,
                                                   const std::vector<std::string>& texts) {
  std::vector<std::vector<float>> out;
  if (texts.empty()) return out;
  auto cfg = TOLV_TRY(llm::LoadConfig());
  const std::string model = cfg.embedding_model;
  if (model.empty()) return Fail(llm::NoEmbeddingModelError());
  auto [base_url, key] = cfg.EmbedCreds();
  if (key.empty()) return Fail(llm::NoChatModelError());
  const llm::Client client = llm::ClientWith(base_url, key);
  // The first positive value wins: the seam, then the configuration's limit, then the default. The
  // loop below advances by `batch`, so it must not be zero.
  int batch = EmbedSeam()->batch_max;
  if (batch <= 0) batch = cfg.EmbedBatchMax();
  if (batch <= 0) batch = kEmbedDefaultBatch;
  const std::string host = llm::HostOf(base_url);

  out.reserve(texts.size());
  for (size_t s = 0; s < texts.size(); s += static_cast<size_t>(batch)) {
    // The last batch may be short: 23 texts in batches of 10 give the ranges 0-10, 10-20 and
    // 20-23, logged from one as 1-10, 11-20 and 21-23.
    const size_t e = std::min(s + static_cast<size_t>(batch), texts.size());
    LOG_INFO("[llm] embedding: batch request {}-{} of {}, group=embed, model={}, endpoint={}",
             s + 1, e, texts.size(), base::QuoteText(model), base::QuoteText(host));
    Json input = Json::array();
    for (size_t i = s; i < e; ++i) input.push_back(texts[i]);
    const auto start = Clock::now();
    auto reply = client.CreateEmbeddings(ctx, Json{{"input", std::move(input)}, {"model", model}});
    const std::string took = base::ShortDurationMs(Clock::now() - start);
    if (!reply) {
      LOG_WARN("[llm] embedding: batch failed after {}: {}", took,
               base::QuoteText(reply.error().message()));
      return Fail(localize::Errorf(kErrRequestKey, reply.error()));
    }
    LOG_INFO("[llm] embedding: batch done in {}, tokens={}", took, PromptTokens(*reply));
    const Json* data = reply->is_object() && reply->contains("data") ? &(*reply)["data"] : nullptr;
    // Missing or malformed data counts as 0 vectors. A batch holds at least one text, so the count
    // check then fails and `data` is not null where it is dereferenced below.
    const size_t got = data != nullptr && data->is_array() ? data->size() : 0;
    if (got != e - s)
      return Fail(
          localize::Errorf(kErrCountKey, static_cast<int64_t>(e - s), static_cast<int64_t>(got)));
    auto vectors = TOLV_TRY(ReplyVectors(*data));
    for (auto& v : vectors) out.push_back(std::move(v));
  }
  return out;
}

std::vector<ChunkPiece> ChunkDocument(std::string_view text) {
  static const RE2 kImage(R"(!\[[^\]]*\]\([^)]*\))");
  std::string stripped(text);
  RE2::GlobalReplace(&stripped, kImage, "");
  const std::string body(Trim(stripped));
  std::vector<ChunkPiece> out;
  if (body.empty()) return out;

  std::vector<std::string> pieces;
  size_t size = 0;
  std::string heading;
  // The open headings, outermost first, with strictly rising levels.
  std::vector<std::pair<size_t, std::string>> stack;
  auto path = [&] {
    std::string p;
    for (const auto& [level, h] : stack) {
      if (!p.empty()) p += " > ";
      p += h;
    }
    return p;
  };
  auto reset = [&] {
    pieces.clear();
    size = 0;
  };

  std::string_view rest = body;
  while (true) {
    const size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    std::string_view m = Trim(line);
    if (m.starts_with('#')) {
      // A heading closes the chunk only once it has kChunkMin code points. A shorter section stays
      // open and takes in the next heading, while the chunk keeps the path it began under. No
      // overlap is carried across a heading.
      if (size >= kChunkMin) {
        EmitChunk(pieces, heading, out);
        reset();
      }
      const size_t level =
          m.find_first_not_of('#') == std::string_view::npos ? m.size() : m.find_first_not_of('#');
      std::string_view h = m;
      while (!h.empty() && h.front() == '#') h.remove_prefix(1);
      while (!h.empty() && h.back() == '#') h.remove_suffix(1);
      h = Trim(h);
      // Headings of the same or a deeper level end here: with A(1), B(2), C(3) open, a level 2
      // heading D leaves "A > D". A line with more than six marks, or with marks alone, may close
      // a chunk but does not change the path.
      if (level <= kChunkMaxHeadingLevel && !h.empty()) {
        while (!stack.empty() && stack.back().first >= level) stack.pop_back();
        stack.emplace_back(level, std::string(h));
      }
    }
    size_t n = Runes(line);
    // The minimum matters here too. The overlap carried over has at most 150 code points, below
    // kChunkMin, so it cannot be closed as a chunk of its own. The price is that a chunk may
    // exceed kChunkSize: 150 open plus a line of 1200 stay together.
    if (size + n > kChunkSize && size >= kChunkMin) {
      const std::string closed = EmitChunk(pieces, heading, out);
      reset();
      if (!closed.empty()) {
        pieces.emplace_back(LastRunes(closed, kChunkOverlap));
        size = Runes(pieces.back());
        // Set here because `pieces` is no longer empty, so the checks further down would leave the
        // old chunk's heading in place.
        heading = path();
      }
    }
    // A line too long for one chunk is cut at 1200 code points but advanced by 1050, so neighbours
    // share 150. Whatever is open goes into the first cut, and the rest of at most 1200 stays open
    // for the lines that follow.
    while (n > kChunkSize) {
      if (pieces.empty()) heading = path();
      pieces.emplace_back(line.substr(0, RuneOffset(line, kChunkSize)));
      EmitChunk(pieces, heading, out);
      reset();
      line.remove_prefix(RuneOffset(line, kChunkLongLineStep));
      n -= kChunkLongLineStep;
    }
    if (pieces.empty()) heading = path();
    pieces.emplace_back(line);
    size += n;
    // Must come before the advance: npos + 1 wraps to 0, so the last line would be read again
    // without end.
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  EmitChunk(pieces, heading, out);
  return out;
}

std::string ChunkEmbedText(std::string_view title, const ChunkPiece& piece) {
  const std::string& h = piece.heading;
  std::string line;
  if (h.empty()) {
    line = title;
  } else if (h == title || (h.size() >= title.size() + 3 && h.starts_with(title) &&
                            std::string_view(h).substr(title.size(), 3) == " > ")) {
    line = h;
  } else {
    line = std::string(title) + " > " + h;
  }
  return line + "\n\n" + piece.text;
}

Status SyncDocChunks(const Context& ctx, const VaultScope& scope, int64_t doc_id,
                     std::string_view title, std::string_view text, std::string_view content_hash) {
  const std::vector<ChunkPiece> pieces = ChunkDocument(text);
  auto stored = TOLV_TRY(models::ListChunksByDoc(scope.db, doc_id));
  // Needed even when nothing has to be embedded, since the identity decides which stored vectors
  // may be kept.
  auto cfg = TOLV_TRY(llm::LoadConfig());
  const std::string identity = cfg.EmbedIdentity();

  std::unordered_map<std::string, models::Bytes> reuse;
  for (auto& row : stored)
    if (row.model.empty() || row.model == identity) reuse[row.chunk_hash] = std::move(row.vector);

  std::vector<models::DocChunk> rows(pieces.size());
  std::vector<std::string> to_embed;
  std::vector<size_t> positions;
  for (size_t i = 0; i < pieces.size(); ++i) {
    std::string embed_text = ChunkEmbedText(title, pieces[i]);
    models::DocChunk& row = rows[i];
    row.doc_id = doc_id;
    // Hashes the embedded text, not the chunk's own, so a changed title or heading path also calls
    // for a new vector. It has to be taken before `embed_text` is moved away.
    row.chunk_hash = base::Sha256Hex(embed_text);  // the content hash form
    row.model = identity;
    row.text = pieces[i].text;
    // Copied rather than moved, because two equal chunks of one document may share a stored
    // vector. A stored row without a vector matches too, but is embedded again.
    if (auto it = reuse.find(row.chunk_hash); it != reuse.end()) row.vector = it->second;
    if (row.vector.empty()) {
      to_embed.push_back(std::move(embed_text));
      positions.push_back(i);
    }
  }
  if (!to_embed.empty()) {
    auto vectors = TOLV_TRY(EmbedTexts(ctx, to_embed));
    // `positions[k]` is the row that the k-th embedded text belongs to.
    for (size_t k = 0; k < positions.size(); ++k)
      rows[positions[k]].vector = EncodeVector(vectors[k]);
  }
  TOLV_CHECK(models::ReplaceDocChunks(scope.db, doc_id, rows));
  if (!to_embed.empty())
    LOG_INFO("doc chunks synced (doc {}): {} chunk(s), {} embedded", doc_id, rows.size(),
             to_embed.size());
  return models::UpdateDocVecHash(scope.db, doc_id,
                                  std::string(kVecHashPrefix) + std::string(content_hash));
}

std::map<int64_t, std::vector<float>> DocCentroids(const std::vector<models::DocChunk>& rows) {
  struct Sum {
    std::vector<float> v;
    int count = 0;
  };
  std::map<int64_t, Sum> sums;
  for (const auto& row : rows) {
    std::vector<float> v = DecodeVector(row.vector);
    // Skipped before the map entry is made, so each entry has a count of at least 1 and the
    // division below is never by zero.
    if (v.empty()) continue;
    auto [it, fresh] = sums.try_emplace(row.doc_id);
    Sum& s = it->second;
    // The document's first vector starts the sum and fixes the length that later ones must have.
    if (fresh) {
      s.v = std::move(v);
      s.count = 1;
      continue;
    }
    if (v.size() != s.v.size()) continue;
    for (size_t i = 0; i < v.size(); ++i) s.v[i] += v[i];
    ++s.count;
  }
  std::map<int64_t, std::vector<float>> out;
  for (auto& [id, s] : sums) {
    for (float& x : s.v) x /= static_cast<float>(s.count);
    out.emplace(id, std::move(s.v));
  }
  return out;
}

}  // namespace tolv::service
